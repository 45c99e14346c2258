#include "topology/mesh_topology.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh/types/disjoint_sets.h"
#include "mesh/types/extended.h"
#include "topology/edge_buckets.h"

namespace veltis {

namespace {

constexpr std::uint32_t kNoComponent = 0xFFFFFFFFu;
constexpr std::uint64_t kIndexLimit = 4294967295ull;

// A sorted bucket entry: the other end of a side (or a fan key) in the high half, a face or local
// number in the low half, so one integer sort gives key order and, within a key, insertion order.
std::uint64_t packEntry(std::uint64_t high, std::uint64_t low) { return (high << 32) | low; }
std::uint32_t entryHigh(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
std::uint32_t entryLow(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }

// Turns per-key counts into start offsets in place (the last entry becomes the total).
void prefixSum(std::vector<std::size_t>& counts) {
  std::size_t running = 0;
  for (std::size_t& c : counts) {
    const std::size_t n = c;
    c = running;
    running += n;
  }
}

Extended signedVolumeTerm(const Point3& r, const Point3& p0, const Point3& p1, const Point3& p2) {
  const Extended rx = static_cast<Extended>(r.x);
  const Extended ry = static_cast<Extended>(r.y);
  const Extended rz = static_cast<Extended>(r.z);
  const Extended ax = static_cast<Extended>(p0.x) - rx;
  const Extended ay = static_cast<Extended>(p0.y) - ry;
  const Extended az = static_cast<Extended>(p0.z) - rz;
  const Extended bx = static_cast<Extended>(p1.x) - rx;
  const Extended by = static_cast<Extended>(p1.y) - ry;
  const Extended bz = static_cast<Extended>(p1.z) - rz;
  const Extended cx = static_cast<Extended>(p2.x) - rx;
  const Extended cy = static_cast<Extended>(p2.y) - ry;
  const Extended cz = static_cast<Extended>(p2.z) - rz;
  const Extended nx = by * cz - bz * cy;
  const Extended ny = bz * cx - bx * cz;
  const Extended nz = bx * cy - by * cx;
  // mm3 to cm3 folded into the division by 6.
  return (ax * nx + ay * ny + az * nz) / 6000.0L;
}

// The checks on the input, in the order that decides between their messages. False after a
// failure recorded in `outcome` and `topology`.
bool checkTopologyInput(StageOutcome& outcome, const std::vector<Point3>& points,
                        const std::vector<Face>& faces, const FaceGeometryTable& table,
                        MeshTopology& topology) {
  const std::size_t faceCount = faces.size();
  const std::size_t pointCount = points.size();
  if (faceCount == 0) {
    MeshTopology::fail(outcome, topology, ValidityState::invalid, "no faces");
    return false;
  }
  if (table.size() != faceCount) {
    MeshTopology::fail(outcome, topology, ValidityState::invalid, "face/triangle count mismatch");
    return false;
  }
  if (faceCount > kIndexLimit || pointCount > kIndexLimit) {
    MeshTopology::fail(outcome, topology, ValidityState::unavailable,
                       "topology index range exceeded");
    return false;
  }
  for (const Point3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      MeshTopology::fail(outcome, topology, ValidityState::invalid, "non-finite vertex coordinate");
      return false;
    }
  }
  // Face by face, so the first offending face decides between the two messages.
  for (std::size_t f = 0; f < faceCount; ++f) {
    const double area = table[f].area;
    if (!std::isfinite(area) || area < 0.0) {
      MeshTopology::fail(outcome, topology, ValidityState::invalid, "non-finite triangle area");
      return false;
    }
    const Face& face = faces[f];
    if (face.a >= pointCount || face.b >= pointCount || face.c >= pointCount) {
      MeshTopology::fail(outcome, topology, ValidityState::invalid,
                         "face vertex index out of range");
      return false;
    }
  }

  return true;
}

// Area, box and signed volume of every component of a topology whose partition is filled in,
// taken on these faces' corners, and the net volume. False after a failure recorded in `outcome`
// and `topology`.
bool measureComponents(StageOutcome& outcome, const std::vector<Point3>& points,
                       const std::vector<Face>& faces, const FaceGeometryTable& table,
                       MeshTopology& topology) {
  topology.trappedVolumeCount = 0;
  for (std::uint32_t c = 0; c < topology.componentCount; ++c) topology.componentOrientation[c] = 1;
  // Area, box and signed volume per component, the volume about the component's first corner in
  // extended precision with compensated summation.
  constexpr Extended kLargestDouble = 1.7976931348623157e308L;
  double netVolume = 0.0;
  for (std::uint32_t c = 0; c < topology.componentCount; ++c) {
    ShellComponent& component = topology.components[c];
    const Point3 reference = points[faces[component.faces.front()].a];
    double area = 0.0;
    Extended sum = 0.0L;
    Extended compensation = 0.0L;
    // Per axis the corners are taken in the order p0, p1, p2 of each face, as the box always
    // was: with equal values (such as -0 and +0) the first one met stays.
    double minX = reference.x, minY = reference.y, minZ = reference.z;
    double maxX = reference.x, maxY = reference.y, maxZ = reference.z;
    for (const std::uint32_t f : component.faces) {
      const Point3& p0 = points[faces[f].a];
      const Point3& p1 = points[faces[f].b];
      const Point3& p2 = points[faces[f].c];
      area += table[f].area * 0.01;
      const Extended y = signedVolumeTerm(reference, p0, p1, p2) - compensation;
      const Extended t = sum + y;
      compensation = (t - sum) - y;
      sum = t;
      for (const Point3* p : {&p0, &p1, &p2}) {
        minX = std::min(minX, p->x);
        minY = std::min(minY, p->y);
        minZ = std::min(minZ, p->z);
        maxX = std::max(maxX, p->x);
        maxY = std::max(maxY, p->y);
        maxZ = std::max(maxZ, p->z);
      }
    }
    const double boxMin[3] = {minX, minY, minZ};
    const double boxMax[3] = {maxX, maxY, maxZ};
    const Extended magnitude = std::fabs(sum);
    if (!std::isfinite(magnitude) || magnitude > kLargestDouble) {
      MeshTopology::fail(outcome, topology, ValidityState::invalid, "non-finite signed volume");
      return false;
    }
    component.signedVolume = static_cast<double>(sum);
    component.volumeFinite = 1;
    bool boxFinite = true;
    for (int a = 0; a < 3; ++a) {
      component.bboxMin[a] = boxMin[a];
      component.bboxMax[a] = boxMax[a];
      boxFinite = boxFinite && std::isfinite(boxMin[a]) && std::isfinite(boxMax[a]);
    }
    component.bboxFinite = boxFinite ? 1 : 0;
    component.closed = component.defectEdges.empty() ? 1 : 0;
    topology.componentArea[c] = area;
    topology.componentSignedVolume[c] = component.signedVolume;
    if (component.signedVolume < 0.0) {
      topology.componentOrientation[c] = -1;
      ++topology.trappedVolumeCount;
    }
    netVolume += component.signedVolume;
  }

  topology.netVolume = std::fabs(netVolume);
  return true;
}

// Faces joined across any shared edge, manifold or not, end in one set. Walked per bucket, so a
// run of equal larger vertices is one key.
std::vector<std::uint64_t> joinFacesAcrossEdges(const EdgeBuckets& buckets, std::size_t faceCount) {
  const std::vector<std::size_t>& edgeStart = buckets.start;
  const std::vector<std::uint64_t>& edgeEntries = buckets.entries;
  const std::size_t pointCount = edgeStart.size() - 1;
  std::vector<std::uint64_t> parent(faceCount);
  for (std::size_t f = 0; f < faceCount; ++f) parent[f] = f;
  for (std::size_t k = 0; k < pointCount; ++k) {
    for (std::size_t i = edgeStart[k]; i < edgeStart[k + 1];) {
      std::size_t j = i + 1;
      while (j < edgeStart[k + 1] && entryHigh(edgeEntries[j]) == entryHigh(edgeEntries[i])) ++j;
      for (std::size_t m = i + 1; m < j; ++m) {
        uniteSets(parent, entryLow(edgeEntries[i]), entryLow(edgeEntries[m]));
      }
      i = j;
    }
  }
  return parent;
}

// Components in order of their lowest face, each with its faces in face order. False when the
// budget is exceeded, a failure recorded in `outcome` and `topology`.
bool numberComponents(StageOutcome& outcome, std::vector<std::uint64_t>& parent,
                      std::int32_t componentBudget, MeshTopology& topology) {
  const std::size_t faceCount = parent.size();
  topology.faceComponent.assign(faceCount, 0);
  std::vector<std::uint32_t> rootComponent(faceCount, kNoComponent);
  std::vector<std::uint32_t> componentFaceCounts;
  for (std::size_t f = 0; f < faceCount; ++f) {
    const std::uint64_t root = findSetRoot(parent, f);
    if (rootComponent[root] == kNoComponent) {
      if (static_cast<std::int64_t>(topology.componentCount) >= componentBudget) {
        MeshTopology::fail(outcome, topology, ValidityState::unavailable,
                           "component budget exceeded");
        return false;
      }
      rootComponent[root] = topology.componentCount++;
      componentFaceCounts.push_back(0);
    }
    const std::uint32_t c = rootComponent[root];
    topology.faceComponent[f] = c;
    ++componentFaceCounts[c];
  }
  topology.components.resize(topology.componentCount);
  topology.componentArea.assign(topology.componentCount, 0.0);
  topology.componentSignedVolume.assign(topology.componentCount, 0.0);
  topology.componentOrientation.assign(topology.componentCount, 1);
  for (std::uint32_t c = 0; c < topology.componentCount; ++c) {
    ShellComponent& component = topology.components[c];
    component.valid = 1;
    component.faces.reserve(componentFaceCounts[c]);
  }
  for (std::size_t f = 0; f < faceCount; ++f) {
    ShellComponent& component = topology.components[topology.faceComponent[f]];
    component.faces.push_back(static_cast<std::uint32_t>(f));
    ++component.faceCount;
  }
  topology.bodyCount = topology.componentCount;
  return true;
}

// Defect edges, in key order, go to the component of the edge's lowest face; the boundary and
// the non-manifold edges are listed too.
void collectDefectEdges(const EdgeBuckets& buckets, MeshTopology& topology) {
  const std::vector<std::size_t>& edgeStart = buckets.start;
  const std::vector<std::uint64_t>& edgeEntries = buckets.entries;
  const std::size_t pointCount = edgeStart.size() - 1;
  for (std::size_t k = 0; k < pointCount; ++k) {
    for (std::size_t i = edgeStart[k]; i < edgeStart[k + 1];) {
      std::size_t j = i + 1;
      while (j < edgeStart[k + 1] && entryHigh(edgeEntries[j]) == entryHigh(edgeEntries[i])) ++j;
      const std::size_t count = j - i;
      if (count != 2) {
        const auto smaller = static_cast<std::uint32_t>(k);
        const std::uint32_t larger = entryHigh(edgeEntries[i]);
        const std::uint32_t lowestFace = entryLow(edgeEntries[i]);
        topology.components[topology.faceComponent[lowestFace]].defectEdges.push_back(
            {smaller, larger, static_cast<std::uint32_t>(count)});
        if (count == 1) {
          topology.boundaryEdges.push_back(edgeVertexPair(smaller, larger));
        } else {
          topology.nonManifoldEdges.push_back(edgeVertexPair(smaller, larger));
        }
      }
      i = j;
    }
  }
}

// Vertex fans: every point's faces in face order, once per corner naming the point (CSR); a point
// whose faces fall into more than one fan across its sides is a non-manifold vertex, listed in
// the topology and in each component it touches.
void findNonManifoldVertices(const std::vector<Face>& faces, std::size_t pointCount,
                             MeshTopology& topology) {
  const std::size_t faceCount = faces.size();
  std::vector<std::size_t> fanStart(pointCount + 1, 0);
  for (const Face& face : faces) {
    ++fanStart[face.a];
    ++fanStart[face.b];
    ++fanStart[face.c];
  }
  prefixSum(fanStart);
  std::vector<std::uint32_t> fanFaces(fanStart[pointCount]);
  std::size_t largestFan = 0;
  {
    std::vector<std::size_t> fill(fanStart.begin(), fanStart.end() - 1);
    for (std::size_t f = 0; f < faceCount; ++f) {
      fanFaces[fill[faces[f].a]++] = static_cast<std::uint32_t>(f);
      fanFaces[fill[faces[f].b]++] = static_cast<std::uint32_t>(f);
      fanFaces[fill[faces[f].c]++] = static_cast<std::uint32_t>(f);
    }
    for (std::size_t k = 0; k < pointCount; ++k) {
      largestFan = std::max(largestFan, fanStart[k + 1] - fanStart[k]);
    }
  }
  // Scratch sized once for the largest fan: (other end << 32 | local number) per side touching the
  // vertex, and the local union-find.
  std::vector<std::uint64_t> fanKeys;
  fanKeys.reserve(largestFan * 3);
  std::vector<std::uint64_t> localParent;
  localParent.reserve(largestFan);
  for (std::size_t k = 0; k < pointCount; ++k) {
    const std::size_t begin = fanStart[k];
    const std::size_t size = fanStart[k + 1] - begin;
    if (size == 0) continue;
    fanKeys.clear();
    for (std::size_t i = 0; i < size; ++i) {
      const Face& face = faces[fanFaces[begin + i]];
      for (int s = 0; s < 3; ++s) {
        const std::uint64_t u = face[s];
        const std::uint64_t v = face[(s + 1) % 3];
        // A side with both ends at k counts too, under the key (k, k).
        if (u == k) {
          fanKeys.push_back(packEntry(v, i));
        } else if (v == k) {
          fanKeys.push_back(packEntry(u, i));
        }
      }
    }
    sortShortRun(fanKeys.data(), fanKeys.data() + fanKeys.size());
    localParent.resize(size);
    for (std::size_t i = 0; i < size; ++i) localParent[i] = i;
    for (std::size_t i = 0; i < fanKeys.size();) {
      std::size_t j = i + 1;
      while (j < fanKeys.size() && entryHigh(fanKeys[j]) == entryHigh(fanKeys[i])) ++j;
      for (std::size_t m = i + 1; m < j; ++m) {
        uniteSets(localParent, entryLow(fanKeys[i]), entryLow(fanKeys[m]));
      }
      i = j;
    }
    std::uint32_t fanCount = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (localParent[i] == i) ++fanCount;
    }
    if (fanCount == 1) continue;
    const auto vertex = static_cast<std::uint32_t>(k);
    topology.nonManifoldVertices.push_back(vertex);
    for (std::size_t i = 0; i < size; ++i) {
      std::vector<NonManifoldVertex>& list =
          topology.components[topology.faceComponent[fanFaces[begin + i]]].nonManifoldVertices;
      if (list.empty() || list.back().vertex != vertex) list.push_back({vertex, fanCount});
    }
  }
}

}  // namespace

void MeshTopology::fail(StageOutcome& outcome, MeshTopology& topology, ValidityState state,
                        const std::string& message) {
  topology = MeshTopology{};
  topology.state = state;
  outcome = {false, message};
}

const StageOutcome& computeMeshTopology(StageOutcome& outcome, const std::vector<Point3>& points,
                                        const std::vector<Face>& faces,
                                        const FaceGeometryTable& table, MeshTopology& topology,
                                        std::int32_t componentBudget) {
  topology = MeshTopology{};
  outcome = StageOutcome{};

  if (!checkTopologyInput(outcome, points, faces, table, topology)) return outcome;

  {
    // Edge map as CSR buckets by the smaller vertex, in the key order of an ordered map with
    // each key's faces in face order; freed at the end of this block, before the fan pass.
    EdgeBuckets buckets;
    buildEdgeBuckets(faces, points.size(), buckets);
    std::vector<std::uint64_t> parent = joinFacesAcrossEdges(buckets, faces.size());
    if (!numberComponents(outcome, parent, componentBudget, topology)) return outcome;
    collectDefectEdges(buckets, topology);
  }
  findNonManifoldVertices(faces, points.size(), topology);

  if (!measureComponents(outcome, points, faces, table, topology)) return outcome;
  topology.state = ValidityState::valid;
  return outcome;
}

const StageOutcome& computeRewoundMeshTopology(StageOutcome& outcome, const MeshTopology& base,
                                               const std::vector<Point3>& points,
                                               const std::vector<Face>& faces,
                                               const FaceGeometryTable& table,
                                               MeshTopology& topology) {
  topology = MeshTopology{};
  outcome = StageOutcome{};
  if (!checkTopologyInput(outcome, points, faces, table, topology)) return outcome;
  // Edges are keys of vertex pairs and fans are keyed by the other end of each side: neither
  // depends on the order of a face's corners, so the partition, the defect edges, the fans and
  // the component count (hence the budget's verdict) are the base's.
  topology = base;
  if (!measureComponents(outcome, points, faces, table, topology)) return outcome;
  topology.state = ValidityState::valid;
  return outcome;
}

}  // namespace veltis
