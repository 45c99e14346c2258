/*
 * Checks the portable maths at four levels: rounding against its arithmetic definition, special
 * values against a table, accuracy against long double within one ulp, and a hash of many results
 * against one recorded constant. The last two take their inputs and measurements from the shared
 * sweep code. The accuracy test needs glibc; the other three run on any target, and the digest
 * ties the targets together.
 */
#include "mesh/types/portable_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mesh/types/test/portable_math_sweep.h"

namespace veltis {
namespace {

using test::MathFunction;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kPiOver2 = 0x1.921fb54442d18p+0;
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;
constexpr double kThreePiOver4 = 0x1.2d97c7f3321d2p+1;

std::uint64_t bitsOf(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Same value and sign of zero, or both NaN.
void expectSame(double expected, double got) {
  // Ordinary equality would fail for NaN against NaN and would accept +0 for -0, so NaN is tested
  // by class and the rest by bits.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(bitsOf(expected), bitsOf(got)) << std::hexfloat << expected << " vs " << got;
  }
}

// Called only in the glibc branch, hence the attribute: elsewhere the unused function could draw a
// warning.
[[maybe_unused]] const char* nameOf(MathFunction f) {
  switch (f) {
    case MathFunction::sin:
      return "sin";
    case MathFunction::cos:
      return "cos";
    case MathFunction::atan2:
      return "atan2";
    case MathFunction::acos:
      return "acos";
    case MathFunction::pow:
      return "pow";
  }
  return "";
}

// Rounding against the rule itself (the nearest integer, halves away from zero), not against the
// C library: the Windows build's rounds the double next to one half the wrong way.
TEST(PortableMath, RoundingTakesTheNearestIntegerWithHalvesAwayFromZero) {
  // At 2^52 the spacing of doubles passes from one half to one, so from there on each value is
  // whole. The largest entries stay below 2^62, inside the range of long long.
  std::vector<double> xs = {0.0,        0.5,        1.5,        2.5,    0x1p52 - 0.5, 0x1p52,
                            0x1p52 + 1, 0x1p53 + 2, 1e15 + 0.5, 4.6e18, 0x1p62 - 1024};
  for (int k = -3000; k <= 3000; ++k) {
    for (const double half : {k + 0.5, static_cast<double>(k)}) {
      // The neighbours of each half and whole number catch a result decided by a rounded sum such
      // as x + 0.5.
      xs.insert(xs.end(), {half, std::nextafter(half, kInf), std::nextafter(half, -kInf)});
    }
  }
  for (int e = -1074; e <= 61; e += 7) xs.push_back(std::ldexp(1.37, e));
  // The size is taken before the loop, which appends to the vector it reads.
  const std::size_t count = xs.size();
  for (std::size_t i = 0; i < count; ++i) xs.push_back(-xs[i]);
  for (const double x : xs) {
    SCOPED_TRACE(x);
    const long long r = pmath::llround(x);
    // x - r is exact: r is 0, or within a factor of 2 of x, or x is whole.
    const double away = std::fabs(x - static_cast<double>(r));
    // For 2.5 both 2 and 3 are 0.5 away, and only 3 is larger in magnitude, so an answer of 2
    // fails.
    EXPECT_TRUE(away < 0.5 || (away == 0.5 && std::fabs(static_cast<double>(r)) > std::fabs(x)))
        << r;
    const double whole = pmath::round(x);
    EXPECT_EQ(whole, static_cast<double>(r));
    // For -0.3 round must give -0.0, which compares equal to 0, so the sign is checked apart.
    EXPECT_EQ(std::signbit(whole), std::signbit(x));
  }
  // This is the double just below one half: adding 0.5 to it rounds up to 1, so floor(x + 0.5)
  // would answer 1.
  EXPECT_EQ(pmath::llround(0.49999999999999994), 0);
  EXPECT_EQ(pmath::llround(-0.49999999999999994), 0);
  EXPECT_EQ(bitsOf(pmath::round(-0.49999999999999994)), bitsOf(-0.0));
  // Infinity and NaN are put to round alone, as no long long can hold them.
  EXPECT_EQ(pmath::round(kInf), kInf);
  EXPECT_EQ(pmath::round(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(pmath::round(kNan)));
}

TEST(PortableMath, SpecialValuesFollowTheCLibraryRules) {
  struct Case {
    const char* what;
    double got;
    double expected;
  };
  // The expected values belong to the doubles actually passed, not to the ideal numbers. 60
  // degrees in radians is rounded, so its cosine is one ulp above 0.5. The double nearest 1/3 is
  // slightly low, which puts 1000 to that power closest to the double below 10, while for 8 the
  // shortfall is too small to leave 2. 1e300 is an even integer, so -2 to that power overflows to
  // plus infinity.
  const Case cases[] = {
      {"sin +0", pmath::sin(0.0), 0.0},
      {"sin -0", pmath::sin(-0.0), -0.0},
      {"sin tiny", pmath::sin(0x1p-1074), 0x1p-1074},
      {"sin inf", pmath::sin(kInf), kNan},
      {"sin nan", pmath::sin(kNan), kNan},
      {"cos -0", pmath::cos(-0.0), 1.0},
      {"cos -inf", pmath::cos(-kInf), kNan},
      {"cos 60 deg", pmath::cos(60.0 * (kPi / 180.0)), 0x1.0000000000001p-1},
      {"atan2 +0 +0", pmath::atan2(0.0, 0.0), 0.0},
      {"atan2 -0 +0", pmath::atan2(-0.0, 0.0), -0.0},
      {"atan2 +0 -0", pmath::atan2(0.0, -0.0), kPi},
      {"atan2 -0 -0", pmath::atan2(-0.0, -0.0), -kPi},
      {"atan2 +0 -1", pmath::atan2(0.0, -1.0), kPi},
      {"atan2 -0 -1", pmath::atan2(-0.0, -1.0), -kPi},
      {"atan2 -0 +1", pmath::atan2(-0.0, 1.0), -0.0},
      {"atan2 1 +0", pmath::atan2(1.0, 0.0), kPiOver2},
      {"atan2 -1 -0", pmath::atan2(-1.0, -0.0), -kPiOver2},
      {"atan2 1 -inf", pmath::atan2(1.0, -kInf), kPi},
      {"atan2 -1 +inf", pmath::atan2(-1.0, kInf), -0.0},
      {"atan2 inf 5", pmath::atan2(kInf, 5.0), kPiOver2},
      {"atan2 inf inf", pmath::atan2(kInf, kInf), kPiOver4},
      {"atan2 -inf -inf", pmath::atan2(-kInf, -kInf), -kThreePiOver4},
      {"atan2 1 1", pmath::atan2(1.0, 1.0), kPiOver4},
      {"atan2 -1 -1", pmath::atan2(-1.0, -1.0), -kThreePiOver4},
      {"atan2 nan 1", pmath::atan2(kNan, 1.0), kNan},
      {"atan2 1 nan", pmath::atan2(1.0, kNan), kNan},
      {"atan2 tiny huge", pmath::atan2(0x1p-1074, 0x1p1000), 0.0},
      {"atan2 tiny 1", pmath::atan2(0x1p-1070, 1.0), 0x1p-1070},
      {"acos 1", pmath::acos(1.0), 0.0},
      {"acos -1", pmath::acos(-1.0), kPi},
      {"acos 0", pmath::acos(0.0), kPiOver2},
      {"acos -0", pmath::acos(-0.0), kPiOver2},
      {"acos 0.5", pmath::acos(0.5), 0x1.0c152382d7366p+0},
      {"acos 1.5", pmath::acos(1.5), kNan},
      {"acos nan", pmath::acos(kNan), kNan},
      {"pow nan 0", pmath::pow(kNan, 0.0), 1.0},
      {"pow 1 nan", pmath::pow(1.0, kNan), 1.0},
      {"pow -1 inf", pmath::pow(-1.0, kInf), 1.0},
      {"pow 0.5 inf", pmath::pow(0.5, kInf), 0.0},
      {"pow 0.5 -inf", pmath::pow(0.5, -kInf), kInf},
      {"pow 2 -inf", pmath::pow(2.0, -kInf), 0.0},
      {"pow -0 -3", pmath::pow(-0.0, -3.0), -kInf},
      {"pow -0 -2", pmath::pow(-0.0, -2.0), kInf},
      {"pow -0 3", pmath::pow(-0.0, 3.0), -0.0},
      {"pow -0 0.5", pmath::pow(-0.0, 0.5), 0.0},
      {"pow -inf 3", pmath::pow(-kInf, 3.0), -kInf},
      {"pow -inf -3", pmath::pow(-kInf, -3.0), -0.0},
      {"pow inf -1", pmath::pow(kInf, -1.0), 0.0},
      {"pow -2 0.5", pmath::pow(-2.0, 0.5), kNan},
      {"pow -2 3", pmath::pow(-2.0, 3.0), -8.0},
      {"pow -2 1e300", pmath::pow(-2.0, 1e300), kInf},
      {"pow 8 1/3", pmath::pow(8.0, 1.0 / 3.0), 2.0},
      {"pow 1000 1/3", pmath::pow(1000.0, 0.3333333333333333), 9.9999999999999982},
      {"pow 10 308", pmath::pow(10.0, 308.0), 1e308},
      {"pow 10 309", pmath::pow(10.0, 309.0), kInf},
      {"pow 2 -1074", pmath::pow(2.0, -1074.0), 0x1p-1074},
      {"pow 2 -1080", pmath::pow(2.0, -1080.0), 0.0},
      {"pow subnormal 0.5", pmath::pow(0x1p-1074, 0.5), 0x1p-537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectSame(c.expected, c.got);
  }
}

// The quick sweep against the long double reference; the slow test runs 10 million inputs each.
// Only glibc's long double functions serve as the reference (80-bit on x86-64).
TEST(PortableMath, WithinOneUlpOfTheReference) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the long double reference is glibc's";
#else
  for (const MathFunction f : {MathFunction::sin, MathFunction::cos, MathFunction::atan2,
                               MathFunction::acos, MathFunction::pow}) {
    // These are the first 200000 inputs of the slow sweep, so a miss here shows up there as well.
    const test::SweepResult r = test::sweepAgainstReference(f, 200000);
    EXPECT_LT(r.worstUlp, 1.0) << nameOf(f) << " at " << std::hexfloat << r.worstCase.x << ", "
                               << r.worstCase.y;
  }
#endif
}

// The same bits on every target: the digest below was taken on the Linux build, and the Windows
// build's test run compares against it.
TEST(PortableMath, SameBitsOnEveryTarget) {
  // The digest covers 20000 inputs for each of five functions. It depends on each result bit, on
  // the input generator and on the order of the functions, so a deliberate change to one of them
  // calls for a newly taken constant.
  EXPECT_EQ(test::resultDigest(20000), 0x91c16fa7fe8d1a3aull);
}

}  // namespace
}  // namespace veltis
