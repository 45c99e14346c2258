#pragma once
// The transcendental functions of the analysis, computed by this project's own code so that the
// Linux and the Windows build give the same bits: the two C libraries round sin, cos and atan2
// differently in the last place, and a last-bit difference can move a published figure across a
// threshold. Every function is within 1 ulp of the exact value for every finite argument (tested
// against a long double reference) and uses only +, -, *, / and sqrt, which both targets round
// the same way. Special values (signed zeros, infinities, NaN) follow the C library's rules.
//
// Product code calls these instead of std::sin and its relatives; scripts/check-portable-math
// keeps it that way.

#include <cmath>

namespace veltis::pmath {

double sin(double x);
double cos(double x);
double acos(double x);
double atan2(double y, double x);
double pow(double x, double y);

// std::llround and std::round: the nearest integer, halves away from zero. The Windows build's
// runtime rounds the double just below one half (0.49999999999999994, either sign) up to 1, where
// the exact answer is 0; these take the whole part by truncation, which is exact, and compare the
// remainder (exact too) with one half. Inline: the reach search and the weld round in their loops.
// Beyond 2^62 in magnitude (and for NaN) llround's value is the C library's, as unspecified as it
// is there; every double from 2^52 on is whole.
inline long long llround(double x) {
  if (!(x < 0x1p62 && x > -0x1p62)) return std::llround(x);
  const auto whole = static_cast<long long>(x);            // toward zero
  const double fraction = x - static_cast<double>(whole);  // exact
  // Without branches: the fraction's side is unpredictable from one call to the next.
  return whole + static_cast<long long>(fraction >= 0.5) - static_cast<long long>(fraction <= -0.5);
}

// Whole, infinite and NaN values come back as they are; a result of zero keeps x's sign.
inline double round(double x) {
  if (!(std::fabs(x) < 0x1p52)) return x;
  return std::copysign(static_cast<double>(llround(x)), x);
}

}  // namespace veltis::pmath
