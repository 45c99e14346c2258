// Numeric facts both builds must share: the extended type of the predicates, and the text of
// numbers written with 17 and 9 significant digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "mesh/types/extended.h"

namespace veltis {
namespace {

TEST(PlatformNumbers, ExtendedArithmeticKeepsAllSixtyFourBits) {
  EXPECT_EQ(std::numeric_limits<Extended>::digits, 64);
  EXPECT_EQ(std::numeric_limits<Extended>::max_exponent, 16384);
  // The limits describe the type; this proves the FPU really rounds to 64 bits at run time
  // (a precision-control word set to 53 bits would silently give double results).
  volatile Extended one = 1.0L;
  volatile Extended tiny = std::ldexp(Extended{1}, -63);
  const Extended sum = one + tiny;
  EXPECT_NE(sum, one);
  EXPECT_EQ(sum - one, tiny);
  // Far beyond double's range, still finite and exact.
  volatile Extended huge = std::ldexp(Extended{1}, 16000);
  EXPECT_TRUE(std::isfinite(huge));
  EXPECT_EQ(huge * std::ldexp(Extended{1}, -16000), Extended{1});
}

std::string printf17(double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.17g", value);
  return n < 0 ? std::string("<error>") : std::string(text, static_cast<std::size_t>(n));
}

std::string stream(double value, int digits) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(digits);
  out << value;
  return out.str();
}

// The C runtimes differ in exponent digits ("1e+300", "1e+06" against "1e+006"); the documents
// must not.
TEST(PlatformNumbers, SeventeenAndNineDigitTextsAreThoseOfEveryBuild) {
  struct Case {
    double value;
    const char* digits17;
    const char* digits9;
  };
  const Case cases[] = {
      // value, "%.17g", nine significant digits through a stream
      {0.0, "0", "0"},
      {-0.0, "-0", "-0"},
      {1.0, "1", "1"},
      {0.1, "0.10000000000000001", "0.1"},
      {-2.5, "-2.5", "-2.5"},
      {1.0 / 3.0, "0.33333333333333331", "0.333333333"},
      {1e6, "1000000", "1000000"},
      {1e17, "1e+17", "1e+17"},
      {123456789012345678.0, "1.2345678901234568e+17", "1.23456789e+17"},
      {1e21, "1e+21", "1e+21"},
      {1e-5, "1.0000000000000001e-05", "1e-05"},
      {1.5e-7, "1.4999999999999999e-07", "1.5e-07"},
      {1e300, "1.0000000000000001e+300", "1e+300"},
      {2.2250738585072014e-308, "2.2250738585072014e-308", "2.22507386e-308"},
      {4.9406564584124654e-324, "4.9406564584124654e-324", "4.94065646e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.79769313e+308"},
      {3.4028234663852886e38, "3.4028234663852886e+38", "3.40282347e+38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits17);
    EXPECT_EQ(printf17(c.value), c.digits17);
    EXPECT_EQ(stream(c.value, 17), c.digits17);
    EXPECT_EQ(stream(c.value, 9), c.digits9);
  }
}

}  // namespace
}  // namespace veltis
