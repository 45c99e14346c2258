/*
 * Runs the shared sweep at full length for five functions and fails any whose worst error reaches
 * one ulp. It prints each worst error even on success, so the remaining margin can be read from
 * the log.
 */
#include <gtest/gtest.h>

#include "mesh/types/test/portable_math_sweep.h"

namespace veltis {
namespace {

using test::MathFunction;

// Ten million inputs per function against the long double reference.
TEST(PortableMathSlow, TenMillionInputsEachWithinOneUlp) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the long double reference is glibc's";
#else
  const struct {
    MathFunction function;
    const char* name;
  } functions[] = {{MathFunction::sin, "sin"},
                   {MathFunction::cos, "cos"},
                   {MathFunction::atan2, "atan2"},
                   {MathFunction::acos, "acos"},
                   {MathFunction::pow, "pow"}};
  for (const auto& f : functions) {
    const test::SweepResult r = test::sweepAgainstReference(f.function, 10000000);
    EXPECT_EQ(r.count, 10000000u);
    // The bound is strict, and EXPECT lets the remaining functions run after a miss.
    EXPECT_LT(r.worstUlp, 1.0) << f.name << " at " << std::hexfloat << r.worstCase.x << ", "
                               << r.worstCase.y;
    std::printf("%s: worst %.3f ulp over %llu inputs\n", f.name, r.worstUlp,
                static_cast<unsigned long long>(r.count));
  }
#endif
}

}  // namespace
}  // namespace veltis
