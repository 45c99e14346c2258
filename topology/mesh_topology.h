#pragma once
// Edge topology and shell components of a mesh: which faces connect across edges, which edges are
// open or shared by more than two faces, which vertices join separate fans, and per shell its box,
// closedness, area and signed volume.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"
#include "topology/validity_state.h"

namespace veltis {

struct StrictShellContainment;
struct MaterialBodyOwnership;

// The ordering key of the undirected edge {a, b}: (smaller << 32) | larger.
inline std::uint64_t edgeOrderKey(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = a < b ? a : b;
  const std::uint32_t hi = a < b ? b : a;
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// The stored vertex pair of the undirected edge {a, b}: the smaller index in the low 32 bits, so
// that in little-endian memory the smaller comes first.
inline std::uint64_t edgeVertexPair(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = a < b ? a : b;
  const std::uint32_t hi = a < b ? b : a;
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

struct DefectEdge {
  std::uint32_t smallerVertex = 0;
  std::uint32_t largerVertex = 0;
  std::uint32_t faceCount = 0;  // face sides on the edge, never 2: 1 boundary, 3+ non-manifold
};

struct NonManifoldVertex {
  std::uint32_t vertex = 0;
  std::uint32_t fanCount = 0;  // edge-connected fans of faces around the vertex, not 1
};

// One connected shell.
struct ShellComponent {
  std::uint8_t valid = 0;  // 1 for every component computeMeshTopology creates
  std::uint32_t faceCount = 0;
  std::vector<std::uint32_t> faces;                    // ascending
  std::vector<DefectEdge> defectEdges;                 // in edge-key order
  std::vector<NonManifoldVertex> nonManifoldVertices;  // in vertex order
  double bboxMin[3] = {0.0, 0.0, 0.0};                 // mm
  double bboxMax[3] = {0.0, 0.0, 0.0};                 // mm
  std::uint8_t bboxFinite = 0;
  std::uint8_t closed = 0;    // no defect edges (non-manifold vertices do not open a shell)
  double signedVolume = 0.0;  // cm3, positive for an outward-wound shell
  std::uint8_t volumeFinite = 0;
};

struct MeshTopology {
  ValidityState state = ValidityState::notComputed;
  std::vector<ShellComponent> components;       // numbered in order of their lowest face
  std::vector<std::uint64_t> nonManifoldEdges;  // vertex pairs (edgeVertexPair), in edge-key order
  std::vector<std::uint64_t> boundaryEdges;     // vertex pairs (edgeVertexPair), in edge-key order
  std::vector<std::uint32_t> nonManifoldVertices;  // ascending
  std::vector<std::uint32_t> faceComponent;        // per face its component
  std::vector<double> componentArea;               // cm2
  std::vector<double> componentSignedVolume;       // cm3
  std::vector<std::int32_t> componentOrientation;  // +1 (volume >= 0) or -1
  std::uint32_t componentCount = 0;
  std::uint32_t bodyCount = 0;           // equal to componentCount
  std::uint32_t trappedVolumeCount = 0;  // components with negative signed volume
  double netVolume = 0.0;                // cm3, |sum of the component volumes|

  // Replaces `topology` by a fresh record with `state` (invalid or unavailable) and sets
  // `outcome` to {false, message}, so a failed topology holds no partial result.
  static void fail(StageOutcome& outcome, MeshTopology& topology, ValidityState state,
                   const std::string& message);

  // Material bodies from a successful containment check of these shells: every closed shell of
  // even depth is the outer surface of a body, every odd one a cavity of its deepest even-depth
  // container. Clears `ownership` first; false with `message` when the evidence does not allow a
  // unique assignment (the record is then not to be read); on true `message` is left as it was.
  // Defined in topology/material_bodies.cpp.
  bool assignMaterialBodies(const StrictShellContainment& containment,
                            MaterialBodyOwnership& ownership, std::string& message) const;
};

// Fills `topology` from a mesh and the face table built for these faces. Every caller passes a
// component budget of 256; a budget of N allows N components. Failures leave a fresh record with
// only its state set (see MeshTopology::fail). Returns `outcome`.
const StageOutcome& computeMeshTopology(StageOutcome& outcome, const std::vector<Point3>& points,
                                        const std::vector<Face>& faces,
                                        const FaceGeometryTable& table, MeshTopology& topology,
                                        std::int32_t componentBudget);

// The topology of a copy of the mesh that `base` was computed on (with state valid) in which
// faces may hold their corners in another order but keep the same points and each face the same
// vertex set in the same face order: as computeMeshTopology would give it, with the partition
// taken over from `base` and area, box and volume measured again on these faces. Returns
// `outcome`.
const StageOutcome& computeRewoundMeshTopology(StageOutcome& outcome, const MeshTopology& base,
                                               const std::vector<Point3>& points,
                                               const std::vector<Face>& faces,
                                               const FaceGeometryTable& table,
                                               MeshTopology& topology);

}  // namespace veltis
