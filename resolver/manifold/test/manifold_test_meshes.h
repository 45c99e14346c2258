/*
 * Builds small indexed triangle meshes, converts them to Manifold's MeshGL64 record and checks the
 * solids that come back. A mesh from cube() or torus() can pass through unweld(), which opens its
 * edges, then through toRecord(); expectValidSolid() compares the resulting input and output
 * records. The builders number points in the order they are appended, so their face indices depend
 * on that order.
 */
#pragma once
// Mesh builders and output checks shared by the Manifold layer's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "resolver/manifold/manifold.h"

namespace veltis {
namespace manifold_test {

// Points as x, y, z triples; faces as index triples.
struct TestMesh {
  std::vector<double> points;
  std::vector<std::uint64_t> faces;

  // The division comes after the insert, so the result is the new point's own index: 3 / 3 - 1 = 0
  // for the first.
  std::uint64_t addPoint(double x, double y, double z) {
    points.insert(points.end(), {x, y, z});
    return points.size() / 3 - 1;
  }
  void addFace(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    faces.insert(faces.end(), {a, b, c});
  }
  std::size_t pointCount() const { return points.size() / 3; }
  std::size_t faceCount() const { return faces.size() / 3; }
};

// The unit cube's faces on corners numbered x + 2y + 4z, outward.
inline const std::array<std::array<std::uint64_t, 3>, 12>& cubeFaces() {
  // Counterclockwise seen from outside: 0, 2, 1 lies on z = 0 and its normal points to -z.
  // signedVolume() is therefore positive for a cube.
  static const std::array<std::array<std::uint64_t, 3>, 12> faces = {{{0, 2, 1},
                                                                      {1, 2, 3},
                                                                      {4, 5, 6},
                                                                      {5, 7, 6},
                                                                      {0, 1, 4},
                                                                      {1, 5, 4},
                                                                      {2, 6, 3},
                                                                      {3, 6, 7},
                                                                      {0, 4, 2},
                                                                      {2, 4, 6},
                                                                      {1, 3, 5},
                                                                      {3, 7, 5}}};
  return faces;
}

// Appends a cube of the given edge at (x0, y0, z0) on 8 new points; returns its first index.
inline std::uint64_t addCube(TestMesh& m, double x0, double y0, double z0, double size) {
  // Must be read before the loop appends anything; it shifts the cube's local corner numbers past
  // the points already in the mesh.
  const std::uint64_t first = m.pointCount();
  for (int i = 0; i < 8; ++i) {
    // The bits of i select the corner, matching cubeFaces(): i = 5 (binary 101) gives x0 + size,
    // y0, z0 + size.
    m.addPoint(x0 + size * (i & 1), y0 + size * ((i >> 1) & 1), z0 + size * ((i >> 2) & 1));
  }
  for (const auto& f : cubeFaces()) m.addFace(first + f[0], first + f[1], first + f[2]);
  return first;
}

inline TestMesh cube(double size = 10.0) {
  TestMesh m;
  addCube(m, 0.0, 0.0, 0.0, size);
  return m;
}

// Every face on three points of its own, in face order.
inline TestMesh unweld(const TestMesh& in) {
  // Coordinates are copied exactly, so points that were shared stay bitwise equal and can be
  // merged again. A cube's 8 points become 12 * 3 = 36.
  TestMesh out;
  for (std::uint64_t v : in.faces) {
    const double* p = &in.points[3 * v];
    out.addPoint(p[0], p[1], p[2]);
  }
  for (std::uint64_t f = 0; f < in.faceCount(); ++f) out.addFace(3 * f, 3 * f + 1, 3 * f + 2);
  return out;
}

// The merge vectors stay empty, so connectivity comes from triVerts alone and an unwelded mesh
// arrives with open edges. Three properties per vertex means positions only.
inline MeshGL64 toRecord(const TestMesh& m) {
  MeshGL64 r;
  r.numProp = 3;
  r.vertProperties = m.points;
  r.triVerts.assign(m.faces.begin(), m.faces.end());
  r.tolerance = 0.0;
  return r;
}

// A closed torus (radii 40 and 10 mm) of 2 x around x along faces, welded.
inline TestMesh torus(std::uint64_t around, std::uint64_t along) {
  TestMesh m;
  const double pi = 3.14159265358979323846;
  for (std::uint64_t i = 0; i < around; ++i) {
    const double u = 2.0 * pi * static_cast<double>(i) / static_cast<double>(around);
    for (std::uint64_t j = 0; j < along; ++j) {
      const double v = 2.0 * pi * static_cast<double>(j) / static_cast<double>(along);
      const double ring = 40.0 + 10.0 * std::cos(v);
      m.addPoint(ring * std::cos(u), ring * std::sin(u), 10.0 * std::sin(v));
    }
  }
  for (std::uint64_t i = 0; i < around; ++i) {
    // Wrapping both indices closes the surface without duplicate seam points: with along = 8, j =
    // 7 joins back to 0. Both counts must be at least 3, since with 2 the same directed edge would
    // occur twice.
    const std::uint64_t i1 = (i + 1) % around;
    for (std::uint64_t j = 0; j < along; ++j) {
      const std::uint64_t j1 = (j + 1) % along;
      const std::uint64_t p00 = i * along + j, p10 = i1 * along + j;
      const std::uint64_t p11 = i1 * along + j1, p01 = i * along + j1;
      // Both triangles use the diagonal p00-p11, in opposite directions, and wind outward.
      m.addFace(p00, p10, p11);
      m.addFace(p00, p11, p01);
    }
  }
  return m;
}

// Sums a · (b × c) over the faces, six times the signed volume of each tetrahedron with the
// origin. For a closed mesh the origin's position cancels out; outward faces give a positive
// result, 1000 for the default cube().
inline double signedVolume(const MeshGL64& r) {
  const std::size_t np = static_cast<std::size_t>(r.numProp);
  double sum = 0.0;
  for (std::size_t f = 0; f + 2 < r.triVerts.size(); f += 3) {
    const double* a = &r.vertProperties[np * static_cast<std::size_t>(r.triVerts[f])];
    const double* b = &r.vertProperties[np * static_cast<std::size_t>(r.triVerts[f + 1])];
    const double* c = &r.vertProperties[np * static_cast<std::size_t>(r.triVerts[f + 2])];
    sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return sum / 6.0;
}

// Manifold's NoError is 0.
inline int statusOf(const Manifold& m) { return static_cast<int>(m.Status()); }

// The output of a successful construction: positions only, every index in range, every
// coordinate triple bit-for-bit one of the input's, and a closed 2-manifold (each directed edge
// once, its reverse once, no face repeating a point).
inline void expectValidSolid(const MeshGL64& in, const MeshGL64& out) {
  // The checks below step through the arrays in threes, so a failed assertion has to leave here.
  // It leaves only this function; the calling test goes on.
  ASSERT_EQ(out.numProp, 3u);
  ASSERT_EQ(out.vertProperties.size() % 3, 0u);
  ASSERT_EQ(out.triVerts.size() % 3, 0u);
  const std::size_t points = out.vertProperties.size() / 3;
  using Key = std::array<std::uint64_t, 3>;
  // Compares bit patterns instead of values: a change in the last bit is caught, and 0.0 and -0.0
  // count as different.
  auto bits = [](const double* p) {
    Key k;
    for (int i = 0; i < 3; ++i) std::memcpy(&k[static_cast<std::size_t>(i)], &p[i], 8);
    return k;
  };
  std::vector<Key> inputs;
  // The input may carry extra properties after the position, so it is stepped by its own numProp,
  // which must not be 0.
  const std::size_t np = static_cast<std::size_t>(in.numProp);
  for (std::size_t v = 0; v < in.vertProperties.size() / np; ++v) {
    inputs.push_back(bits(&in.vertProperties[np * v]));
  }
  std::sort(inputs.begin(), inputs.end());
  for (std::size_t v = 0; v < points; ++v) {
    EXPECT_TRUE(std::binary_search(inputs.begin(), inputs.end(), bits(&out.vertProperties[3 * v])))
        << "output point " << v << " is not an input point";
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (std::size_t f = 0; f < out.triVerts.size(); f += 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint64_t a = out.triVerts[f + i];
      const std::uint64_t b = out.triVerts[f + (i + 1) % 3];
      // Checking a is enough: b becomes a on another turn of the inner loop, so all three indices
      // are covered.
      ASSERT_LT(a, points);
      EXPECT_NE(a, b) << "face " << f / 3 << " repeats a point";
      edges.emplace_back(a, b);
    }
  }
  std::sort(edges.begin(), edges.end());
  // Sorting puts equal pairs side by side. A repeat means two faces run along an edge in the same
  // direction.
  EXPECT_TRUE(std::adjacent_find(edges.begin(), edges.end()) == edges.end())
      << "a directed edge occurs twice";
  for (const auto& e : edges) {
    // Together with the uniqueness check, finding the reverse proves that exactly two faces meet
    // at the edge, with opposite directions.
    EXPECT_TRUE(std::binary_search(edges.begin(), edges.end(), std::make_pair(e.second, e.first)))
        << "open edge " << e.first << "-" << e.second;
  }
}

}  // namespace manifold_test
}  // namespace veltis
