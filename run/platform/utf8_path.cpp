/*
 * Converts text between UTF-8, wide strings and paths, one code point at a time, with char32_t as
 * the meeting point of both directions. Ill-formed input does not stop a conversion: it becomes
 * U+FFFD and the loop goes on behind it. On Windows a path passes through the two wide converters.
 * Elsewhere its bytes are taken and returned unchanged, so ill-formed text is not replaced there.
 */
#include "run/platform/utf8_path.h"

#include <cstdint>
#include <type_traits>

namespace veltis {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

unsigned char byteAt(std::string_view text, std::size_t i) {
  // Without the cast a byte from 0x80 up would be negative where char is signed, and the range
  // tests in decodeUtf8 would miss it.
  return static_cast<unsigned char>(text[i]);
}

// Decodes one code point at text[i] and advances i; an ill-formed sequence consumes its maximal
// valid prefix (at least one byte) and yields U+FFFD, the usual substitution of best practice.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const unsigned char lead = byteAt(text, i++);
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t c = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they end in the last branch with
  // stray continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (std::size_t k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const unsigned char b = byteAt(text, i);
    // The offending byte stays unread because i moves only after this test: E2 82 41 gives U+FFFD
    // and then 'A'.
    if (b < low || b > high) return kReplacement;
    // The narrowed range applies to the second byte only.
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (b & 0x3Fu);
    ++i;
  }
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendWide(std::wstring& out, char32_t c) {
  if (kWideIsUtf16 && c >= 0x10000) {
    // U+1F600 gives v = 0xF600, hence the pair D83D DE00.
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

}  // namespace

std::wstring wideFromUtf8(std::string_view text) {
  std::wstring out;
  // Enough for any input: no sequence yields more wide units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) appendWide(out, decodeUtf8(text, i));
  return out;
}

std::string utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if (kWideIsUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const auto next =
          static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // With a 32-bit wchar_t surrogate pairs are not joined above, so each half is replaced here.
    if (isSurrogate(c) || c > 0x10FFFF) c = kReplacement;
    appendUtf8(out, c);
  }
  return out;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(wideFromUtf8(text));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return utf8FromWide(path.native());
#else
  return path.native();
#endif
}

}  // namespace veltis
