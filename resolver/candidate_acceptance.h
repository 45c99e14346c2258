#pragma once
// The measures by which the resolver judges its input and every candidate: edge defects,
// volume, components, closed-shell acceptance and the bounding-box test.

#include <cstdint>
#include <string>

#include "mesh/compact_edge_groups.h"
#include "mesh/orientation.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// An undirected edge as one key: the smaller index in the high 32 bits, the larger in the low.
// A face that repeats a vertex yields a key from that vertex to itself.
inline std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = a < b ? a : b;
  const std::uint32_t hi = a < b ? b : a;
  return (std::uint64_t{lo} << 32) | hi;
}

struct EdgeDefectCounts {
  std::uint64_t nonManifoldEdges = 0;  // edge keys used by more than two faces
  std::uint64_t openEdges = 0;         // edge keys used by exactly one face
  std::uint64_t triangles = 0;         // faces
};

// Filled by acceptClosedShells; the caller starts it zeroed.
struct ShellClosure {
  bool closed = false;  // passed the defect count, the orientation test and the recount
  std::uint64_t nonManifoldEdges = 0;  // the last counts taken
  std::uint64_t openEdges = 0;
  std::uint64_t components = 0;  // edge-connected face components of the accepted mesh
  double volume = 0.0;           // mm3, never negative
};

// Largest minus smallest coordinate per axis over the corners of the faces, mm.
struct MeshExtents {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// One sort of three keys per face, no hash table.
EdgeDefectCounts countEdgeDefects(const CompactMesh& mesh);

// The same counts from `edges`, built from these faces (or from them before some faces had two
// corners swapped, which changes no undirected edge). A group is one edge key with all its uses,
// so its size is the run of equal keys the sort finds.
EdgeDefectCounts countEdgeDefects(const CompactMesh& mesh, const CompactEdgeGroups& edges);

// Closed, consistently oriented shells of finite volume: true with the mesh turned to a positive
// volume and `closure` filled. False leaves the counts taken so far in `closure`; the faces are
// then untouched when the first count already failed, possibly reoriented otherwise.
bool acceptClosedShells(CompactMesh& mesh, ShellClosure& closure);

// The same test given countEdgeDefects(mesh), which the caller has already taken on these faces.
bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts, ShellClosure& closure);

// The same again given `edges` = buildCompactEdgeGroups(mesh.faces) of the faces as they are now,
// which the orientation, the oriented-manifold test and the component count then share.
bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts,
                        const CompactEdgeGroups& edges, ShellClosure& closure);
// The same; when the orientation step runs and `orientation` is given, its answers and the faces
// it left (before any turn to a positive volume) are recorded there (`oriented` set).
bool acceptClosedShells(CompactMesh& mesh, const EdgeDefectCounts& counts,
                        const CompactEdgeGroups& edges, ShellClosure& closure,
                        CompactWithEdges* orientation);

// (0, 0, 0) for a mesh without faces; points that no face uses do not count.
MeshExtents meshExtents(const CompactMesh& mesh);

// True when no extent moved by more than `boundsTolerance` times `inputDiagonal` (a change
// exactly at the tolerance passes) and the closure's volume is positive. On failure `reason`
// becomes ":경계상자 <percent with two decimals>%" or ":부피<=0"; on success it is left alone.
bool checkCandidateBounds(const CompactMesh& candidate, const ShellClosure& closure,
                          const MeshExtents& inputExtents, double inputDiagonal,
                          double boundsTolerance, std::string& reason);

}  // namespace veltis
