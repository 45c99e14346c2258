#pragma once
// The inputs of the accuracy sweeps and the bit digest of the portable maths, shared by the quick
// and the slow test: input i of a sweep is a pure function of i, so both builds see the same ones.

#include <cstdint>

namespace veltis::test {

enum class MathFunction { sin, cos, atan2, acos, pow };

struct MathCase {
  double x = 0;
  double y = 0;  // second argument of atan2 (the x) and pow (the exponent)
};

// The i-th input of `function`'s sweep: the ranges the analysis uses (angles up to 180 degrees,
// atan2 in every quadrant, acos near +-1, cube roots) mixed with arbitrary bit patterns, tiny and
// huge arguments.
MathCase sweepCase(MathFunction function, std::uint64_t i);

struct SweepResult {
  double worstUlp = 0;
  MathCase worstCase;
  std::uint64_t count = 0;
};

// The largest error in ulp against the long double reference over inputs [0, n).
SweepResult sweepAgainstReference(MathFunction function, std::uint64_t n);

// FNV-1a 64 over the result bits of inputs [0, n) of every function.
std::uint64_t resultDigest(std::uint64_t n);

}  // namespace veltis::test
