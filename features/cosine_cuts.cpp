#include "features/cosine_cuts.h"

#include <cmath>

#include "mesh/types/portable_math.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Half the band's width in degrees: far above every rounding below, far below any tolerance.
constexpr double kMargin = 1e-6;

}  // namespace

double angleOfCosineDeg(double x) { return pmath::acos(x) * kRadToDeg; }

// Why a cut is sound. Write A for pmath::acos and a for the true arccosine, which falls strictly
// on [-1, 1], and assume |A(x) - a(x)| <= e with e = 1e-12 (thousands of times the library's
// error). Take c = surelyBelow, checked below to give A(c) * kRadToDeg <= T - kMargin / 2 as
// computed. For every x in [c, 1]: A(x) <= a(x) + e <= a(c) + e <= A(c) + 2e, so the product
// A(x) * kRadToDeg stays below T - kMargin / 2 + 2e * kRadToDeg plus a relative rounding of
// 2^-52, well short of T; its rounding to a double cannot reach T either. The same argument with
// the inequalities turned gives the side above. Only the checked values are relied on, so the
// cosine that places a bound needs no accuracy of its own.
CosineCut cosineCut(double thresholdDeg) {
  CosineCut cut;
  if (!std::isfinite(thresholdDeg)) return cut;
  const double low = thresholdDeg - kMargin;
  if (low > 0.0) {
    const double c = pmath::cos(low * kDegToRad);
    if (c <= 1.0 && c >= -1.0 && angleOfCosineDeg(c) <= thresholdDeg - 0.5 * kMargin) {
      cut.surelyBelow = c;
    }
  }
  const double high = thresholdDeg + kMargin;
  if (high < 180.0) {
    const double c = pmath::cos(high * kDegToRad);
    if (c <= 1.0 && c >= -1.0 && angleOfCosineDeg(c) >= thresholdDeg + 0.5 * kMargin) {
      cut.surelyAbove = c;
    }
  }
  return cut;
}

}  // namespace veltis
