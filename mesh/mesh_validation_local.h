#pragma once
// Local stand-ins for the shared mesh checks (validateMeshBasic, validateMeshStrict,
// isNonDegenerateTriangle) so the repair primitives build and test on their own. Same names,
// arguments and messages as the shared checks; once those are in the tree this header goes and
// its users include "mesh/mesh_validation.h" instead.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/extended.h"
#include "mesh/mesh_check.h"
#include "mesh/mesh_types.h"

namespace veltis::validation_stand_in {

// True when the cross product of (b - a) and (c - a), taken in extended precision, is not the
// zero vector and its squared length is finite. NaN gives false.
inline bool isNonDegenerateTriangle(const Point3& a, const Point3& b, const Point3& c) {
  const Extended ux = Extended(b.x) - Extended(a.x);
  const Extended uy = Extended(b.y) - Extended(a.y);
  const Extended uz = Extended(b.z) - Extended(a.z);
  const Extended vx = Extended(c.x) - Extended(a.x);
  const Extended vy = Extended(c.y) - Extended(a.y);
  const Extended vz = Extended(c.z) - Extended(a.z);
  const Extended nx = uy * vz - uz * vy;
  const Extended ny = uz * vx - ux * vz;
  const Extended nz = ux * vy - uy * vx;
  const Extended s = nx * nx + ny * ny + nz * nz;
  return s > 0 && s <= std::numeric_limits<Extended>::max();
}

inline MeshCheckResult failCheck(const char* message) {
  return MeshCheckResult{false, message, {}};
}

inline MeshCheckResult validateMeshBasic(const Mesh& mesh) {
  if (mesh.points.empty() || mesh.faces.empty()) return failCheck("empty mesh");
  if (mesh.points.size() > 3000000 || mesh.faces.size() > 1000000) {
    return failCheck("mesh size limit exceeded");
  }
  for (const Point3& p : mesh.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return failCheck("non-finite mesh point");
    }
  }
  const std::uint64_t count = mesh.points.size();
  for (const Face& f : mesh.faces) {
    if (f.a >= count || f.b >= count || f.c >= count)
      return failCheck("mesh face index out of range");
  }
  return {};
}

inline MeshCheckResult validateMeshStrict(const Mesh& mesh) {
  MeshCheckResult basic = validateMeshBasic(mesh);
  if (!basic.ok) return basic;
  // The first face whose sorted triple was seen before: the second face of the earliest-closing
  // group of equal triples.
  struct Record {
    std::array<std::uint64_t, 3> key;
    std::uint64_t face;
  };
  std::vector<Record> records(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    std::array<std::uint64_t, 3> key{f.a, f.b, f.c};
    std::sort(key.begin(), key.end());
    records[i] = Record{key, i};
  }
  std::sort(records.begin(), records.end(), [](const Record& l, const Record& r) {
    return l.key != r.key ? l.key < r.key : l.face < r.face;
  });
  std::uint64_t firstRepeat = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 1; i < records.size(); ++i) {
    const bool secondOfGroup =
        records[i].key == records[i - 1].key && (i < 2 || records[i - 2].key != records[i].key);
    if (secondOfGroup) {
      firstRepeat = std::min(firstRepeat, records[i].face);
    }
  }
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    if (f.a == f.b || f.b == f.c || f.a == f.c) return failCheck("mesh face has duplicate index");
    if (i == firstRepeat) return failCheck("duplicate mesh face");
    if (!isNonDegenerateTriangle(mesh.points[f.a], mesh.points[f.b], mesh.points[f.c])) {
      return failCheck("degenerate mesh face");
    }
  }
  return {};
}

}  // namespace veltis::validation_stand_in
