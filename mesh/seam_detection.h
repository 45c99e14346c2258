#pragma once
// The seam of a sliver face: its third vertex lies strictly inside its longest edge, so its two
// short edges and its long edge run along one line.

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh/types/extended.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// An undirected edge of a Mesh, always built by ordering its two vertex indices.
struct VertexPair {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  static VertexPair of(std::uint64_t u, std::uint64_t v) {
    return u < v ? VertexPair{u, v} : VertexPair{v, u};
  }
  friend bool operator==(const VertexPair& l, const VertexPair& r) {
    return l.low == r.low && l.high == r.high;
  }
  friend bool operator!=(const VertexPair& l, const VertexPair& r) { return !(l == r); }
};

// |p - q|^2 in extended precision, summed x, y, z.
Extended squaredDistance(const Point3& p, const Point3& q);

// (m - a) . (m - b) in extended precision, negative when m projects strictly inside the segment
// a-b.
Extended projectionDot(const Point3& m, const Point3& a, const Point3& b);

// a and b end the face's strictly longest edge; m, the third vertex, lies between them.
struct DegenerateSeam {
  std::uint64_t a = 0;
  std::uint64_t m = 0;
  std::uint64_t b = 0;
};

// The seam of `face`, or none: none for a face that repeats an index, whose longest edge is not
// unique, or whose third vertex does not project strictly inside the longest edge. Lengths and
// the projection are taken in extended precision. Looks at no area: callers decide which faces
// are slivers. Expects the face's indices below points.size().
std::optional<DegenerateSeam> findDegenerateSeam(const std::vector<Point3>& points,
                                                 const Face& face);

}  // namespace veltis
