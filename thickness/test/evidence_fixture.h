#pragma once
// Candidate hits on small hand-made meshes, for the evidence and component geometry tests: every
// face of the mesh is a candidate in face order, with slot = face.

#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "thickness/quality_evidence_records.h"
#include "topology/face_geometry_table.h"

namespace veltis::testing {

struct EvidenceInput {
  Mesh mesh;
  FaceGeometryTable table;
  std::vector<CandidateRayHit> candidates;
  std::vector<double> values;               // one per face
  std::vector<std::uint32_t> componentIds;  // one per face

  // Appends a triangle with its own three points.
  std::uint64_t addTriangle(const Point3& a, const Point3& b, const Point3& c) {
    const std::uint64_t base = mesh.points.size();
    mesh.points.push_back(a);
    mesh.points.push_back(b);
    mesh.points.push_back(c);
    mesh.faces.push_back({base, base + 1, base + 2});
    return mesh.faces.size() - 1;
  }

  // Makes every face a candidate at `distances[face]`, opposed and not adjacent.
  void finish(const std::vector<double>& distances) {
    StageOutcome outcome;
    buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table);
    candidates.clear();
    for (std::uint64_t f = 0; f < mesh.faces.size(); ++f) {
      candidates.push_back({f, f, distances[f], 0, -1.0, 0});
    }
    values = distances;
    componentIds.assign(mesh.faces.size(), 7);
  }
};

}  // namespace veltis::testing
