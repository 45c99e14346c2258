// TEST STUB, to be deleted when the face ordinal map joins veltis_artifacts: it performs only the
// count check, which the undercut surface tests use to see that the map is checked first.

#include <stdexcept>

#include "artifacts/face_ordinal_map.h"

namespace veltis {

void validateFaceOrdinalMap(const Mesh& displayMesh, const Mesh& metricMesh, const MeshIdentity&,
                            const MeshIdentity&, const FaceOrdinalMap& map) {
  if (displayMesh.faces.size() != metricMesh.faces.size() ||
      map.ordinals.size() != displayMesh.faces.size()) {
    throw std::runtime_error(
        "artifact face ordinal count does not match display and metric meshes");
  }
}

}  // namespace veltis
