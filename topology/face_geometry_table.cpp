#include "topology/face_geometry_table.h"

#include <cmath>

namespace veltis {

const StageOutcome& buildFaceGeometryTable(StageOutcome& outcome, const std::vector<Point3>& points,
                                           const std::vector<Face>& faces,
                                           FaceGeometryTable& table) {
  outcome = StageOutcome{};
  // Each entry is written once, in order, rather than zeroed first and then filled: on a large
  // mesh the table is tens of megabytes.
  table.clear();
  table.reserve(faces.size());
  const std::size_t pointCount = points.size();
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const Face& face = faces[f];
    if (face.a >= pointCount || face.b >= pointCount || face.c >= pointCount) {
      table.resize(faces.size());  // this entry and the rest zeroed
      outcome = {false, "face references out-of-range vertex index"};
      return outcome;
    }
    const Point3& p0 = points[face.a];
    const Point3& p1 = points[face.b];
    const Point3& p2 = points[face.c];
    const double e1x = p1.x - p0.x;
    const double e1y = p1.y - p0.y;
    const double e1z = p1.z - p0.z;
    const double e2x = p2.x - p0.x;
    const double e2y = p2.y - p0.y;
    const double e2z = p2.z - p0.z;
    const double nx = e1y * e2z - e1z * e2y;
    const double ny = e1z * e2x - e1x * e2z;
    const double nz = e1x * e2y - e1y * e2x;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    FaceGeometry& g = table.emplace_back();
    g.area = len * 0.5;
    if (len > 0.0) {
      const double r = 1.0 / len;
      g.unitNormal = {nx * r, ny * r, nz * r};
    }
    // A product by the constant, not a division by 3: the figures are compared bit for bit.
    g.centroid = {((p0.x + p1.x) + p2.x) * 0.3333333333333333,
                  ((p0.y + p1.y) + p2.y) * 0.3333333333333333,
                  ((p0.z + p1.z) + p2.z) * 0.3333333333333333};
  }
  return outcome;
}

}  // namespace veltis
