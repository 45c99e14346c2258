#pragma once
// Runs the fallback volumes on a mesh with its own hierarchy and frame bounds.

#include <algorithm>

#include "volumegrid/directional_volumes.h"

namespace veltis::testing {

constexpr FrameAxes kIdentityAxes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

struct Fallback {
  StageOutcome outcome;
  DirectionalVolumes volumes;
};

// The mesh's extent along each frame axis.
inline void frameBounds(const Mesh& mesh, const FrameAxes& axes, std::array<double, 3>& lo,
                        std::array<double, 3>& hi) {
  lo = {1e300, 1e300, 1e300};
  hi = {-1e300, -1e300, -1e300};
  for (const Point3& p : mesh.points) {
    for (std::size_t r = 0; r < 3; ++r) {
      const double d = axes[r][0] * p.x + axes[r][1] * p.y + axes[r][2] * p.z;
      lo[r] = std::min(lo[r], d);
      hi[r] = std::max(hi[r], d);
    }
  }
}

inline Fallback run(const Mesh& mesh, const DirectionalVolumeOptions& options,
                    const FrameAxes& axes = kIdentityAxes) {
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  std::array<double, 3> lo, hi;
  frameBounds(mesh, axes, lo, hi);
  Fallback f;
  (void)computeDirectionalVolumes(f.outcome, bvh, mesh.points, mesh.faces, axes, lo, hi, options,
                                  f.volumes);
  return f;
}

}  // namespace veltis::testing
