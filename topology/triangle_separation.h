#pragma once
// Two cheap, conservative tests that guard the triangle-pair kernel: a separating-axis proof of
// disjointness, and the recognition of triangles too thin to have a usable plane. Vectors are
// doubles; projections, squared lengths and tolerances are taken in `Extended`.

#include "mesh/types/mesh_types.h"

namespace veltis {

// True only when one of seventeen axes (the two normals, the nine edge-pair crosses, the six
// in-plane edge normals, in that order) separates the triangles by more than the tolerance; false
// means only that disjointness was not proven (always false for non-finite corners).
bool trianglesSeparated(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                        const Point3& b1, const Point3& b2);

// The test on one axis: the projections of A and B on `axis` are apart by more than
// max(1e-14 x max(the largest |projection|, |axis| x the largest |coordinate|), 2^-16382). An axis
// with |axis|^2 <= 2^-16382, or a non-finite axis, never separates.
bool separatedAlongAxis(const Point3& axis, const Point3& a0, const Point3& a1, const Point3& a2,
                        const Point3& b0, const Point3& b1, const Point3& b2);

// The same answer always computed in extended precision: the reference of the double filter that
// settles most axes in front of it.
bool separatedAlongAxisExtended(const Point3& axis, const Point3& a0, const Point3& a1,
                                const Point3& a2, const Point3& b0, const Point3& b1,
                                const Point3& b2);

// True when twice the area is at most 1e-14 times the squared longest edge, or every edge has
// zero length.
bool isDegenerateTriangle(const Point3& p0, const Point3& p1, const Point3& p2);

}  // namespace veltis
