#pragma once
// Every path of the programs is built from UTF-8 text here and turned back into UTF-8 text here,
// whatever the platform's own file-name encoding (bytes on Linux, UTF-16 on Windows). Files are
// then opened through std::filesystem::path only, never through a narrow char* file API, so a
// Hangul user or folder name works under any console code page.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltis {

// The path named by UTF-8 text. On Windows the text is converted to UTF-16; a byte sequence that
// is not UTF-8 becomes U+FFFD per bad sequence instead of failing. Never throws.
std::filesystem::path pathFromUtf8(std::string_view text);

// The path as UTF-8 text (for messages and documents); the inverse of pathFromUtf8.
std::string utf8FromPath(const std::filesystem::path& path);

// UTF-8 to wide text and back. wchar_t holds UTF-16 on Windows and UTF-32 elsewhere; invalid
// input (bad UTF-8 sequences, unpaired surrogates, values above U+10FFFF) becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}  // namespace veltis
