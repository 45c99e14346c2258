/*
 * Builds small triangle meshes, closed or deliberately broken, from short point lists and index
 * patterns. Several are derived from boxMesh or tetrahedronMesh by dropping, repeating, flipping
 * or appending faces. Those edits rely on the point and face order of the base builders, so a new
 * order there changes the derived meshes too.
 */
#include "testing/mesh_fixtures.h"

#include <cmath>

namespace veltis::testing {

Mesh boxMesh(const Point3& lo, const Point3& hi) {
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: i = 5 (binary 101) gives (hi.x, lo.y, hi.z). The face table
    // below counts on this numbering.
    mesh.points.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  }
  mesh.faces = {
      {0, 2, 3}, {0, 3, 1},  // bottom
      {0, 1, 5}, {0, 5, 4},  // front
      {2, 6, 7}, {2, 7, 3},  // back
      {0, 4, 6}, {0, 6, 2},  // left
      {1, 3, 7}, {1, 7, 5},  // right
      {4, 5, 7}, {4, 7, 6},  // top
  };
  return mesh;
}

Mesh cubeMesh() { return boxMesh({0, 0, 0}, {10, 10, 10}); }

Mesh nestedCubeMesh() {
  Mesh mesh = cubeMesh();
  // Reversing turns the inner faces towards the cavity, away from the material. The inner points
  // become 8 to 15.
  appendMesh(mesh, reversedMesh(boxMesh({2.5, 2.5, 2.5}, {7.5, 7.5, 7.5})));
  return mesh;
}

Mesh openBoxMesh() {
  Mesh mesh = cubeMesh();
  // Keeps faces 0 to 9, which drops the top because boxMesh lists that pair last.
  mesh.faces.resize(10);
  return mesh;
}

Mesh ringMesh() {
  Mesh mesh;
  const double outer[4][2] = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
  const double inner[4][2] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  // Outer bottom 0-3, inner bottom 4-7, outer top 8-11, inner top 12-15.
  for (const double z : {0.0, 10.0}) {
    for (const auto& p : outer) mesh.points.push_back({p[0], p[1], z});
    for (const auto& p : inner) mesh.points.push_back({p[0], p[1], z});
  }
  // Each side k adds eight faces, 32 in all. For k = 1 the lower indices are ob0 = 1 and ib0 = 5,
  // the upper ones ot0 = 9 and it0 = 13; for k = 3, n wraps to 0 and closes the ring.
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t n = (k + 1) % 4;
    const std::uint64_t ob0 = k, ob1 = n, ib0 = 4 + k, ib1 = 4 + n;
    const std::uint64_t ot0 = 8 + k, ot1 = 8 + n, it0 = 12 + k, it1 = 12 + n;
    mesh.faces.push_back({ot0, ot1, it1});  // top
    mesh.faces.push_back({ot0, it1, it0});
    mesh.faces.push_back({ob0, ib1, ob1});  // bottom
    mesh.faces.push_back({ob0, ib0, ib1});
    mesh.faces.push_back({ob0, ob1, ot1});  // outer wall
    mesh.faces.push_back({ob0, ot1, ot0});
    mesh.faces.push_back({ib0, it1, ib1});  // hole wall, facing the hole
    mesh.faces.push_back({ib0, it0, it1});
  }
  return mesh;
}

Mesh plateMesh() { return boxMesh({0, 0, 0}, {12, 12, 2}); }

Mesh tetrahedronMesh(double size) {
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {0, 0, size}};
  mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return mesh;
}

Mesh touchingTetrahedraMesh() {
  Mesh mesh = tetrahedronMesh();
  // The second is the first moved by +1 along x; its corner 0 is the first one's corner 1.
  mesh.points.push_back({2, 0, 0});
  mesh.points.push_back({1, 1, 0});
  mesh.points.push_back({1, 0, 1});
  // Sends corner 0 to the shared point 1 and corners 1 to 3 to the new points, so face {1, 2, 3}
  // becomes {4, 5, 6}.
  const std::uint64_t map[4] = {1, 4, 5, 6};
  for (const Face& f : tetrahedronMesh().faces)
    mesh.faces.push_back({map[f.a], map[f.b], map[f.c]});
  return mesh;
}

Mesh edgeFanMesh(std::uint32_t count) {
  Mesh mesh;
  mesh.points = {{0, 0, 0}, {0, 0, 1}};
  const double kPi = 3.14159265358979323846;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Spaces the apexes evenly: a count of 3 gives 0, 120 and 240 degrees. Every face runs the
    // shared edge from 0 to 1, the same way.
    const double angle = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(count);
    mesh.points.push_back({std::cos(angle), std::sin(angle), 0.5});
    mesh.faces.push_back({0, 1, 2 + static_cast<std::uint64_t>(i)});
  }
  return mesh;
}

Mesh duplicateFaceMesh() {
  Mesh mesh = tetrahedronMesh();
  mesh.faces.push_back(mesh.faces[0]);
  return mesh;
}

Mesh reversedMesh(const Mesh& mesh) {
  Mesh out = mesh;
  for (Face& f : out.faces) {
    const std::uint64_t b = f.b;
    f.b = f.c;
    f.c = b;
  }
  return out;
}

Mesh translatedMesh(const Mesh& mesh, double dx, double dy, double dz) {
  Mesh out = mesh;
  for (Point3& p : out.points) {
    p.x += dx;
    p.y += dy;
    p.z += dz;
  }
  return out;
}

void appendMesh(Mesh& mesh, const Mesh& part) {
  // Taken before the insert, since the size afterwards would include the new points. With 8 points
  // present, face {0, 2, 3} of the part becomes {8, 10, 11}. `part` must not be `mesh` itself,
  // which grows while `part` is read.
  const std::uint64_t base = mesh.points.size();
  mesh.points.insert(mesh.points.end(), part.points.begin(), part.points.end());
  for (const Face& f : part.faces) mesh.faces.push_back({base + f.a, base + f.b, base + f.c});
}

}  // namespace veltis::testing
