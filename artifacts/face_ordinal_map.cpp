/*
 * Relates display faces to metric faces and carries per-face values across that relation. A map is
 * built only as the identity, when both face lists match position by position, and it records the
 * identities of the two meshes it was made for. Validation accepts any permutation but rejects a
 * map whose recorded identities differ from the current ones. The gather functions then index with
 * the ordinals directly, so validation has to run before them.
 */
#include "artifacts/face_ordinal_map.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <stdexcept>

#include "artifacts/artifact_document.h"
#include "artifacts/triangle_mesh_artifact.h"
#include "mesh/mesh_model.h"

namespace veltis {

namespace {

// Sorting makes the comparison independent of rotation and winding: corners (5, 2, 9) and (9, 2,
// 5) both become (2, 5, 9).
std::array<std::uint64_t, 3> sortedCorners(const Face& f) {
  std::array<std::uint64_t, 3> v = {f.a, f.b, f.c};
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// Faces are compared index by index, so the same triangles listed in another order do not count as
// the same list. Two empty lists do.
bool sameFaceList(const std::vector<Face>& a, const std::vector<Face>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (sortedCorners(a[i]) != sortedCorners(b[i])) return false;
  }
  return true;
}

bool buildSameFaceOrdinalMap(const std::vector<Face>& acceptedFaces,
                             const MeshIdentity& acceptedIdentity,
                             const std::vector<Face>& metricFaces,
                             const MeshIdentity& metricIdentity, FaceOrdinalMap& map,
                             std::string& error) {
  // Both conditions are tested before the first write to the map, which is why a failed call
  // leaves it as it was.
  if (acceptedIdentity.serial == 0 || metricIdentity.serial == 0 ||
      !sameFaceList(acceptedFaces, metricFaces)) {
    error = "accepted-to-metric ordinal mapping is unavailable";
    return false;
  }
  map.displayIdentity = acceptedIdentity;
  map.metricIdentity = metricIdentity;
  map.ordinals.resize(acceptedFaces.size());
  for (std::size_t i = 0; i < acceptedFaces.size(); ++i) {
    map.ordinals[i] = static_cast<std::int64_t>(i);
  }
  return true;
}

void validateFaceOrdinalMap(const Mesh& display, const Mesh& metric,
                            const MeshIdentity& displayIdentity, const MeshIdentity& metricIdentity,
                            const FaceOrdinalMap& map) {
  checkArtifactMesh(display);
  checkArtifactMesh(metric);
  const std::size_t n = display.faces.size();
  if (metric.faces.size() != n || map.ordinals.size() != n) {
    throw std::runtime_error(
        "artifact face ordinal count does not match display and metric meshes");
  }
  if (displayIdentity.serial == 0 || metricIdentity.serial == 0 ||
      displayIdentity != map.displayIdentity || metricIdentity != map.metricIdentity) {
    throw std::runtime_error("artifact face ordinal map has stale mesh identity");
  }
  // One pass with one bit per face; a negative entry is huge as an unsigned number.
  std::vector<std::uint64_t> seen((n + 63) / 64, 0);
  // The count check above leaves exactly n entries; if each is below n and none repeats, every
  // metric face is used once. Ordinal 70, for instance, is bit 6 of word 1, and meeting it again
  // finds the bit set.
  for (const std::int64_t entry : map.ordinals) {
    // An entry of -1 becomes the largest 64-bit value, so the single range test below covers both
    // ends.
    const std::uint64_t ordinal = static_cast<std::uint64_t>(entry);
    if (ordinal >= n) throw std::runtime_error("artifact face ordinal map is not a permutation");
    const std::uint64_t bit = std::uint64_t{1} << (ordinal % 64);
    std::uint64_t& word = seen[static_cast<std::size_t>(ordinal / 64)];
    if ((word & bit) != 0)
      throw std::runtime_error("artifact face ordinal map is not a permutation");
    word |= bit;
  }
}

std::vector<float> gatherDisplayFaceScalars(const std::vector<double>& metricValues,
                                            const FaceOrdinalMap& map) {
  assert(metricValues.size() == map.ordinals.size());
  std::vector<float> out;
  out.reserve(map.ordinals.size());
  for (const std::int64_t ordinal : map.ordinals) {
    const double v = metricValues[static_cast<std::size_t>(ordinal)];
    // The comparison is exact, and 0.0 also matches negative zero. A value such as -0.5 is not a
    // marker and goes through the float32 check.
    if (v == 0.0 || v == -1.0) {
      out.push_back(std::numeric_limits<float>::quiet_NaN());
    } else {
      out.push_back(checkFloat32(v));
    }
  }
  return out;
}

std::vector<std::uint32_t> gatherDisplayFaceIds(const std::vector<std::uint32_t>& metricValues,
                                                const FaceOrdinalMap& map) {
  assert(metricValues.size() == map.ordinals.size());
  std::vector<std::uint32_t> out;
  out.reserve(map.ordinals.size());
  for (const std::int64_t ordinal : map.ordinals) {
    // Ids are copied as they are; unlike the scalars, no value is treated as missing. With
    // ordinals (2, 0, 1), values (7, 8, 9) come out as (9, 7, 8).
    out.push_back(metricValues[static_cast<std::size_t>(ordinal)]);
  }
  return out;
}

// A member of the mesh model defined here, beside the map it builds, so that the mesh library
// does not link the artifact writers.
bool MeshModel::buildAcceptedToMetricOrdinalMap(FaceOrdinalMap& map, std::string& error) const {
  // The accepted mesh takes the display side of the map and the metric mesh the metric side;
  // swapping them would make validation see mismatched identities.
  return buildSameFaceOrdinalMap(accepted.faces, acceptedIdentity, metric.faces, metricIdentity,
                                 map, error);
}

}  // namespace veltis
