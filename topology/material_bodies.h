#pragma once
// Material bodies and cavities from proven shell nesting (MeshTopology::assignMaterialBodies):
// the body of every shell component and of every face, with each body's faces counted.

#include <cstdint>
#include <vector>

#include "topology/containment_record.h"
#include "topology/mesh_topology.h"

namespace veltis {

struct MaterialBody {
  std::uint32_t id = 0;                         // 1-based: position in `bodies` plus one
  std::uint64_t faceCount = 0;                  // faces of its outer surface and its cavities
  std::uint8_t countedAsBody = 0;               // 1 from 12 faces on
  std::vector<std::int32_t> shellComponentIds;  // 1-based component indices, ascending
};

struct MaterialBodyOwnership {
  std::vector<std::uint32_t> componentBody;  // per component its body id
  std::vector<std::uint32_t> faceBody;       // per face its component's body id
  std::vector<MaterialBody> bodies;          // in the order of their outer-surface components
  std::uint64_t countedBodyCount = 0;        // bodies with countedAsBody 1
  std::uint64_t smallBodyCount = 0;          // bodies with countedAsBody 0
};

}  // namespace veltis
