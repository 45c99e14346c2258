#pragma once
// A stand-in for the record the manufacturing calculation will own: only the fields the manifest
// reads, with their fresh values. It goes when the real record arrives, and `manifestSources`
// then reads the run's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "features/face_metrics.h"
#include "features/inner_corners.h"
#include "features/sharp_edges.h"

namespace veltis {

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

}  // namespace veltis
