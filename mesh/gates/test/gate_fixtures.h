#pragma once
// Meshes for the repair gate tests: caps (slivers of tiny non-zero area whose third vertex lies
// inside their longest edge), many disjoint cubes, an open strip and a hollow box.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "testing/mesh_fixtures.h"

namespace veltis::test {

// Puts a cap on the directed edge of face `g` from its corner `corner` (P) to the next (Q): a
// new point m at `along` of the way from P to Q, moved by `offset`, splits the face H across the
// edge (which runs Q to P, S its third vertex) into (Q, m, S) in H's place and (m, P, S) at the
// end, and the cap (Q, P, m) is appended after it. Returns the cap's face index. The edge must
// have such a face.
inline std::size_t addCap(Mesh& mesh, std::size_t g, int corner, double along,
                          const Point3& offset) {
  const Face gf = mesh.faces[g];
  const std::uint64_t p = gf[corner];
  const std::uint64_t q = gf[(corner + 1) % 3];
  std::size_t h = mesh.faces.size();
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    for (int k = 0; k < 3; ++k) {
      if (f[k] == q && f[(k + 1) % 3] == p) {
        h = i;
        s = f[(k + 2) % 3];
      }
    }
  }
  const Point3& pp = mesh.points[p];
  const Point3& pq = mesh.points[q];
  const std::uint64_t m = mesh.points.size();
  mesh.points.push_back({pp.x + along * (pq.x - pp.x) + offset.x,
                         pp.y + along * (pq.y - pp.y) + offset.y,
                         pp.z + along * (pq.z - pp.z) + offset.z});
  mesh.faces[h] = {q, m, s};
  mesh.faces.push_back({m, p, s});
  mesh.faces.push_back({q, p, m});
  return mesh.faces.size() - 1;
}

// The 10 mm cube of testing::cubeMesh with one cap on the edge from point 0 to point 1, between
// the front face (0, 1, 5) (G, face 2) and the bottom: m = (5, 1e-14, 0), so the bottom stays
// flat. Faces 12 and 13 are the split bottom half and the cap.
inline Mesh cappedCube() {
  Mesh mesh = testing::cubeMesh();
  addCap(mesh, 2, 0, 0.5, {0.0, 1e-14, 0.0});
  return mesh;
}

// `count` disjoint copies of `part`, 20 mm apart along x.
inline Mesh repeatedMesh(const Mesh& part, std::size_t count) {
  Mesh mesh;
  for (std::size_t i = 0; i < count; ++i) {
    testing::appendMesh(mesh, testing::translatedMesh(part, 20.0 * double(i), 0.0, 0.0));
  }
  return mesh;
}

// A flat strip of `triangles` triangles along x; its boundary has triangles + 2 edges.
inline Mesh triangleStrip(std::size_t triangles) {
  Mesh mesh;
  const std::size_t columns = (triangles + 1) / 2 + 1;
  for (std::size_t i = 0; i < columns; ++i) {
    mesh.points.push_back({double(i), 0.0, 0.0});
    mesh.points.push_back({double(i), 1.0, 0.0});
  }
  for (std::uint64_t i = 0; mesh.faces.size() < triangles; ++i) {
    const std::uint64_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * i + 2, t1 = 2 * i + 3;
    mesh.faces.push_back({b0, b1, t0});
    if (mesh.faces.size() < triangles) mesh.faces.push_back({b1, t1, t0});
  }
  if (triangles % 2 == 1) mesh.points.pop_back();  // the last top point has no face
  return mesh;
}

// The 20 mm cube holding the 10 mm cube [5, 15]^3 as a cavity; `cavityInward` winds the cavity
// inward (as a well-formed solid has it), otherwise both shells face outward.
inline Mesh hollowBox(bool cavityInward) {
  Mesh mesh = testing::boxMesh({0, 0, 0}, {20, 20, 20});
  const Mesh cavity = testing::boxMesh({5, 5, 5}, {15, 15, 15});
  testing::appendMesh(mesh, cavityInward ? testing::reversedMesh(cavity) : cavity);
  return mesh;
}

// Signed volume (mm3) of the faces listed.
inline double signedVolumeOf(const Mesh& mesh, std::size_t firstFace, std::size_t endFace) {
  Mesh part;
  part.points = mesh.points;
  part.faces.assign(mesh.faces.begin() + static_cast<std::ptrdiff_t>(firstFace),
                    mesh.faces.begin() + static_cast<std::ptrdiff_t>(endFace));
  return part.signedVolume();
}

}  // namespace veltis::test
