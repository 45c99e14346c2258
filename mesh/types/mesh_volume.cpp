#include "mesh/types/extended.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

namespace {

struct ExtendedVector {
  Extended x;
  Extended y;
  Extended z;
};

ExtendedVector difference(const Point3& a, const Point3& b) {
  return {static_cast<Extended>(a.x) - static_cast<Extended>(b.x),
          static_cast<Extended>(a.y) - static_cast<Extended>(b.y),
          static_cast<Extended>(a.z) - static_cast<Extended>(b.z)};
}

ExtendedVector cross(const ExtendedVector& a, const ExtendedVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Extended dot(const ExtendedVector& a, const ExtendedVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// The plain sum of p0 . (p1 x p2) about the origin cancels terms of the size |p|^3 and loses
// the sign of a millimetre part a kilometre out. Per face, p0 . (p1 x p2) equals
// (p0 - R) . ((p1 - R) x (p2 - R)) + R . ((p1 - p0) x (p2 - p0)) for any R; with R on the mesh
// both terms stay of the size of the part (the second cancels over a closed surface), so the
// value is the same in exact arithmetic for open and closed meshes alike.
double Mesh::signedVolume() const {
  const std::size_t pointCount = points.size();
  bool haveReference = false;
  Point3 reference;
  Extended sum = 0.0L;
  Extended compensation = 0.0L;
  for (const Face& face : faces) {
    if (face.a >= pointCount || face.b >= pointCount || face.c >= pointCount) continue;
    const Point3& p0 = points[face.a];
    const Point3& p1 = points[face.b];
    const Point3& p2 = points[face.c];
    if (!haveReference) {
      reference = p0;
      haveReference = true;
    }
    const ExtendedVector r = {static_cast<Extended>(reference.x),
                              static_cast<Extended>(reference.y),
                              static_cast<Extended>(reference.z)};
    const Extended local =
        dot(difference(p0, reference), cross(difference(p1, reference), difference(p2, reference)));
    const Extended offset = dot(r, cross(difference(p1, p0), difference(p2, p0)));
    const Extended term = local + offset;
    const Extended y = term - compensation;
    const Extended t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
  }
  return static_cast<double>(sum / 6.0L);
}

}  // namespace veltis
