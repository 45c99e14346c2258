#pragma once
// The passes over the tool-axis features that follow the radius estimates: axial fillet rows from
// the fillet candidates, then the sharp axial corner chains and the final order of the display
// segments.

#include <cstdint>
#include <vector>

#include "features/surface_features.h"

namespace veltis {

// One fillet candidate of a fillet group, as the radius sweep reads it.
struct FilletGroupEdge {
  double lo = 0.0;        // mm, the smaller axial position of its two vertices
  double hi = 0.0;        // mm, the larger
  double radius = 0.0;    // mm, its radius estimate
  double angleRad = 0.0;  // between its two face normals
  std::uint32_t lowVertex = 0;
  std::uint32_t highVertex = 0;
};

// A turning-angle event of the sweep: an edge opening (+angle) or closing (-angle) at an axial
// position.
struct FilletSweepEvent {
  double position = 0.0;
  double angleRad = 0.0;
};

// The result of the radius sweep of one group. Without a run, diameter and covered are 0.
struct FilletRun {
  bool found = false;
  double diameter = 0.0;  // mm, twice the radius level that gave the run
  double covered = 0.0;   // mm of axis where the active edges turn by at least the span
  double start = 0.0;     // mm, axial position where the run begins
  double end = 0.0;       // mm, where it ends (gaps of too little angle inside are not covered)
};

// Tries the distinct radii of the edges with hi > lo, smallest first: at level R (D = 2R) the
// edges with radius <= D open their angle at lo and close it at hi; a stretch where the open
// angles sum to at least minSpanRad is covered. The first level that covers anything is the
// result. `events` is scratch space, reused across calls; `levelsSwept`, when given, counts the
// levels tried.
FilletRun sweepFilletRadiusLevels(const std::vector<FilletGroupEdge>& edges, double minSpanRad,
                                  std::vector<FilletSweepEvent>& events,
                                  std::uint64_t* levelsSwept = nullptr);

// The diameter class of a fillet: 0 to 3 for the first of 0.2, 1, 2, 4 mm whose bound times 1.02
// holds the diameter, 4 when none does.
std::int32_t filletDiameterClass(double diameter);

// The largest distance between the corners of `face` projected onto the plane through the origin
// perpendicular to the tool axis (mm).
double projectedFaceSize(const SurfacePassData& data, std::uint64_t face);

// Appends a display segment along the tool axis through the mean of `vertices` (a vertex listed
// twice counts twice), from axial position a to b, with no chain or row index; returns it so the
// caller can set the index that belongs to it.
AxialFeatureRow& pushAxialFeatureRow(const SurfacePassData& data,
                                     const std::vector<std::uint32_t>& vertices, double a, double b,
                                     std::int32_t diameterClass, double diameter, double depth,
                                     bool deep, SurfaceFeatures& features);

// What one fillet pass saw, for benchmarks and tests.
struct AxialFilletCounts {
  std::uint64_t groupCount = 0;   // fillet groups reached by a candidate
  std::uint64_t holeCount = 0;    // of them, bores left out as holes
  std::uint64_t levelsSwept = 0;  // radius levels tried over all groups
};

// Groups the fillet candidates into fillets and writes the fillet rows, their segments, the
// per-diameter and deep-fillet figures, the radius-gate figures and featureEdges. Bores that wrap
// far enough around the axis are holes and add nothing. Groups are visited by ascending root.
void findAxialFillets(const SurfacePassData& data, SurfaceFeatures& features,
                      AxialFilletCounts* counts = nullptr);

// Joins data.sharpCorners into corner chains, writes the chains with their segments and sorts
// every segment into its display order: by class, then start x, y, z, ties kept in append order.
void findAxialCornerChains(const SurfacePassData& data, SurfaceFeatures& features);

}  // namespace veltis
