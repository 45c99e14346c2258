#pragma once
// An angle written as pmath::acos(x) * (180 / pi) and compared with a threshold, decided from the
// cosine x alone wherever that cannot differ from the comparison of the computed angle.

#include <limits>

namespace veltis {

// For a threshold T in degrees: x >= surelyBelow gives a computed angle below T, x <= surelyAbove
// one above T. Between the two (a band of about 2e-6 degrees around T) only the angle decides.
// A cut that could not be settled keeps its infinite bound and decides nothing on that side.
struct CosineCut {
  double surelyBelow = std::numeric_limits<double>::infinity();
  double surelyAbove = -std::numeric_limits<double>::infinity();
};

// The cut of `thresholdDeg` for cosines in [-1, 1].
CosineCut cosineCut(double thresholdDeg);

// The angle in degrees exactly as the callers compute it: pmath::acos(x) * (180 / pi).
double angleOfCosineDeg(double x);

}  // namespace veltis
