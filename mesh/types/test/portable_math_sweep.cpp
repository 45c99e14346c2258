/*
 * Generates reproducible inputs and judges the portable functions on them in two ways. sweepCase
 * turns a function and an index into arguments; sweepAgainstReference measures each result in ulp
 * against the C library's long double version and keeps the worst, while resultDigest hashes the
 * result bits and needs no reference. No state survives between calls, so a longer sweep repeats a
 * shorter one's inputs and then goes on.
 */
#include "mesh/types/test/portable_math_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh/types/portable_math.h"

namespace veltis::test {
namespace {

std::uint64_t mix(std::uint64_t v) {  // splitmix64
  v += 0x9e3779b97f4a7c15ull;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

double fromBits(std::uint64_t b) {
  double v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Uniform in [-1, 1) from 53 random bits.
double unit(std::uint64_t r) { return static_cast<double>(r >> 11) * 0x1p-52 - 1.0; }

// A finite double of any exponent and sign.
double anyFinite(std::uint64_t r) {
  // An exponent field of all ones means infinity or NaN; those patterns fall back to unit.
  const double v = fromBits(r);
  return std::isfinite(v) ? v : unit(r);
}

// The exponent added runs from low to low + span - 1, so -1074 and 1100 give -1074 to 25.
double scaled(double v, std::uint64_t r, int low, int span) {
  return std::ldexp(v, low + static_cast<int>(r % static_cast<std::uint64_t>(span)));
}

}  // namespace

MathCase sweepCase(MathFunction function, std::uint64_t i) {
  // The function number sits at bit 32 and above, so the functions draw from separate seeds while
  // i * 4 stays below 2^32; ten million inputs reach only about 40 million.
  const std::uint64_t a = mix(i * 4 + (std::uint64_t{static_cast<unsigned>(function)} << 32));
  const std::uint64_t b = mix(a);
  const std::uint64_t c = mix(b);
  const double kDegToRad = 3.14159265358979323846 / 180.0;
  // The low three bits of c pick the kind, which is why the scales below take c shifted right.
  const std::uint64_t kind = c % 8;
  switch (function) {
    case MathFunction::sin:
    case MathFunction::cos:
      switch (kind) {
        case 0:
        case 1:
          return {unit(a) * 180.0 * kDegToRad, 0};  // angles up to 180 degrees
        case 2:
          return {std::round(unit(a) * 180.0) * kDegToRad, 0};  // whole degrees
        case 3:
          return {unit(a) * 1e3, 0};
        case 4:
          return {unit(a) * 0x1p20, 0};  // both sides of the reduction switch at 2^19
        case 5:
          return {scaled(unit(a), b, -1074, 1100), 0};  // tiny to huge
        default:
          return {anyFinite(a), 0};
      }
    case MathFunction::atan2: {
      // every quadrant, both axes, ratios from 2^-80 to 2^80, and arbitrary pairs
      double y = unit(a);
      double x = unit(b);
      if (kind < 3) return {y, x};
      if (kind == 3) return {scaled(y, c >> 8, -80, 160), x};
      if (kind == 4) return {y, scaled(x, c >> 8, -80, 160)};
      // Exponents reach 1025, where a value of one half or more overflows, so infinite arguments
      // can occur too.
      if (kind == 5) return {scaled(y, c >> 8, -1074, 2100), scaled(x, c >> 20, -1074, 2100)};
      return {anyFinite(a), anyFinite(b)};
    }
    case MathFunction::acos: {
      const double u = unit(a);
      if (kind < 4) return {u, 0};
      // The amount subtracted is at most one half, so the argument stays in the domain, and at the
      // smallest scales the result rounds to exactly 1 or -1.
      if (kind < 6)
        return {std::copysign(1.0 - scaled(std::fabs(u), b, -60, 60), u), 0};  // near +-1
      return {scaled(u, b, -1074, 1074), 0};                                   // tiny
    }
    case MathFunction::pow: {
      const double x = std::fabs(anyFinite(a));
      if (kind < 3) return {std::fabs(unit(a)) * 1e9, 0.3333333333333333};  // cube roots
      if (kind < 5) return {x, 0.3333333333333333};
      if (kind == 5) return {x, unit(b) * 4.0};
      if (kind == 6) return {-x, std::round(unit(b) * 40.0)};  // negative base, whole exponent
      return {std::fabs(unit(a)) * 4.0, unit(b) * 600.0};      // near overflow and underflow
    }
  }
  return {};
}

namespace {

double evaluate(MathFunction function, MathCase c) {
  switch (function) {
    case MathFunction::sin:
      return pmath::sin(c.x);
    case MathFunction::cos:
      return pmath::cos(c.x);
    case MathFunction::atan2:
      return pmath::atan2(c.x, c.y);
    case MathFunction::acos:
      return pmath::acos(c.x);
    case MathFunction::pow:
      return pmath::pow(c.x, c.y);
  }
  return 0;
}

long double reference(MathFunction function, MathCase c) {
  // Widening to long double is exact and selects the long double overloads in the calls below.
  const long double x = c.x;
  const long double y = c.y;
  switch (function) {
    case MathFunction::sin:
      return std::sin(x);
    case MathFunction::cos:
      return std::cos(x);
    case MathFunction::atan2:
      return std::atan2(x, y);
    case MathFunction::acos:
      return std::acos(x);
    case MathFunction::pow:
      return std::pow(x, y);
  }
  return 0;
}

// The error of `got` in units of the last place of the double nearest `exact`.
double ulpError(double got, long double exact) {
  const double nearest = static_cast<double>(exact);
  // A NaN or infinity has no ulp: the result must be NaN too, or the same infinity, and otherwise
  // the error is 1e300, far above the limits in use.
  if (std::isnan(nearest) || std::isinf(nearest)) {
    return (std::isnan(got) && std::isnan(nearest)) || got == nearest ? 0.0 : 1e300;
  }
  int e = 0;
  std::frexp(nearest, &e);
  // For 1.0 frexp gives e = 1, hence an ulp of 2^-52; the floor of -1074 is the spacing of the
  // subnormals.
  const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

}  // namespace

SweepResult sweepAgainstReference(MathFunction function, std::uint64_t n) {
  SweepResult out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const MathCase c = sweepCase(function, i);
    const double error = ulpError(evaluate(function, c), reference(function, c));
    // NaN compares false with everything, so a NaN result against a finite reference needs its own
    // test to be recorded.
    if (error > out.worstUlp || std::isnan(error)) {
      out.worstUlp = std::isnan(error) ? 1e300 : error;
      out.worstCase = c;
    }
    ++out.count;
  }
  return out;
}

std::uint64_t resultDigest(std::uint64_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (const MathFunction f : {MathFunction::sin, MathFunction::cos, MathFunction::atan2,
                               MathFunction::acos, MathFunction::pow}) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const double v = evaluate(f, sweepCase(f, i));
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      // The sign and payload of a NaN may differ between platforms, so one pattern stands for all.
      if (std::isnan(v)) bits = 0x7ff8000000000000ull;  // any NaN
      for (int k = 0; k < 8; ++k) {
        // Shifting takes the low byte first whatever the byte order of the machine.
        h ^= (bits >> (8 * k)) & 0xffu;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

}  // namespace veltis::test
