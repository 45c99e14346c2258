#pragma once
// Directional volumes from ray columns cast on a regular lattice against the session's triangle
// hierarchy: the stand-in for the voxel grid when that is not adopted.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "mesh/types/portable_math.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "topology/triangle_bvh.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

using FrameAxes = std::array<std::array<double, 3>, 3>;  // rows: unit frame axes in model space

// v.x * axis0 + v.y * axis1 + v.z * axis2: frame coordinates to model coordinates.
std::array<double, 3> frameToAnalysis(const std::array<double, 3>& v, const FrameAxes& axes);

// Fills `out` (reset first, its transform taken from the axes). Fails with "no faces", "bvh not
// built", "degenerate bounding box", "grid size collapsed to zero", or "directional volume
// crossing budget exceeded" when the crossings of the column passes would outgrow 512 MiB.
StageOutcome computeDirectionalVolumes(StageOutcome& outcome, const TriangleBvh& bvh,
                                       const std::vector<Point3>& points,
                                       const std::vector<Face>& faces, const FrameAxes& axes,
                                       const std::array<double, 3>& minima,
                                       const std::array<double, 3>& maxima,
                                       const DirectionalVolumeOptions& options,
                                       DirectionalVolumes& out);

inline constexpr std::uint64_t kDirectionalCrossingBudgetBytes = 536870912;

// The lattice index along one axis of a coordinate x: pmath::round((x - origin) / h), or -1 when
// that lies outside [0, points). The plain form, kept as the reference of LatticeAxis.
inline std::int64_t latticeIndexByDivision(double x, double origin, double h, std::int64_t points) {
  const double q = pmath::round((x - origin) / h);
  if (!(q >= 0.0) || !(q < static_cast<double>(points))) return -1;
  return static_cast<std::int64_t>(q);
}

// latticeIndexByDivision() with a product by the inverse spacing in place of the quotient and
// the rounding done inline, for the column passes, which ask once per cell they pass. The
// product v and the quotient q of the same difference differ by at most three roundings of q:
// |v - q| <= 3.01 * 2^-53 |q|, below 4e-16 (points + 2) wherever v lies in (-1, points + 1).
// `slack` is a thousand times that, so when v is farther than `slack` from every half, no half
// lies between v and q or equals either: both round to the same whole number and fall on the
// same side of -0.5 and points - 0.5. Anywhere else the quotient itself decides.
struct LatticeAxis {
  double origin = 0.0;
  double h = 1.0;
  double inverse = 1.0;
  double slack = 0.0;
  double upper = 0.0;
  std::int64_t points = 0;

  LatticeAxis() = default;
  LatticeAxis(double start, double spacing, std::int64_t count)
      : origin(start),
        h(spacing),
        inverse(1.0 / spacing),
        slack(1e-12 * (static_cast<double>(count) + 2.0)),
        upper(static_cast<double>(count)),
        points(count) {}

  std::int64_t indexOf(double x) const {
    const double v = (x - origin) * inverse;
    if (v > -1.0 && v < upper + 1.0) {
      const auto whole = static_cast<std::int64_t>(v);         // toward zero
      const double fraction = v - static_cast<double>(whole);  // exact, in (-1, 1)
      if (std::fabs(std::fabs(fraction) - 0.5) > slack) {
        // Halves away from zero, as std::round.
        const std::int64_t m = whole + static_cast<std::int64_t>(fraction > 0.5) -
                               static_cast<std::int64_t>(fraction < -0.5);
        return m >= 0 && m < points ? m : -1;
      }
    }
    return latticeIndexByDivision(x, origin, h, points);
  }
};

}  // namespace veltis
