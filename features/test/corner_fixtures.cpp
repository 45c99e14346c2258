/*
 * Builds small open meshes with known corner and knife edges, and wraps the real face table and
 * ray hierarchy for use in tests. The order of the three indices in a face sets its normal, so the
 * builders wind their triangles to make the two faces at an edge look the intended ways.
 */
#include "features/test/corner_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "topology/triangle_bvh.h"

namespace veltis::testing {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Mesh cornerStripMesh(const std::vector<double>& zs, double width) {
  Mesh mesh;
  for (const double z : zs) mesh.points.push_back({0, 0, z});
  for (std::size_t i = 0; i + 1 < zs.size(); ++i) {
    const double mid = 0.5 * (zs[i] + zs[i + 1]);
    const std::uint64_t onX = mesh.points.size();
    mesh.points.push_back({0, width, mid});     // on the wall x = 0
    mesh.points.push_back({width, 0, mid});     // on the wall y = 0
    // With rising zs and a segment of height h, (0, width, h/2) x (0, 0, h) = (width * h, 0, 0),
    // hence +x. Falling zs would turn both normals round.
    mesh.faces.push_back({i, onX, i + 1});      // normal +x
    mesh.faces.push_back({i, i + 1, onX + 1});  // normal +y
  }
  return mesh;
}

Mesh knifeStripMesh(double degrees, double length, std::uint32_t edges) {
  const double a = degrees * kPi / 180.0;
  const double width = 3.0;
  Mesh mesh;
  for (std::uint32_t i = 0; i <= edges; ++i) {
    mesh.points.push_back({length * i / edges, 0, 0});
  }
  for (std::uint64_t i = 0; i < edges; ++i) {
    const double mid = length * (static_cast<double>(i) + 0.5) / edges;
    const std::uint64_t flat = mesh.points.size();
    mesh.points.push_back({mid, width, 0});
    mesh.points.push_back({mid, width * std::cos(a), width * std::sin(a)});
    mesh.faces.push_back({i, flat, i + 1});      // normal -z
    mesh.faces.push_back({i, i + 1, flat + 1});  // normal (0, -sin a, cos a)
  }
  return mesh;
}

Mesh rotatedAboutX(const Mesh& mesh, double degrees) {
  const double a = degrees * kPi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  Mesh out = mesh;
  for (Point3& p : out.points) {
    // Both old values go into both results, so they are copied before p.y is overwritten.
    const double y = p.y;
    const double z = p.z;
    p.y = c * y - s * z;
    p.z = s * y + c * z;
  }
  return out;
}

FaceGeometryTable faceTableOf(const Mesh& mesh) {
  FaceGeometryTable table;
  StageOutcome outcome;
  (void)buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  return table;
}

RayEscapeTest bvhEscapeTest(const Mesh& mesh) {
  struct Held {
    Mesh mesh;
    TriangleBvh bvh;
  };
  // The returned ray test shares ownership of this copy and so does not depend on the lifetime of
  // `mesh`. The mesh is copied in before the build so that the hierarchy is built from the held
  // arrays.
  auto held = std::make_shared<Held>();
  held->mesh = mesh;
  held->bvh.build(held->mesh.points, held->mesh.faces);
  return [held](const std::array<double, 3>& origin, const std::array<double, 3>& direction) {
    // A negative result is read as no hit.
    return held->bvh.raycastFirst(origin, direction, kNoHitFace, 0.0) < 0.0;
  };
}

}  // namespace veltis::testing
