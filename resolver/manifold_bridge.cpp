#include "resolver/manifold_bridge.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "resolver/manifold/manifold.h"

namespace veltis {

namespace {

constexpr std::size_t kMaxMergePoints = 3000000;
constexpr std::size_t kMaxMergeFaces = 1000000;

bool fail(std::string* note, const char* text) {
  if (note != nullptr) *note = text;
  return false;
}

}  // namespace

bool runManifoldMerge(std::vector<Point3>& points, std::vector<CompactFace>& faces,
                      std::uint64_t* parts, std::string* note) {
  if (parts != nullptr) *parts = 0;
  if (points.empty() || faces.empty()) return fail(note, "빈 입력");
  if (faces.size() > kMaxMergeFaces || points.size() > kMaxMergePoints) {
    return fail(note, "입력 상한 초과");
  }
  for (const Point3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return fail(note, "유한하지 않은 좌표");
    }
  }
  const std::size_t pointCount = points.size();
  for (const CompactFace& f : faces) {
    if (f.a >= pointCount || f.b >= pointCount || f.c >= pointCount) {
      return fail(note, "잘못된 정점 번호");
    }
  }

  MeshGL64 input;
  input.numProp = 3;
  input.vertProperties.reserve(3 * pointCount);
  for (const Point3& p : points) {
    input.vertProperties.push_back(p.x);
    input.vertProperties.push_back(p.y);
    input.vertProperties.push_back(p.z);
  }
  input.triVerts.reserve(3 * faces.size());
  for (const CompactFace& f : faces) {
    input.triVerts.push_back(f.a);
    input.triVerts.push_back(f.b);
    input.triVerts.push_back(f.c);
  }
  input.tolerance = 0.0;
  // Whether anything was joined does not matter: the construction below judges the result.
  static_cast<void>(input.Merge());

  const Manifold solid(input);
  const int status = static_cast<int>(solid.Status());
  if (status != 0) {
    if (note != nullptr) *note = "Manifold 오류 " + std::to_string(status);
    return false;
  }

  const MeshGL64 output = solid.GetMeshGL64(-1);
  if (output.triVerts.size() < 3 || output.numProp < 3) return fail(note, "빈 출력");
  const std::uint64_t outputPoints = output.vertProperties.size() / output.numProp;
  const std::size_t outputFaces = output.triVerts.size() / 3;
  for (std::size_t i = 0; i < 3 * outputFaces; ++i) {
    if (output.triVerts[i] >= outputPoints) return fail(note, "출력 번호 초과");
  }
  for (const double value : output.vertProperties) {
    if (!std::isfinite(value)) return fail(note, "출력 좌표 비유한");
  }
  if (parts != nullptr) *parts = static_cast<std::uint64_t>(solid.Decompose().size());

  std::vector<Point3> mergedPoints;
  mergedPoints.reserve(static_cast<std::size_t>(outputPoints));
  const std::size_t stride = static_cast<std::size_t>(output.numProp);
  for (std::size_t i = 0; i < static_cast<std::size_t>(outputPoints); ++i) {
    const double* p = output.vertProperties.data() + stride * i;
    mergedPoints.push_back(Point3{p[0], p[1], p[2]});
  }
  std::vector<CompactFace> mergedFaces;
  mergedFaces.reserve(outputFaces);
  constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t t = 0; t < outputFaces; ++t) {
    const std::uint64_t* v = output.triVerts.data() + 3 * t;
    if (v[0] > kMaxIndex || v[1] > kMaxIndex || v[2] > kMaxIndex) {
      if (parts != nullptr) *parts = 0;
      return fail(note, "출력 번호 초과");
    }
    mergedFaces.push_back(CompactFace{static_cast<std::uint32_t>(v[0]),
                                      static_cast<std::uint32_t>(v[1]),
                                      static_cast<std::uint32_t>(v[2])});
  }
  points.swap(mergedPoints);
  faces.swap(mergedFaces);
  return true;
}

bool mergeThroughManifold(RungStepContext& context, const char* stepWord) {
  std::uint64_t parts = 0;
  std::string note;
  if (runManifoldMerge(context.mesh.points, context.mesh.faces, &parts, &note)) {
    context.statistics.mergeParts = parts;
    return true;
  }
  context.report.skipped.push_back(std::string(context.rung.name) + ":" + stepWord + " " + note);
  return false;
}

}  // namespace veltis
