#pragma once
// Whether two triangles of a mesh intersect, with a third answer for contacts that floating point
// cannot settle. Coordinates, edge vectors and cross products are doubles; every dot product,
// squared length, determinant, 2-D orientation and tolerance is taken in `Extended`; for integer
// corners within a few thousand millimetres of each other (up to millions from the origin) every
// verdict is exact.
//
// Verdicts: 0 the closed triangles are disjoint, 1 they intersect, 2 ambiguous (touching, or too
// close to call). A corner with a non-finite coordinate, or one of magnitude above 2^250 (where a
// double cross product of cross products could overflow), gives 2 from the entry points
// `intersectTriangles` and `Mesh::intersectTrianglesSharingVertices`.
//
// `Mesh::intersectTrianglesSharingVertices` (declared on `Mesh`) is defined here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/types/extended.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

constexpr int kTrianglesDisjoint = 0;
constexpr int kTrianglesIntersect = 1;
constexpr int kTrianglesAmbiguous = 2;

// A corner projected to 2-D by dropping one coordinate.
struct ProjectedPoint {
  Extended x = 0.0L;
  Extended y = 0.0L;
};

struct ProjectedTriangle {
  std::array<ProjectedPoint, 3> corners;
};

// Two coplanar triangles in 2-D, each in its corner order.
struct ProjectedTriangles {
  ProjectedTriangle first;
  ProjectedTriangle second;
};

// The vertex indices two faces have in common: for each corner of the first face in order, one
// entry per corner of the second face with the same index, then sorted ascending. At most nine.
struct SharedVertices {
  std::array<std::uint32_t, 9> indices{};
  std::size_t count = 0;
};

// True when B lies in A's plane: the normals are parallel within 1e-14 relative and every
// |nA . (b_k - a0)| is at most 1e-14 x |nA| x max(1, the largest |b_k - a0|), i.e. each corner of
// B is off A's plane by at most 1e-14 mm, or 1e-14 relative to the farthest corner beyond 1 mm.
bool trianglesCoplanar(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2);
// The same answer; `byNormals` is true when the normals were found not parallel, the one part of
// the test that does not depend on which triangle is A.
bool trianglesCoplanar(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2, bool& byNormals);

// The same answer always computed in extended precision: the reference of the double filter that
// settles most pairs in front of it.
bool trianglesCoplanarExtended(const Point3& a0, const Point3& a1, const Point3& a2,
                               const Point3& b0, const Point3& b1, const Point3& b2);

// Drops the coordinate in which A's normal is largest (ties to the earlier axis) and keeps the
// other two in x, y, z order.
ProjectedTriangles projectCoplanarTriangles(const Point3& a0, const Point3& a1, const Point3& a2,
                                            const Point3& b0, const Point3& b1, const Point3& b2);

// +1 strictly inside (either winding), 0 on the boundary, -1 outside; orientations within
// `epsilon` of 0 count as on an edge line.
int classifyPointInTriangle(const ProjectedPoint& point, const ProjectedTriangle& triangle,
                            Extended epsilon);

// True when each segment's ends lie strictly on opposite sides of the other's line (dead zone
// `epsilon`).
bool segmentsCrossStrictly(const ProjectedPoint& p0, const ProjectedPoint& p1,
                           const ProjectedPoint& q0, const ProjectedPoint& q1, Extended epsilon);

// The closed segment p..q against the closed triangle t0, t1, t2; a verdict. Settled in double
// where that is certain to give the extended evaluation's verdict, else by that evaluation.
int intersectSegmentTriangle(const Point3& p, const Point3& q, const Point3& t0, const Point3& t1,
                             const Point3& t2);

// The same verdict always computed in extended precision: the reference of the double filter.
int intersectSegmentTriangleExtended(const Point3& p, const Point3& q, const Point3& t0,
                                     const Point3& t1, const Point3& t2);

// The three edges of A against B: the first 1 wins, otherwise 2 when any edge gave 2.
int intersectTriangleEdges(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                           const Point3& b1, const Point3& b2);

// The edge of `face` between its two corners other than `sharedVertex`, against t0, t1, t2.
// A face that does not hold `sharedVertex` exactly once, or an index outside `points`, gives 2.
int intersectOppositeEdge(const std::vector<Point3>& points, const Face& face,
                          std::uint64_t sharedVertex, const Point3& t0, const Point3& t1,
                          const Point3& t2);

// The verdict for two triangles given by their corners alone.
int intersectTriangles(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2);

SharedVertices sharedVertices(const Face& faceA, const Face& faceB);

}  // namespace veltis
