/*
 * Keeps a source mesh and the accepted and metric meshes derived from it, and gives them new
 * identities at each change. A store voids both derived meshes. A commit must present the source
 * identity captured before the work.
 */
#include "mesh/mesh_model.h"

#include <algorithm>
#include <utility>

namespace veltis {

void MeshModel::clearStatus() { status = MeshModelStatus{}; }

void MeshModel::storeSourceMesh(Mesh&& mesh, MeshModelStatus& record) {
  // Above both, as a commit raises only the accepted generation: after source 1 and accepted 2,
  // the next load gets 3.
  const std::uint64_t generation =
      std::max(sourceIdentity.generation, acceptedIdentity.generation) + 1;
  source = std::move(mesh);
  // Assigning fresh values releases the storage, which clear() would keep.
  accepted = Mesh{};
  metric = Mesh{};
  sourceIdentity = {generation, nextSerial};
  acceptedIdentity = {generation, 0};
  metricIdentity = {generation, 0};
  ++nextSerial;
  record.sourceIdentity = sourceIdentity;
  status = std::move(record);
}

bool MeshModel::commitRepairedMeshes(const MeshIdentity& capturedSource, Mesh&& acceptedMesh,
                                     Mesh&& metricMesh, MeshModelStatus& record) {
  // Another source was stored meanwhile; the candidate meshes are left unmoved.
  if (capturedSource != sourceIdentity) {
    clearStatus();
    return false;
  }
  const std::uint64_t generation = acceptedIdentity.generation + 1;
  accepted = std::move(acceptedMesh);
  metric = std::move(metricMesh);
  const std::uint64_t serial = nextSerial;
  acceptedIdentity = {generation, serial};
  metricIdentity = {generation, serial + 1};
  nextSerial = serial + 2;
  record.sourceIdentity = sourceIdentity;
  record.acceptedIdentity = acceptedIdentity;
  status = std::move(record);
  return true;
}

}  // namespace veltis
