#pragma once
// The thicknessGap document: wall thickness and gap of every display face, and optionally the
// thickness and gap component each face belongs to, reordered from metric face order.

#include <cstdint>
#include <vector>

#include "artifacts/artifact_document.h"
#include "artifacts/face_ordinal_map.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// `thickness` and `gap`: one value per metric face, 0 and -1 for none. The component id lists
// hold one id per metric face, or are empty when the stage produced none. Every check runs and the
// whole document is built before a file is touched; failures throw std::runtime_error (an
// oversized document or buffer: ArtifactTooLargeError).
void publishThicknessGapArtifact(const Mesh& display, const Mesh& metric,
                                 const MeshIdentity& displayIdentity,
                                 const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                 const std::vector<double>& thickness,
                                 const std::vector<double>& gap,
                                 const std::vector<std::uint32_t>& thicknessComponentIds,
                                 const std::vector<std::uint32_t>& gapComponentIds,
                                 const ThicknessGapArtifactRequest& request);

}  // namespace veltis
