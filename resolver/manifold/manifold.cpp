#include "resolver/manifold/manifold.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "mesh/types/disjoint_sets.h"
#include "resolver/manifold/degenerate_cleanup.h"
#include "resolver/manifold/manifold_support.h"

namespace veltis {

namespace {

using manifold_support::Buckets;
using manifold_support::HalfedgeSolid;

std::size_t nextOf(std::size_t h) { return h % 3 == 2 ? h - 2 : h + 1; }

// The record checks, first failure wins.
Manifold::Error checkRecord(const MeshGL64& mesh, std::uint64_t points, std::uint64_t faces) {
  using Error = Manifold::Error;
  if (points < 4 || faces < 4) return Error::NotManifold;
  if (mesh.numProp < 3) return Error::MissingPositionProperties;
  if (mesh.mergeFromVert.size() != mesh.mergeToVert.size()) {
    return Error::MergeVectorsDifferentLengths;
  }
  const std::size_t values = static_cast<std::size_t>(points * mesh.numProp);
  for (std::size_t i = 0; i < values; ++i) {
    if (!std::isfinite(mesh.vertProperties[i])) return Error::NonFiniteVertex;
  }
  for (std::size_t i = 0; i < mesh.mergeFromVert.size(); ++i) {
    if (mesh.mergeFromVert[i] >= points || mesh.mergeToVert[i] >= points) {
      return Error::MergeIndexOutOfBounds;
    }
  }
  const std::size_t corners = static_cast<std::size_t>(faces * 3);
  for (std::size_t i = 0; i < corners; ++i) {
    if (mesh.triVerts[i] >= points) return Error::VertexOutOfBounds;
  }
  return Error::NoError;
}

// Faces after applying the merge vectors (one level, a later entry for a point wins), without
// those whose corners are no longer three different points; input and corner order kept.
std::vector<std::uint64_t> mergedFaces(const MeshGL64& mesh, std::uint64_t points,
                                       std::uint64_t faces) {
  std::vector<std::uint64_t> to(static_cast<std::size_t>(points));
  std::iota(to.begin(), to.end(), std::uint64_t{0});
  for (std::size_t i = 0; i < mesh.mergeFromVert.size(); ++i) {
    to[static_cast<std::size_t>(mesh.mergeFromVert[i])] = mesh.mergeToVert[i];
  }
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(faces * 3));
  for (std::size_t f = 0; f < faces; ++f) {
    const std::uint64_t a = to[static_cast<std::size_t>(mesh.triVerts[3 * f])];
    const std::uint64_t b = to[static_cast<std::size_t>(mesh.triVerts[3 * f + 1])];
    const std::uint64_t c = to[static_cast<std::size_t>(mesh.triVerts[3 * f + 2])];
    if (a == b || b == c || c == a) continue;
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
  }
  return out;
}

// Removes faces that meet a face on the same three points with the opposite orientation. In
// face order, a face whose reverse waits unmatched cancels with the earliest such face;
// otherwise it waits.
void cancelOpposedPairs(std::vector<std::uint64_t>& tri, std::uint64_t points) {
  const std::size_t faces = tri.size() / 3;
  // Per face: smallest corner, then the other two in face order after it.
  std::vector<std::uint64_t> lowest(faces);
  std::vector<std::uint64_t> second(faces);
  std::vector<std::uint64_t> third(faces);
  for (std::size_t f = 0; f < faces; ++f) {
    const std::uint64_t* t = tri.data() + 3 * f;
    std::size_t i = 0;
    if (t[1] < t[i]) i = 1;
    if (t[2] < t[i]) i = 2;
    lowest[f] = t[i];
    second[f] = t[(i + 1) % 3];
    third[f] = t[(i + 2) % 3];
  }
  Buckets buckets;
  manifold_support::bucketByKey(lowest, points, buckets);
  std::vector<std::uint8_t> removed(faces, 0);
  std::vector<std::size_t> waiting[2];
  for (std::size_t k = 0; k + 1 < buckets.offsets.size(); ++k) {
    auto* begin = buckets.items.data() + buckets.offsets[k];
    auto* end = buckets.items.data() + buckets.offsets[k + 1];
    if (end - begin < 2) continue;
    auto key = [&](std::size_t f) {
      return std::make_pair(std::min(second[f], third[f]), std::max(second[f], third[f]));
    };
    std::sort(begin, end, [&](std::size_t a, std::size_t b) {
      const auto ka = key(a);
      const auto kb = key(b);
      return ka != kb ? ka < kb : a < b;
    });
    for (auto* run = begin; run != end;) {
      auto* stop = run;
      while (stop != end && key(*stop) == key(*run)) ++stop;
      if (stop - run >= 2) {
        waiting[0].clear();
        waiting[1].clear();
        std::size_t head[2] = {0, 0};
        for (auto* it = run; it != stop; ++it) {
          const int side = second[*it] < third[*it] ? 0 : 1;
          const int other = 1 - side;
          if (head[other] < waiting[other].size()) {
            removed[waiting[other][head[other]++]] = 1;
            removed[*it] = 1;
          } else {
            waiting[side].push_back(*it);
          }
        }
      }
      run = stop;
    }
  }
  std::size_t kept = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    if (removed[f]) continue;
    for (std::size_t i = 0; i < 3; ++i) tri[3 * kept + i] = tri[3 * f + i];
    ++kept;
  }
  tri.resize(3 * kept);
}

// Pairs every halfedge with an opposite one: per edge, the k-th halfedge in one direction with
// the k-th in the other, both in halfedge order. False when an edge is not used equally often
// in both directions.
bool pairHalfedges(const std::vector<std::uint64_t>& start, std::uint64_t points,
                   std::vector<std::uint64_t>& pair) {
  const std::size_t n = start.size();
  std::vector<std::uint64_t> low(n);
  std::vector<std::uint64_t> high(n);
  for (std::size_t h = 0; h < n; ++h) {
    const std::uint64_t u = start[h];
    const std::uint64_t v = start[nextOf(h)];
    low[h] = std::min(u, v);
    high[h] = std::max(u, v);
  }
  Buckets buckets;
  manifold_support::bucketByKey(low, points, buckets);
  pair.assign(n, 0);
  // Items are in ascending halfedge order already; order by the far end, then direction.
  for (std::size_t k = 0; k + 1 < buckets.offsets.size(); ++k) {
    auto* begin = buckets.items.data() + buckets.offsets[k];
    auto* end = buckets.items.data() + buckets.offsets[k + 1];
    auto backward = [&](std::size_t h) { return start[h] != k ? 1 : 0; };
    std::sort(begin, end, [&](std::size_t a, std::size_t b) {
      if (high[a] != high[b]) return high[a] < high[b];
      if (backward(a) != backward(b)) return backward(a) < backward(b);
      return a < b;
    });
    for (auto* run = begin; run != end;) {
      auto* stop = run;
      std::size_t forward = 0;
      while (stop != end && high[*stop] == high[*run]) {
        if (!backward(*stop)) ++forward;
        ++stop;
      }
      const std::size_t total = static_cast<std::size_t>(stop - run);
      if (2 * forward != total) return false;
      for (std::size_t i = 0; i < forward; ++i) {
        pair[run[i]] = run[forward + i];
        pair[run[forward + i]] = run[i];
      }
      run = stop;
    }
  }
  return true;
}

// Gives each fan of halfedges around a point after the first its own copy of the point, so
// that every point has one fan. Copies are appended to the positions.
void splitFans(std::vector<std::uint64_t>& start, const std::vector<std::uint64_t>& pair,
               std::uint64_t points, std::vector<double>& positions) {
  const std::size_t n = start.size();
  std::vector<std::uint8_t> placed(n, 0);
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(points), 0);
  std::uint64_t next = points;
  for (std::size_t h = 0; h < n; ++h) {
    if (placed[h]) continue;
    const std::size_t v = static_cast<std::size_t>(start[h]);
    std::uint64_t name = v;
    if (seen[v]) {
      name = next++;
      for (int k = 0; k < 3; ++k)
        positions.push_back(positions[3 * v + static_cast<std::size_t>(k)]);
    }
    seen[v] = 1;
    // The fan is a cycle of a permutation, so it returns to h within n steps.
    std::size_t k = h;
    for (std::size_t step = 0; step < n; ++step) {
      placed[k] = 1;
      start[k] = name;
      k = nextOf(static_cast<std::size_t>(pair[k]));
      if (k == h) break;
    }
  }
}

// True when some directed edge still occurs twice: the face-order pairing joined different
// sheets through an edge with four or more faces.
bool hasRepeatedDirectedEdge(const std::vector<std::uint64_t>& start, std::uint64_t points) {
  Buckets buckets;
  manifold_support::bucketByKey(start, points, buckets);
  std::vector<std::uint64_t> ends;
  for (std::size_t k = 0; k + 1 < buckets.offsets.size(); ++k) {
    const std::size_t b = buckets.offsets[k];
    const std::size_t e = buckets.offsets[k + 1];
    if (e - b < 2) continue;
    ends.clear();
    for (std::size_t i = b; i < e; ++i) ends.push_back(start[nextOf(buckets.items[i])]);
    std::sort(ends.begin(), ends.end());
    if (std::adjacent_find(ends.begin(), ends.end()) != ends.end()) return true;
  }
  return false;
}

}  // namespace

Manifold::Manifold(const MeshGL64& mesh) {
  const std::uint64_t points = manifold_support::pointCount(mesh);
  const std::uint64_t faces = manifold_support::faceCount(mesh);
  if (points == 0 && faces == 0) return;
  status_ = checkRecord(mesh, points, faces);
  if (status_ != Error::NoError) return;

  const manifold_support::Bounds box = manifold_support::boundsOf(mesh, points);
  const double epsilon = manifold_support::epsilonOf(box);
  const double tolerance = manifold_support::toleranceOf(mesh.tolerance, epsilon);

  HalfedgeSolid solid;
  solid.start = mergedFaces(mesh, points, faces);
  // Every face collapsed: reported as a non-finite vertex, the status callers know for it.
  if (solid.start.empty()) {
    status_ = Error::NonFiniteVertex;
    return;
  }
  cancelOpposedPairs(solid.start, points);
  if (solid.start.empty()) {
    tolerance_ = tolerance;
    return;
  }
  if (!pairHalfedges(solid.start, points, solid.pair)) {
    status_ = Error::NotManifold;
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(mesh.numProp);
  solid.positions.resize(static_cast<std::size_t>(points) * 3);
  for (std::size_t v = 0; v < points; ++v) {
    for (std::size_t k = 0; k < 3; ++k) {
      solid.positions[3 * v + k] = mesh.vertProperties[v * stride + k];
    }
  }
  splitFans(solid.start, solid.pair, points, solid.positions);
  const std::uint64_t allPoints = solid.positions.size() / 3;
  if (hasRepeatedDirectedEdge(solid.start, allPoints)) {
    status_ = Error::NotManifold;
    return;
  }
  solid.alive.assign(solid.start.size() / 3, 1);
  manifold_support::removeDegenerates(solid, epsilon, tolerance);

  // Output: used points ordered along the spatial code of the input's box, ties in internal
  // order; faces by the code of their centroid, ties in face order.
  tolerance_ = tolerance;
  std::vector<std::uint8_t> used(static_cast<std::size_t>(allPoints), 0);
  std::size_t liveFaces = 0;
  for (std::size_t f = 0; f < solid.alive.size(); ++f) {
    if (!solid.alive[f]) continue;
    ++liveFaces;
    for (std::size_t i = 0; i < 3; ++i) used[static_cast<std::size_t>(solid.start[3 * f + i])] = 1;
  }
  if (liveFaces == 0) return;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pointOrder;
  for (std::size_t v = 0; v < used.size(); ++v) {
    if (used[v])
      pointOrder.emplace_back(manifold_support::spatialCode(&solid.positions[3 * v], box), v);
  }
  std::sort(pointOrder.begin(), pointOrder.end());
  std::vector<std::uint64_t> newIndex(static_cast<std::size_t>(allPoints), 0);
  positions_.resize(3 * pointOrder.size());
  for (std::size_t i = 0; i < pointOrder.size(); ++i) {
    const std::size_t v = static_cast<std::size_t>(pointOrder[i].second);
    newIndex[v] = i;
    for (std::size_t k = 0; k < 3; ++k) positions_[3 * i + k] = solid.positions[3 * v + k];
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> faceOrder;
  faceOrder.reserve(liveFaces);
  for (std::size_t f = 0; f < solid.alive.size(); ++f) {
    if (!solid.alive[f]) continue;
    const double* p0 = &solid.positions[3 * static_cast<std::size_t>(solid.start[3 * f])];
    const double* p1 = &solid.positions[3 * static_cast<std::size_t>(solid.start[3 * f + 1])];
    const double* p2 = &solid.positions[3 * static_cast<std::size_t>(solid.start[3 * f + 2])];
    double centroid[3];
    for (std::size_t k = 0; k < 3; ++k) centroid[k] = ((p0[k] + p1[k]) + p2[k]) / 3.0;
    faceOrder.emplace_back(manifold_support::spatialCode(centroid, box), f);
  }
  std::sort(faceOrder.begin(), faceOrder.end());
  faces_.resize(3 * faceOrder.size());
  for (std::size_t i = 0; i < faceOrder.size(); ++i) {
    const std::size_t f = static_cast<std::size_t>(faceOrder[i].second);
    for (std::size_t k = 0; k < 3; ++k) {
      faces_[3 * i + k] = newIndex[static_cast<std::size_t>(solid.start[3 * f + k])];
    }
  }
}

MeshGL64 Manifold::GetMeshGL64(int normalIdx) const {
  static_cast<void>(normalIdx);  // positions only: there are no normal channels to read
  MeshGL64 out;
  out.numProp = 3;
  if (status_ != Error::NoError) return out;
  out.vertProperties = positions_;
  out.triVerts = faces_;
  out.tolerance = tolerance_;
  return out;
}

std::vector<Manifold> Manifold::Decompose() const {
  if (status_ != Error::NoError) return {*this};
  if (faces_.empty()) return {};
  const std::size_t points = positions_.size() / 3;
  // Union-find over the points, joined along face sides.
  std::vector<std::size_t> parent(points);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t f = 0; f < faces_.size() / 3; ++f) {
    for (std::size_t i = 1; i < 3; ++i) {
      uniteSets(parent, static_cast<std::size_t>(faces_[3 * f]),
                static_cast<std::size_t>(faces_[3 * f + i]), SetUnion::smallerRootStays);
    }
  }
  // Parts numbered by their first point; points and faces keep this solid's order.
  std::vector<std::size_t> part(points, 0);
  std::vector<std::size_t> local(points, 0);
  std::vector<std::size_t> pointsOfPart;
  for (std::size_t v = 0; v < points; ++v) {
    const std::size_t root = findSetRoot(parent, v);
    if (root == v) {
      part[v] = pointsOfPart.size();
      pointsOfPart.push_back(0);
    } else {
      part[v] = part[root];
    }
    local[v] = pointsOfPart[part[v]]++;
  }
  if (pointsOfPart.size() == 1) return {*this};
  std::vector<std::size_t> facesOfPart(pointsOfPart.size(), 0);
  for (std::size_t f = 0; f < faces_.size() / 3; ++f) {
    ++facesOfPart[part[static_cast<std::size_t>(faces_[3 * f])]];
  }
  std::vector<Manifold> parts(pointsOfPart.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].tolerance_ = tolerance_;
    parts[i].positions_.reserve(3 * pointsOfPart[i]);
    parts[i].faces_.reserve(3 * facesOfPart[i]);
  }
  for (std::size_t v = 0; v < points; ++v) {
    std::vector<double>& into = parts[part[v]].positions_;
    into.insert(into.end(), positions_.begin() + static_cast<std::ptrdiff_t>(3 * v),
                positions_.begin() + static_cast<std::ptrdiff_t>(3 * v + 3));
  }
  for (std::size_t f = 0; f < faces_.size() / 3; ++f) {
    Manifold& owner = parts[part[static_cast<std::size_t>(faces_[3 * f])]];
    for (std::size_t k = 0; k < 3; ++k) {
      owner.faces_.push_back(local[static_cast<std::size_t>(faces_[3 * f + k])]);
    }
  }
  return parts;
}

}  // namespace veltis
