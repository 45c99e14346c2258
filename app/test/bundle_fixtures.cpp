/*
 * Builds each test part as a list of triangles and serialises it with binaryStl. The flat-faced
 * parts other than the plain cube go through Builder, which takes corners in either winding and a
 * direction the face should look, and settles the winding itself. The plain cube and the sphere
 * come from shared shape helpers and keep the winding those give.
 */
#include "app/test/bundle_fixtures.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "mesh/types/vec3.h"
#include "testing/shapes/uv_sphere.h"
#include "testing/stl_builder.h"

namespace veltis::testing {

namespace {

// Triangles wound so that their normal points along `outward`.
struct Builder {
  // Kept in the order of the calls; cubeWithFlippedFacesStl picks its victims by position in this
  // list.
  std::vector<StlTriangle> triangles;

  void triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& outward) {
    // Only the sign of the dot product matters, so `outward` need not have unit length. Corners
    // (0,0,0), (1,0,0), (1,1,0) have their normal along +z; with outward (0,0,-1) the product is
    // -1 and the last two corners swap. A product of zero keeps the given order.
    const bool flip = dot(cross(pointSub(b, a), pointSub(c, a)), outward) < 0.0;
    triangles.push_back(StlTriangle{
        flip ? std::array<Point3, 3>{a, c, b} : std::array<Point3, 3>{a, b, c}, {0, 0, 0}});
  }
  // The corners must follow one another round the outline, since the split runs along the diagonal
  // from a to c. Each half is oriented on its own.
  void quad(const Point3& a, const Point3& b, const Point3& c, const Point3& d,
            const Point3& outward) {
    triangle(a, b, c, outward);
    triangle(a, c, d, outward);
  }
  // The faces of the box [lo, hi], facing out (or into the box with `inward`), the top left out
  // with `openTop`.
  void box(const Point3& lo, const Point3& hi, bool inward, bool openTop) {
    const double s = inward ? -1.0 : 1.0;
    // Each argument picks the low (0) or high (1) bound on its axis, so p(1, 0, 1) is (hi.x, lo.y,
    // hi.z).
    const auto p = [&](int x, int y, int z) {
      return Point3{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z};
    };
    quad(p(0, 0, 0), p(1, 0, 0), p(1, 1, 0), p(0, 1, 0), {0, 0, -s});
    if (!openTop) quad(p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1), {0, 0, s});
    quad(p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1), {0, -s, 0});
    quad(p(0, 1, 0), p(1, 1, 0), p(1, 1, 1), p(0, 1, 1), {0, s, 0});
    quad(p(0, 0, 0), p(0, 1, 0), p(0, 1, 1), p(0, 0, 1), {-s, 0, 0});
    quad(p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1), {s, 0, 0});
  }
  // The square ring at height z between the square [lo, hi]^2 and the hole [h0, h1]^2.
  void ring(double lo, double hi, double h0, double h1, double z, const Point3& outward) {
    const std::array<std::array<double, 2>, 4> outer = {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}};
    const std::array<std::array<double, 2>, 4> hole = {{{h0, h0}, {h1, h0}, {h1, h1}, {h0, h1}}};
    // Both squares list their corners in the same turning order, so edge i of the outer one faces
    // edge i of the hole, and four trapezoids close the ring without overlap.
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t j = (i + 1) % 4;
      quad({outer[i][0], outer[i][1], z}, {outer[j][0], outer[j][1], z},
           {hole[j][0], hole[j][1], z}, {hole[i][0], hole[i][1], z}, outward);
    }
  }
};

}  // namespace

std::string cubeStl(double size) { return binaryStl(cubeTriangles(size)); }

std::string hollowCubeStl(double size, double wall, bool vent) {
  Builder b;
  b.box({0, 0, 0}, {size, size, size}, false, vent);
  // The cavity's walls look into the cavity, away from the solid, which makes it count as empty
  // space.
  b.box({wall, wall, wall}, {size - wall, size - wall, size - wall}, true, vent);
  // Both boxes were left without a top; two rings replace the tops around the hole and four quads
  // line the shaft between them. For size 100 and wall 2 the hole runs from 49 to 51, and the
  // shell has 20 + 16 + 8 = 44 triangles.
  if (vent) {
    const double h0 = size / 2 - wall / 2;
    const double h1 = size / 2 + wall / 2;
    b.ring(0, size, h0, h1, size, {0, 0, 1});
    b.ring(wall, size - wall, h0, h1, size - wall, {0, 0, -1});
    const double top = size;
    const double bottom = size - wall;
    const double c = size / 2;
    const std::array<std::array<double, 2>, 4> hole = {{{h0, h0}, {h1, h0}, {h1, h1}, {h0, h1}}};
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t j = (i + 1) % 4;
      // The vector from the middle of a hole edge to the axis points into the empty shaft. For the
      // first edge the middle is (50, 49), giving (0, 1).
      const Point3 mid{(hole[i][0] + hole[j][0]) / 2, (hole[i][1] + hole[j][1]) / 2, 0};
      b.quad({hole[i][0], hole[i][1], bottom}, {hole[j][0], hole[j][1], bottom},
             {hole[j][0], hole[j][1], top}, {hole[i][0], hole[i][1], top},
             {c - mid.x, c - mid.y, 0});
    }
  }
  return binaryStl(b.triangles);
}

std::string cubeWithFlippedFacesStl(double size, std::uint32_t n, std::uint32_t every) {
  Builder b;
  // The last grid line, step * n, has to land on `size` for adjoining sides to share their edges:
  // 20 / 2 * 2 is exactly 20.
  const double step = size / n;
  // Side `axis` at `level`: the square grid over the two other axes, facing `outward`.
  const auto side = [&](int axis, double level, double outward) {
    // The other two axes follow cyclically: axis 1 gives u = 2 and v = 0.
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    const auto at = [&](std::uint32_t i, std::uint32_t j) {
      double c[3] = {0, 0, 0};
      c[axis] = level;
      c[u] = step * i;
      c[v] = step * j;
      return Point3{c[0], c[1], c[2]};
    };
    double normal[3] = {0, 0, 0};
    normal[axis] = outward;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        b.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1),
               {normal[0], normal[1], normal[2]});
      }
    }
  };
  for (int axis = 0; axis < 3; ++axis) {
    side(axis, 0.0, -1.0);
    side(axis, size, 1.0);
  }
  // Runs after all sides are oriented, so each swap turns a triangle inward. `every` must be at
  // least 1 or the loop would not advance; with 48 triangles and 3 it hits 0, 3, ... 45.
  for (std::size_t t = 0; t < b.triangles.size(); t += every) {
    std::swap(b.triangles[t].corners[1], b.triangles[t].corners[2]);
  }
  return binaryStl(b.triangles);
}

std::string interpenetratingCubesStl() {
  Builder b;
  b.box({0, 0, 0}, {10, 10, 10}, false, false);
  // The shift is smaller than the edge on every axis, leaving a shared block of 6.7 x 5.9 x 4.3
  // mm, and no two faces lie in one plane.
  b.box({3.3, 4.1, 5.7}, {13.3, 14.1, 15.7}, false, false);
  return binaryStl(b.triangles);
}

std::string saddleSheetStl(std::uint32_t n) {
  Builder b;
  const double half = n;  // the sheet spans 2 n mm
  const auto p = [&](std::uint32_t i, std::uint32_t j) {
    const double x = 2.0 * i;
    const double y = 2.0 * j;
    // The height is zero along both centre lines and greatest in size at the corners: for n = 10,
    // (0, 0) rises to 5 mm and (20, 0) sinks to -5 mm.
    return Point3{x, y, 0.05 * (x - half) * (y - half)};
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      b.quad(p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1), {0, 0, 1});
    }
  }
  return binaryStl(b.triangles);
}

std::string sphereStl(std::uint32_t longitudes, std::uint32_t latitudes) {
  const Mesh sphere = uvSphereMesh(40.0, longitudes, latitudes);
  std::vector<StlTriangle> triangles;
  triangles.reserve(sphere.faces.size());
  for (const Face& f : sphere.faces) {
    // STL has no shared points, so each face copies its three corners out of the indexed mesh.
    triangles.push_back(
        StlTriangle{{sphere.points[f.a], sphere.points[f.b], sphere.points[f.c]}, {0, 0, 0}});
  }
  return binaryStl(triangles);
}

}  // namespace veltis::testing
