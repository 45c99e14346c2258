/*
 * Builds closed solids by stacking copies of a plane outline along z, joining successive levels
 * with walls and capping the ends. pocketBlockMesh stores the block corners first and the outline
 * rings after them, then closes the top, and a through hole's bottom, with zipRing. Faces name
 * points by position, so the order in which points are appended must match the index arithmetic.
 */
#include "testing/pocket_fixtures.h"

#include <cassert>
#include <cmath>

namespace veltis::testing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Triangulates the ring between the block's top (or bottom) corners and the outline at height
// z, by merging the two rings in order of their angle about the outline's mean point.
void zipRing(Mesh& mesh, std::uint64_t outerBase, std::uint64_t innerBase, std::uint64_t innerCount,
             double cx, double cy, bool up) {
  const auto angleOf = [&](std::uint64_t point) {
    const Point3& p = mesh.points[point];
    // atan2 gives -pi to pi; shifting the negative half makes angles run from 0 to 2 pi, so a
    // point straight below the centre counts as 3/2 pi.
    double a = std::atan2(p.y - cy, p.x - cx);
    if (a < 0) a += 2 * kPi;
    return a;
  };
  const auto firstByAngle = [&](std::uint64_t base, std::uint64_t count) {
    std::uint64_t best = 0;
    for (std::uint64_t i = 1; i < count; ++i) {
      if (angleOf(base + i) < angleOf(base + best)) best = i;
    }
    return best;
  };
  // Both rings start at their smallest angle, so for a convex outline the angles then grow along
  // each ring.
  const std::uint64_t a0 = firstByAngle(innerBase, innerCount);
  const std::uint64_t b0 = firstByAngle(outerBase, 4);
  const auto inner = [&](std::uint64_t i) { return innerBase + (a0 + i) % innerCount; };
  const auto outer = [&](std::uint64_t i) { return outerBase + (b0 + i) % 4; };
  const auto unwrapped = [&](std::uint64_t point, std::uint64_t i, std::uint64_t count) {
    // After a full turn the index is back at the first point; adding 2 pi keeps the sequence
    // growing. On the outer ring this happens at i = 4.
    return angleOf(point) + (i >= count ? 2 * kPi : 0.0);
  };
  std::uint64_t ia = 0, ib = 0;
  const auto emit = [&](std::uint64_t p, std::uint64_t q, std::uint64_t r) {
    // Seen from +z, p, q, r run counter-clockwise; swapping the last two turns the face to -z.
    if (up) {
      mesh.faces.push_back({p, q, r});
    } else {
      mesh.faces.push_back({p, r, q});
    }
  };
  // Each step adds one triangle and advances the ring whose next point has the smaller angle,
  // giving innerCount + 4 faces. A ring that is used up offers 1e300, so the other finishes alone.
  while (ia < innerCount || ib < 4) {
    const double nextA = ia < innerCount ? unwrapped(inner(ia + 1), ia + 1, innerCount) : 1e300;
    const double nextB = ib < 4 ? unwrapped(outer(ib + 1), ib + 1, 4) : 1e300;
    if (nextA <= nextB) {
      emit(inner(ia), outer(ib), inner(ia + 1));
      ++ia;
    } else {
      emit(inner(ia), outer(ib), outer(ib + 1));
      ++ib;
    }
  }
}

}  // namespace

Outline rectangleOutline(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Outline circleOutline(double cx, double cy, double radius, std::uint32_t points) {
  Outline outline;
  for (std::uint32_t k = 0; k < points; ++k) {
    // k stays below `points`, so the angle never reaches a full turn and the first corner isn't
    // repeated.
    const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(points);
    outline.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return outline;
}

Outline filletCornerOutline(double radius, std::uint32_t strips, double wall) {
  const double far = 10 + radius + wall;
  const double c = 10 + radius;
  Outline outline = {{c, 10}, {far, 10}, {far, far}, {10, far}};
  for (std::uint32_t k = 0; k < strips; ++k) {
    // The arc starts at (10, c) and stops one step short of (c, 10), which already opens the list.
    // With radius 3 and wall 5, c is 13 and far is 18.
    const double a = kPi + 0.5 * kPi * static_cast<double>(k) / static_cast<double>(strips);
    outline.push_back({c + radius * std::cos(a), c + radius * std::sin(a)});
  }
  return outline;
}

Mesh pocketBlockMesh(const Outline& outline, double size, double bottomZ, double floorZ,
                     double topZ, std::uint32_t wallRows) {
  assert(wallRows >= 1 && floorZ >= bottomZ && topZ > floorZ);
  // The comparison is exact, so a through hole needs the same value for both heights.
  const bool through = floorZ == bottomZ;
  Mesh mesh;
  const double corners[4][2] = {{0, 0}, {size, 0}, {size, size}, {0, size}};
  // Block corners: bottom 0-3, top 4-7.
  for (const double z : {bottomZ, topZ}) {
    for (const auto& c : corners) mesh.points.push_back({c[0], c[1], z});
  }
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t n = (k + 1) % 4;
    mesh.faces.push_back({k, n, 4 + n});
    mesh.faces.push_back({k, 4 + n, 4 + k});
  }
  // A through hole leaves the bottom open here, and zipRing closes it around the outline later.
  if (!through) {
    mesh.faces.push_back({0, 2, 1});
    mesh.faces.push_back({0, 3, 2});
  }

  const std::uint64_t n = outline.size();
  double cx = 0, cy = 0;
  for (const auto& p : outline) {
    cx += p[0];
    cy += p[1];
  }
  // The mean lies inside a convex outline, so it serves as the centre for zipRing's angles and as
  // the tip of the floor fan. The outline must not be empty.
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  // Outline rings from the floor (row 0) to the top (row wallRows).
  const std::uint64_t ringBase = mesh.points.size();
  for (std::uint32_t r = 0; r <= wallRows; ++r) {
    // The last row takes topZ itself, so rounding can't lift it out of the plane of the block's
    // top corners.
    const double z = r == wallRows ? topZ
                                   : floorZ + (topZ - floorZ) * static_cast<double>(r) /
                                                  static_cast<double>(wallRows);
    for (const auto& p : outline) mesh.points.push_back({p[0], p[1], z});
  }
  // The remainder lets i + 1 wrap at the end of a row: with ringBase 8 and n = 4, row 1 holds
  // points 12 to 15 and i = 4 gives 12 again.
  const auto ring = [&](std::uint64_t r, std::uint64_t i) { return ringBase + r * n + i % n; };
  for (std::uint64_t r = 0; r < wallRows; ++r) {
    for (std::uint64_t i = 0; i < n; ++i) {
      // Going up before going along turns these walls into the pocket, away from the material.
      mesh.faces.push_back({ring(r, i), ring(r + 1, i), ring(r + 1, i + 1)});
      mesh.faces.push_back({ring(r, i), ring(r + 1, i + 1), ring(r, i + 1)});
    }
  }
  zipRing(mesh, 4, ring(wallRows, 0), n, cx, cy, true);
  if (through) {
    zipRing(mesh, 0, ring(0, 0), n, cx, cy, false);
  } else {
    const std::uint64_t centre = mesh.points.size();
    mesh.points.push_back({cx, cy, floorZ});
    for (std::uint64_t i = 0; i < n; ++i)
      mesh.faces.push_back({centre, ring(0, i), ring(0, i + 1)});
  }
  return mesh;
}

Mesh lStepMesh(std::uint32_t wallRows) {
  // With zero rows the height below would be 0 / 0.
  assert(wallRows >= 1);
  // Counter-clockwise from +z; the cap is a fan about the reflex corner (10, 10), index 3.
  const double outline[6][2] = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  Mesh mesh;
  for (std::uint32_t level = 0; level <= wallRows; ++level) {
    const double z = 10.0 * level / wallRows;
    for (const auto& xy : outline) mesh.points.push_back({xy[0], xy[1], z});
  }
  const auto at = [](std::uint32_t level, std::uint64_t corner) { return 6ull * level + corner; };
  // Leaves out the two outline edges that touch corner 3, which would give flat triangles. t = 1
  // takes corners 4 and 5, t = 4 takes 1 and 2.
  for (std::uint64_t t = 1; t < 5; ++t) {
    const std::uint64_t i = (3 + t) % 6;
    const std::uint64_t j = (i + 1) % 6;
    mesh.faces.push_back({at(0, 3), at(0, j), at(0, i)});                       // bottom, facing -z
    mesh.faces.push_back({at(wallRows, 3), at(wallRows, i), at(wallRows, j)});  // top, +z
  }
  for (std::uint32_t level = 0; level < wallRows; ++level) {
    for (std::uint64_t i = 0; i < 6; ++i) {
      const std::uint64_t j = (i + 1) % 6;
      // Going along the outline before going up turns these walls outward, the reverse of the
      // pocket walls.
      mesh.faces.push_back({at(level, i), at(level, j), at(level + 1, j)});
      mesh.faces.push_back({at(level, i), at(level + 1, j), at(level + 1, i)});
    }
  }
  return mesh;
}

Mesh scaledMesh(const Mesh& mesh, double factor) {
  Mesh out = mesh;
  // A positive factor keeps the winding outward; a negative one would mirror the mesh and turn it
  // inward.
  for (Point3& p : out.points) p = {p.x * factor, p.y * factor, p.z * factor};
  return out;
}

}  // namespace veltis::testing
