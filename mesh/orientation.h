#pragma once
// Material orientation of a candidate mesh. The CompactMesh operations it builds on
// (hasValidInput, orientConsistently, isOrientedManifold) are declared in mesh/types/mesh_types.h.

#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/mesh_check.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

struct OrientationOutcome {
  bool consistent = false;        // what orientConsistently returns
  bool orientedManifold = false;  // what isOrientedManifold then returns
};

// mesh.orientConsistently() followed by mesh.isOrientedManifold(), with the same faces and answers,
// on one set of edge groups: `edges` must be buildCompactEdgeGroups(mesh.faces) of the faces as
// they are on entry. Orienting turns faces but changes no undirected edge, so `edges` still
// serves what reads only which faces share an edge (findFaceComponents, the edge defect count).
OrientationOutcome orientAndTestOrientedManifold(CompactMesh& mesh, const CompactEdgeGroups& edges);

// Strict check of the candidate, then every edge-connected shell turned outward and tested as an
// oriented manifold. On success `output` is replaced by the candidate's points with the oriented
// faces; on failure it is left as it was. Messages: the strict check's, or
// "mesh orientation topology rejected".
MeshCheckResult orientMeshShells(const Mesh& candidate, Mesh& output);

// The same for a candidate that passed validateMeshStrict as it stands, which is not repeated.
MeshCheckResult orientStrictlyValidMeshShells(const Mesh& candidate, Mesh& output);

// A mesh in the 32-bit form with the edge groups of its faces, handed on by a step that built
// both for a candidate to a later step on the same, unchanged candidate; perhaps with what
// orientation made of it too.
struct CompactWithEdges {
  bool held = false;        // `mesh` and `edges` are filled in
  CompactMesh mesh;         // toCompactMesh of the candidate
  CompactEdgeGroups edges;  // buildCompactEdgeGroups(mesh.faces)
  bool oriented = false;    // the two fields below are filled in
  // orientAndTestOrientedManifold(mesh, edges): its answers and the faces it left.
  OrientationOutcome orientation;
  std::vector<CompactFace> orientedFaces;
};

// orientStrictlyValidMeshShells(candidate, output) on the compact form of that candidate (held),
// which is used up: `compact` is left empty.
MeshCheckResult orientStrictlyValidMeshShells(CompactWithEdges& compact, Mesh& output);

}  // namespace veltis
