#pragma once
// Stand-ins for records that the session, the inner-corner and sharp-edge search and the
// manufacturing calculation will own: only the fields the manifest reads, with their reset
// values. Each declaration here goes when the real record arrives, and `manifestSources` then
// reads the real one from the run.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "features/face_metrics.h"
#include "mesh/mesh_types.h"
#include "thickness/thickness_gap.h"
#include "topology/mesh_topology.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

struct InnerCorners {
  std::uint32_t warnedCount = 0;
  std::uint32_t relievedCount = 0;
  double warnedLen = 0.0;    // mm
  double relievedLen = 0.0;  // mm
  double minOpeningDeg = 0.0;
  std::uint32_t droppedShortCount = 0;
  std::array<std::uint32_t, 3> countByAxis = {0, 0, 0};
  std::array<double, 3> lenByAxis = {0, 0, 0};  // mm
};

struct SharpEdges {
  std::uint32_t chainCount = 0;
  double chainLen = 0.0;  // mm
};

struct AnalysisResults {
  FaceMetrics faceMetrics;
  InnerCorners innerCorners;
  SharpEdges sharpEdges;
  MeshTopology topology;
  ThicknessGapResult thicknessGap;
  DirectionalVolumes volumes;
  double msFaceMetrics = 0.0;
  double msInnerCorners = 0.0;
  double msSharpEdges = 0.0;
  double msBvh = 0.0;
  double msTopology = 0.0;
  double msThicknessGap = 0.0;
  double msVolumes = 0.0;
};

enum class ManufacturingPartState : std::uint8_t {
  computed = 0,
  failed = 1,       // the stage that supplies the part failed
  notComputed = 2,  // the fresh state of face metrics, inner corners and sharp edges
  unavailable = 3,  // the fresh state of the dominant wall
};

// Part order of `partStates`.
inline constexpr std::size_t kManufacturingFaceMetricsPart = 0;
inline constexpr std::size_t kManufacturingInnerCornersPart = 1;
inline constexpr std::size_t kManufacturingSharpEdgesPart = 2;

struct ManufacturingMetrics {
  FaceMetrics faceMetrics;  // in the source-face-normal frame
  InnerCorners innerCorners;
  SharpEdges sharpEdges;
  std::array<ManufacturingPartState, 4> partStates = {
      ManufacturingPartState::notComputed, ManufacturingPartState::notComputed,
      ManufacturingPartState::notComputed, ManufacturingPartState::unavailable};
  std::string basis = "source_face_normal";
  std::string dimensionOrder = "face_xyz";
};

// FNV-1a 64 over the point count, every coordinate's eight bytes, the face count and every
// face's three indices, each value little-endian. Equal meshes give equal digests.
std::uint64_t meshDigest(const std::vector<Point3>& points, const std::vector<Face>& faces);

}  // namespace veltis
