#pragma once
// The three states of a run's mesh (source, accepted, metric), each named by an identity, and the
// rule that refuses repaired meshes derived from a source that has since been replaced.

#include <cstdint>
#include <optional>
#include <string>

#include "mesh/types/mesh_types.h"

namespace veltis {

struct FaceOrdinalMap;

// What the last store or commit recorded.
struct MeshModelStatus {
  MeshIdentity sourceIdentity;
  MeshIdentity acceptedIdentity;  // {0, 0} after a load
  bool meshChanged = false;  // the accepted mesh is not the source as loaded (true after a load)
  bool finalGateAccepted = false;        // committed through the containment final gate
  std::optional<double> acceptedVolume;  // cm3, the final gate's material volume
  std::string message;
};

struct MeshModel {
  Mesh source;    // as read, welded and checked by validateMeshBasic
  Mesh accepted;  // the repaired candidate committed by the repair gates
  Mesh metric;    // committed with `accepted`: the mesh per-face metrics are computed on
  MeshIdentity sourceIdentity;
  MeshIdentity acceptedIdentity;
  MeshIdentity metricIdentity;
  MeshModelStatus status;
  std::uint64_t nextSerial = 1;

  // Resets `status` only; meshes, identities and the serial counter are untouched.
  void clearStatus();

  // Takes over `mesh` as the new source under a new generation and serial, empties the accepted
  // and metric meshes, writes the new source identity into `record` and moves `record` into
  // `status`.
  void storeSourceMesh(Mesh&& mesh, MeshModelStatus& record);

  // Takes over `acceptedMesh` and `metricMesh` and moves `record` (with both identities written
  // into it) into `status`, unless the source changed since the caller captured
  // `capturedSource`: then the status is cleared, nothing else changes and the result is false.
  [[nodiscard]] bool commitRepairedMeshes(const MeshIdentity& capturedSource, Mesh&& acceptedMesh,
                                          Mesh&& metricMesh, MeshModelStatus& record);

  // The display-to-metric map of artifacts drawn on the accepted mesh with metric-mesh values: the
  // identity when both meshes exist and have the same faces; otherwise false with "accepted-to-
  // metric ordinal mapping is unavailable" in `error` and `map` unchanged.
  // Defined in artifacts/face_ordinal_map.cpp, beside the map it builds.
  bool buildAcceptedToMetricOrdinalMap(FaceOrdinalMap& map, std::string& error) const;
};

}  // namespace veltis
