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

namespace veltis::pmath {

double sin(double x);
double cos(double x);
double acos(double x);
double atan2(double y, double x);
double pow(double x, double y);

}  // namespace veltis::pmath
