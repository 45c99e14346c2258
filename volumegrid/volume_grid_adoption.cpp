/*
 * Guards the grid computation on both sides: options, bounds, transform and mesh are checked
 * before computeVolumeGrid runs, and its figures are checked before the caller receives them. The
 * bounds check precedes the mesh check, which derives its tolerance from the bounds. Refusals
 * share one helper that clears the adoption and puts the same reason in both outputs. Two
 * converters turn an adopted result and a frame mesh into the records used afterwards.
 */
#include "volumegrid/volume_grid_adoption.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "volumegrid/class_surface.h"
#include "volumegrid/volume_grid.h"

namespace veltis {

namespace {

// Low enough that a product of three lengths stays finite in double: extents of at most 2e70 give
// at most 8e210.
constexpr double kMagnitudeLimit = 1e70;
constexpr double kFrameTolerance = 1e-6;
constexpr std::size_t kMaxGridPoints = 3000000;
constexpr std::size_t kMaxGridTriangles = 3000000;

// Infinity would satisfy the lower bounds on cellSize and undercutClearance, hence the separate
// finite tests. A cellSize of 0 passes, a toolDiameter of 0 does not.
bool optionsValid(const VolumeGridOptions& o) {
  return std::isfinite(o.cellSize) && o.cellSize >= 0.0 && std::isfinite(o.toolDiameter) &&
         o.toolDiameter > 0.0 && o.toolDiameter <= 1000.0 && std::isfinite(o.undercutClearance) &&
         o.undercutClearance >= 0.0 && o.maxCellsPerAxis >= 1 && o.maxCellsPerAxis <= 512 &&
         o.sphereDirectionCount <= 512 && o.offsetSphereDirectionCount <= 1024;
}

bool boundsValid(const Box& b) {
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(b.min[a]) || !std::isfinite(b.max[a])) return false;
    if (std::fabs(b.min[a]) > kMagnitudeLimit || std::fabs(b.max[a]) > kMagnitudeLimit) {
      return false;
    }
    // Strict, so a box flat along one axis is refused: an extent of 0 would give cells of zero
    // width.
    if (!(b.max[a] > b.min[a])) return false;
  }
  return true;
}

// A rotation with a bounded translation: unit, pairwise orthogonal columns and determinant 1.
bool transformValid(const FrameTransform& t) {
  for (const double v : t) {
    if (!std::isfinite(v)) return false;
  }
  for (const std::size_t i : {3u, 7u, 11u}) {
    if (std::fabs(t[i]) > kMagnitudeLimit) return false;
  }
  const double c[3][3] = {{t[0], t[4], t[8]}, {t[1], t[5], t[9]}, {t[2], t[6], t[10]}};
  auto dot = [&](int i, int j) {
    return c[i][0] * c[j][0] + c[i][1] * c[j][1] + c[i][2] * c[j][2];
  };
  for (int i = 0; i < 3; ++i) {
    // dot(i, i) is the squared length, so a column of length 1.000001 is off by about 2e-6 and
    // already fails.
    if (std::fabs(dot(i, i) - 1.0) > kFrameTolerance) return false;
    if (std::fabs(dot(i, (i + 1) % 3)) > kFrameTolerance) return false;
  }
  // A mirror passes the length and angle tests too; its determinant of -1 tells it from a
  // rotation.
  const double det = t[0] * (t[5] * t[10] - t[6] * t[9]) - t[1] * (t[4] * t[10] - t[6] * t[8]) +
                     t[2] * (t[4] * t[9] - t[5] * t[8]);
  return std::fabs(det - 1.0) <= kFrameTolerance;
}

bool meshValid(const FrameMesh& mesh, const Box& b) {
  const std::size_t points = mesh.points.size();
  const std::size_t indices = mesh.faceIndices.size();
  if (points < 1 || points > kMaxGridPoints) return false;
  if (indices % 3 != 0 || indices / 3 < 1 || indices / 3 > kMaxGridTriangles) return false;
  for (const std::uint64_t i : mesh.faceIndices) {
    if (i >= points) return false;
  }
  double largest = 1.0;
  for (int a = 0; a < 3; ++a) {
    largest = std::max({largest, std::fabs(b.min[a]), std::fabs(b.max[a])});
  }
  // The slack grows with the largest bound coordinate, as rounding does: 250 mm gives 2.5e-6 mm,
  // and bounds within 1 mm of zero give 1e-8 mm.
  const double slack = 1e-8 * largest;
  for (const Point3& p : mesh.points) {
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      // NaN compares false with both bounds below and would slip through without the finite test.
      if (!std::isfinite(c[a]) || std::fabs(c[a]) > kMagnitudeLimit) return false;
      if (c[a] < b.min[a] - slack || c[a] > b.max[a] + slack) return false;
    }
  }
  return true;
}

template <typename Values>
bool allFinite(const Values& values) {
  return std::all_of(std::begin(values), std::end(values),
                     [](double v) { return std::isfinite(v); });
}

// Covers the floating-point fields outside classSurfaces; a new one must be added here by hand or
// it goes unchecked.
bool resultFinite(const VolumeGridResult& r) {
  const double scalars[] = {r.gridSize};
  const double tail[] = {
      r.undercutVol, r.toolUnreachableVol, r.solidVol,   r.voidVol,     r.msRasterize,
      r.msSolidGrid, r.msProcess,          r.msUndercut, r.msToolReach, r.msMesh};
  return allFinite(scalars) && allFinite(r.cellSize) && allFinite(r.origin) &&
         allFinite(r.sampleOrigin) && allFinite(r.analysisToDisplayTransform) && allFinite(tail) &&
         allFinite(r.cavityVol) && allFinite(r.supportVol) && allFinite(r.penetrateVol) &&
         allFinite(r.processVol);
}

// The message is read back from adoption because the parameter has already been moved from.
StageOutcome refuse(StageOutcome& outcome, VolumeGridAdoption& adoption, std::string reason) {
  adoption = VolumeGridAdoption{};
  adoption.reason = std::move(reason);
  outcome.ok = false;
  outcome.message = adoption.reason;
  return outcome;
}

}  // namespace

StageOutcome adoptVolumeGrid(StageOutcome& outcome, const FrameMesh& mesh, const Box& bounds,
                             const FrameTransform& transform, bool closedValid,
                             const VolumeGridOptions& options, VolumeGridAdoption& adoption) {
  adoption = VolumeGridAdoption{};
  outcome = StageOutcome{};
  try {
    if (!closedValid) {
      return refuse(outcome, adoption, "closed valid mesh required for volume-grid adoption");
    }
    if (!optionsValid(options) || !boundsValid(bounds) || !transformValid(transform) ||
        !meshValid(mesh, bounds)) {
      return refuse(outcome, adoption, "invalid volume-grid input");
    }
    // Kept local until the last check has passed, so a partly filled result never reaches
    // adoption.
    VolumeGridResult result;
    StageOutcome grid;
    (void)computeVolumeGrid(grid, mesh, bounds, options, result);
    if (!grid.ok) return refuse(outcome, adoption, grid.message);
    result.analysisToDisplayTransform = transform;
    if (!resultFinite(result)) {
      return refuse(outcome, adoption, "volume grid has incomplete directional output");
    }
    adoption.available = true;
    adoption.adopted = true;
    adoption.grid = std::move(result);
    return outcome;
  } catch (const std::exception& e) {
    return refuse(outcome, adoption, e.what());
  } catch (...) {
    return refuse(outcome, adoption, "volume-grid calculation exception");
  }
}

VolumeGrid makeVolumeGrid(const VolumeGridResult& adopted) {
  VolumeGrid grid;
  grid.gridSize = adopted.gridSize;
  grid.gridDim = adopted.gridDim;
  // Sample points sit just past the cell centres: with a low corner of 10 and an edge of 2, cell 3
  // spans 16 to 18 and its point is 17.0002.
  grid.gridOrigin = adopted.sampleOrigin;
  grid.gridCellSize = adopted.cellSize;
  grid.gridToDisplayTransform = adopted.analysisToDisplayTransform;
  grid.undercutVol = adopted.undercutVol;
  grid.undercutBits = adopted.undercutBits;
  grid.undercutMin = adopted.undercutMin;
  grid.undercutMax = adopted.undercutMax;
  grid.undercutCellCount = adopted.undercutCellCount;
  grid.faceFrameGrid = true;
  grid.undercutBoundaryOversized = adopted.undercutBoundaryOversized;
  fillClassVolumeMesh(adopted, 6, grid);
  return grid;
}

Mesh copyGridMesh(const FrameMesh& mesh) {
  Mesh out;
  out.points = mesh.points;
  out.faces.reserve(mesh.faceIndices.size() / 3);
  // The bound drops an incomplete last triple: 7 indices give two faces.
  for (std::size_t i = 0; i + 2 < mesh.faceIndices.size(); i += 3) {
    out.faces.push_back({mesh.faceIndices[i], mesh.faceIndices[i + 1], mesh.faceIndices[i + 2]});
  }
  return out;
}

}  // namespace veltis
