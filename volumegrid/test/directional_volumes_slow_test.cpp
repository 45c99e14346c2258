#include <gtest/gtest.h>

#include "testing/mesh_fixtures.h"
#include "volumegrid/test/directional_run.h"

namespace veltis {
namespace {

using testing::Fallback;
using testing::run;

TEST(DirectionalVolumes, StackedPlatesStopAtTheCrossingBudget) {
  // Thin plates stacked in a 100 mm cube: every z column crosses each of them twice.
  Mesh plates;
  const int count = 20000;
  const double pitch = 100.0 / count;
  for (int i = 0; i < count; ++i) {
    testing::appendMesh(plates,
                        testing::boxMesh({0, 0, i * pitch}, {100, 100, i * pitch + pitch / 2}));
  }
  const Fallback f = run(plates, DirectionalVolumeOptions{});
  EXPECT_FALSE(f.outcome.ok);
  EXPECT_EQ(f.outcome.message, "directional volume crossing budget exceeded");
}

}  // namespace
}  // namespace veltis
