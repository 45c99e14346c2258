#pragma once
// Which metric face each display face shows, valid only for the two mesh states it was made for.

#include <cstdint>
#include <vector>

#include "mesh/mesh_types.h"

namespace veltis {

struct FaceOrdinalMap {
  MeshIdentity displayIdentity;
  MeshIdentity metricIdentity;
  std::vector<std::int64_t> ordinals;  // entry i: the metric face shown as display face i
};

// Throws the mesh check messages, "artifact face ordinal count does not match display and metric
// meshes", "artifact face ordinal map has stale mesh identity" or "artifact face ordinal map is
// not a permutation".
void validateFaceOrdinalMap(const Mesh& displayMesh, const Mesh& metricMesh,
                            const MeshIdentity& displayIdentity, const MeshIdentity& metricIdentity,
                            const FaceOrdinalMap& map);

}  // namespace veltis
