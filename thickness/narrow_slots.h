#pragma once
// Narrow slots: groups of connected wall faces that face each other across a gap of at most
// 4.08 mm and open along a metric axis. Their wall area is sorted into four width classes, each
// slot's depth is measured from its open side, and axial fillet rows that are really slot walls
// are taken out of the axial corner figures. Writes the slot fields of the face metrics.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "features/axis_depth_probe.h"
#include "features/face_metrics.h"
#include "mesh/types/mesh_types.h"
#include "session/model/stage_model.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

struct NarrowSlotOptions {
  double wallAngleDeg = 10;          // a wall to an axis: |unit normal . axis| <= sin(this)
  double endFacingDeg = 80;          // facing angle of the depth probes' end faces
  double slotAreaShare = 0.45;       // ratio; share of a fillet row's gap area on narrower slots
  double probeMinHalfAreaMm2 = 0.5;  // mm2; smaller groups take their first axis unprobed
};

// The width class of a gap: the first j with gap <= {0.2, 1, 2, 4}[j] x 1.02 (mm), else
// kNoSlotClass.
inline constexpr std::uint8_t kNoSlotClass = 255;
std::uint8_t slotWidthClass(double gap);

// The three metric axes in the order the slot search tries them (axis 2, axis 0, axis 1), each
// scaled to unit length; an axis of no length stays the zero vector.
std::array<std::array<double, 3>, 3> slotSearchAxes(const MetricAxes& axes);

// The depth probes of one search, one per search axis, each built the first time its axis is
// measured. They refer to the mesh and the face table, which must outlive them.
struct SlotDepthProbes {
  SlotDepthProbes(const std::vector<Point3>& points, const std::vector<Face>& faces,
                  const FaceGeometryTable& faceTable,
                  const std::array<std::array<double, 3>, 3>& searchAxes, double sinWall,
                  double endFacingDeg);

  const std::vector<Point3>& points;
  const std::vector<Face>& faces;
  const FaceGeometryTable& faceTable;
  std::array<std::array<double, 3>, 3> axes;  // the search axes
  double sinWall = 0.0;
  double endFacingDeg = 0.0;
  std::array<std::unique_ptr<AxisDepthProbe>, 3> probes;
};

// The open-side depth (mm) of a group of faces along search axis `axis` (0 to 2), from the
// vertices of its members that are walls to that axis; -1 for an empty group or one without
// such a member. Face and vertex indices must be in range.
double measureSlotGroupDepth(SlotDepthProbes& probes, const std::vector<std::uint32_t>& group,
                             std::size_t axis);

// Resets the slot fields of `faceMetrics`, finds the slots from the per-face gaps (`gapFlags`
// nonzero where `gapValues` holds a measured gap in mm) and fills the slot fields; marks the
// fillet rows that are slot walls and lowers the axial corner figures by them. `escapeTest` may
// be empty: then every group takes its first qualifying axis without probes. `faces`,
// `gapValues` and `gapFlags` must each hold one entry per face-table entry; otherwise
// "calNarrowSlots: face / gap size mismatch" with the slot fields reset and `slotsComputed` false.
// Vertex indices must lie below the point count and below 2^32. Returns `out`.
const StageOutcome& calNarrowSlots(StageOutcome& out, const std::vector<Point3>& points,
                                   const std::vector<Face>& faces,
                                   const FaceGeometryTable& faceTable,
                                   const std::vector<double>& gapValues,
                                   const std::vector<std::uint8_t>& gapFlags,
                                   const RayEscapeTest& escapeTest,
                                   const NarrowSlotOptions& options, FaceMetrics& faceMetrics);

}  // namespace veltis
