/*
 * Checks the exact text that the JSON helpers return for numbers, strings and quoted strings. Each
 * test walks a table of independent rows, and SCOPED_TRACE puts the row's name or value into a
 * failure message. The checks inside the loops are non-fatal, so one bad row does not hide the
 * rows after it.
 */
#include "run/text/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace veltis {
namespace {

// Seventeen significant digits are enough to read any double back unchanged. They also set the
// switch to exponent form: 1e16 has 17 digits and stays plain, 1e17 would need 18. Trailing zeros
// are dropped, so 2.5 stays short.
TEST(JsonTextTest, FormatsNumbersWithSeventeenDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.10000000000000001"},
      {1.0, "1"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-1.5, "-1.5"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {1e-7, "9.9999999999999995e-08"},
      {1e-4, "0.0001"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatJsonNumber(c.value), c.text);
  }
}

TEST(JsonTextTest, RefusesNonFiniteNumbers) {
  // JSON has no spelling for these values, so they must be refused rather than written.
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (const double value : cases) {
    SCOPED_TRACE(value);
    try {
      static_cast<void>(formatJsonNumber(value));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& failure) {
      EXPECT_STREQ(failure.what(), "non-finite value cannot be serialized");
    }
  }
}

TEST(JsonTextTest, EscapesControlBytesQuotesAndBackslashes) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // The s suffix keeps the literal's length, so the "nul" row really holds one zero byte; built
    // from a plain char pointer it would be empty.
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", ""s, ""s},
      {"named control bytes", "\x08\x09\x0A\x0C\x0D"s, "\\b\\t\\n\\f\\r"s},
      {"nul", "\x00"s, "\\u0000"s},
      {"vertical tab", "\x0B"s, "\\u000b"s},
      {"escape", "\x1B"s, "\\u001b"s},
      {"unit separator", "\x1F"s, "\\u001f"s},
      {"quotation mark and backslash", "a\"b\\c"s, "a\\\"b\\\\c"s},
      {"solidus, blank and delete unchanged", "/ \x7F"s, "/ \x7F"s},
      {"Hangul unchanged", "면 분할:실패"s, "면 분할:실패"s},
      {"largest code point unchanged", "\xF4\x8F\xBF\xBF"s, "\xF4\x8F\xBF\xBF"s},
      {"two-byte and four-byte forms unchanged", "\xC2\xA9\xF0\x9F\x98\x80"s,
       "\xC2\xA9\xF0\x9F\x98\x80"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeJson(c.in), c.out);
  }
  EXPECT_EQ(quoteJson(""), "\"\"");
  EXPECT_EQ(quoteJson("a\"b"), "\"a\\\"b\"");
}

// A file name need not be UTF-8; each byte that belongs to no well-formed sequence becomes U+FFFD
// so that the document stays valid JSON, while the well-formed parts around it are kept.
TEST(JsonTextTest, ReplacesEachByteOutsideWellFormedUtf8) {
  using namespace std::string_literals;
  // One replacement stands for each bad byte, not for each broken sequence: E2 82 without its
  // third byte gives two. A byte after a broken lead is still read on its own, so C3 0A gives one
  // replacement and then an escaped newline.
  const std::string r = "\xEF\xBF\xBD"s;
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"0xFF alone", "\xFF"s, r},
      {"lone continuation byte", "a\x80z"s, "a" + r + "z"},
      {"cut three-byte sequence at the end", "a\xE2\x82"s, "a" + r + r},
      {"cut three-byte sequence before ASCII", "\xE2\x82z"s, r + r + "z"},
      {"overlong solidus", "\xC0\xAF"s, r + r},
      {"overlong three-byte form", "\xE0\x80\xAF"s, r + r + r},
      {"surrogate", "\xED\xA0\x80"s, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80"s, r + r + r + r},
      {"lead byte F5", "\xF5\x80"s, r + r},
      {"invalid byte between Hangul", "면\xFF분"s, "면" + r + "분"},
      {"invalid byte, then a control byte", "\xC3\x0A"s, r + "\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeJson(c.in), c.out);
  }
}

}  // namespace
}  // namespace veltis
