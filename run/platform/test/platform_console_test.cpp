/*
 * Checks that argument lists, wide or narrow, come out as UTF-8 texts under a null-terminated
 * pointer array. Each test builds a record and passes it to one shared helper, which compares
 * count, texts and terminator.
 */
#include "run/platform/platform_console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veltis {
namespace {

void expectArguments(Utf8Arguments& args, const std::vector<std::string>& expected) {
  // A wrong count must stop here, since the loop and the terminator check index argv by the
  // expected size.
  ASSERT_EQ(args.argc(), static_cast<int>(expected.size()));
  char** argv = args.argv();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(argv[i], nullptr);
    EXPECT_EQ(std::string(argv[i]), expected[i]);
  }
  EXPECT_EQ(argv[expected.size()], nullptr);
}

TEST(PlatformConsole, WideArgumentsBecomeUtf8AndSurviveAMove) {
  const wchar_t* wide[] = {L"tarvo-cli",  L"--input", L"테스트/부품.stl",
                           L"\U0001F600", L"",        nullptr};
  const std::vector<std::string> expected = {"tarvo-cli", "--input", "테스트/부품.stl",
                                             "\xF0\x9F\x98\x80", ""};
  Utf8Arguments args = utf8ArgumentsFromWide(5, wide);
  expectArguments(args, expected);
  // The pointers must still reach the texts after the vectors change owner.
  Utf8Arguments moved = std::move(args);
  expectArguments(moved, expected);
}

TEST(PlatformConsole, NarrowArgumentsAreCopied) {
  const char* narrow[] = {"quisk-cli", "--out", "출력", nullptr};
  Utf8Arguments args = utf8ArgumentsFromNarrow(3, narrow);
  expectArguments(args, {"quisk-cli", "--out", "출력"});
}

TEST(PlatformConsole, NoArgumentsGiveANullTerminatedArray) {
  // With argc 0 the loop ends before argv is read, so null is acceptable.
  Utf8Arguments args = utf8ArgumentsFromWide(0, nullptr);
  expectArguments(args, {});
}

}  // namespace
}  // namespace veltis
