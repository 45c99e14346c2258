/*
 * Checks the conversions between UTF-8, wide strings and filesystem paths, first on tables of
 * texts and then on a real directory. Valid text must come back unchanged in both directions,
 * while malformed input must give a fixed number of U+FFFD characters.
 */
#include "run/platform/utf8_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace veltis {
namespace {

TEST(Utf8Path, ValidTextSurvivesEveryConversion) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  // The compiler encodes the wide literals, so U+1F600 is two units where wchar_t has 16 bits and
  // one where it has 32.
  const Case cases[] = {
      {"ascii", "part.stl", L"part.stl"},
      {"hangul", "테스트/부품.stl", L"테스트/부품.stl"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
      {"outside the basic plane", "\xF0\x9F\x98\x80x", L"\U0001F600x"},
      {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"empty", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wideFromUtf8(c.utf8), c.wide);
    EXPECT_EQ(utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(utf8FromPath(pathFromUtf8(c.utf8)), c.utf8);
  }
}

TEST(Utf8Path, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  // A cut-off but so far valid sequence gives one replacement: EB B6 becomes a single U+FFFD.
  // Where the second byte is not allowed after the first, as in ED A0 80, each byte gives its own,
  // here three.
  const Case cases[] = {
      {"stray continuation byte", "a\x80z", L"a\uFFFDz"},
      {"byte that never starts a sequence", "\xFF", L"\uFFFD"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"truncated at the end", "\xEB\xB6", L"\uFFFD"},
      {"truncated before ascii", "\xEB\xB6z", L"\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above the highest code point", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wideFromUtf8(c.utf8), c.wide);
  }
  const std::string replacement = "\xEF\xBF\xBD";
  const std::wstring lone_high(1, static_cast<wchar_t>(0xD800));
  const std::wstring lone_low(1, static_cast<wchar_t>(0xDC00));
  EXPECT_EQ(utf8FromWide(lone_high + L"a"), replacement + "a");
  EXPECT_EQ(utf8FromWide(lone_low), replacement);
  // Low before high is no pair; the opposite order would encode U+10000 in UTF-16.
  EXPECT_EQ(utf8FromWide(lone_low + lone_high), replacement + replacement);
}

// A short read sets the stream's fail state and returns the marker text, so the comparison fails
// visibly.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string("<read failed>");
}

// A user or folder name in Hangul must not break file access on either platform.
TEST(Utf8Path, HangulFileCanBeCreatedListedRenamedAndRead) {
  testing::TempDir temp;
  const std::filesystem::path file = temp.path() / pathFromUtf8("테스트/부품.stl");
  ASSERT_TRUE(std::filesystem::create_directory(file.parent_path()));
  const std::string content = "solid 부품\nendsolid\n";
  {
    // The inner scope closes the stream, so the content is flushed before the file is listed,
    // renamed and read.
    std::ofstream out(file, std::ios::binary);
    ASSERT_TRUE(out.is_open());
    out << content;
  }

  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(temp.path() / pathFromUtf8("테스트"))) {
    names.push_back(utf8FromPath(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"부품.stl"});
  EXPECT_EQ(utf8FromPath(file.parent_path().filename()), "테스트");

  const std::filesystem::path renamed = file.parent_path() / pathFromUtf8("부품-복사본.stl");
  std::error_code ec;
  std::filesystem::rename(file, renamed, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(readAll(renamed), content);
  EXPECT_EQ(std::filesystem::file_size(renamed), content.size());
}

}  // namespace
}  // namespace veltis
