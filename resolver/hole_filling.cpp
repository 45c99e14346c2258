/*
 * Closes small holes in a triangle mesh by walking its open edges into loops and covering each
 * loop with new faces. The mesh is first oriented consistently, because the walk follows the
 * direction of each face's edges. Loops of three collinear vertices are closed by splitting a
 * neighbouring face; the mesh is then walked again and the remaining loops of up to eight vertices
 * are filled. Filling seeks the least area until the time budget is spent, after which a fan
 * around the loop's centre is used instead.
 */
#include "resolver/hole_filling.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "mesh/compact_edge_groups.h"
#include "mesh/mesh_validation.h"
#include "mesh/seam_detection.h"
#include "mesh/types/extended.h"
#include "mesh/types/vec3.h"
#include "resolver/candidate_acceptance.h"

namespace veltis {

namespace {

// Also the size of the fixed arrays in triangulatePolygon, so its caller must turn longer loops
// away first.
constexpr int kMaxLoop = 8;

double triangleArea(const Point3& a, const Point3& b, const Point3& c) {
  const Point3 n = cross(pointSub(c, a), pointSub(b, a));
  return 0.5 * std::sqrt(dot(n, n));
}

// The map serves as a set: the value 1 carries nothing, and an edge entered before is left as it
// is.
void enterFaceEdges(FlatKeyMap<std::uint8_t>& edges, const CompactFace& f) {
  edges.insert(edgeKey(f.a, f.b), 1);
  edges.insert(edgeKey(f.b, f.c), 1);
  edges.insert(edgeKey(f.c, f.a), 1);
}

// Minimum-area triangulation of one loop of 3 to 8 vertices. Returns false when no valid one
// exists; `triangles` holds loop positions.
bool triangulatePolygon(const std::vector<Point3>& points, const std::vector<std::uint32_t>& loop,
                        const FlatKeyMap<std::uint8_t>& edges, bool allowDegenerate,
                        std::vector<std::array<int, 3>>& triangles) {
  // Dynamic programming over loop positions: cost[i][j] is the least area covering the part from i
  // to j, closed by the chord between them, and split[i][j] is the third corner chosen on that
  // chord. For four vertices, span 2 settles (0, 2) and (1, 3); span 3 then weighs corner 1, which
  // uses diagonal 1-3, against corner 2, which uses diagonal 0-2.
  const int n = static_cast<int>(loop.size());
  triangles.clear();
  Point3 p[kMaxLoop];
  for (int i = 0; i < n; ++i) p[i] = points[loop[static_cast<std::size_t>(i)]];
  if (n == 3) {
    if (!allowDegenerate && !isNonDegenerateTriangle(p[0], p[1], p[2])) return false;
    triangles.push_back({0, 1, 2});
    return true;
  }

  // A diagonal gets two fill faces. If the mesh already has an edge between those vertices, that
  // edge would end up with more than two faces, so such diagonals are ruled out. Starting at i + 2
  // leaves out the loop's own sides.
  bool forbidden[kMaxLoop][kMaxLoop] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = i + 2; j < n; ++j) {
      forbidden[i][j] = edges.find(edgeKey(loop[static_cast<std::size_t>(i)],
                                           loop[static_cast<std::size_t>(j)])) != nullptr;
    }
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double cost[kMaxLoop][kMaxLoop];
  int split[kMaxLoop][kMaxLoop];
  for (int i = 0; i < kMaxLoop; ++i) {
    for (int j = 0; j < kMaxLoop; ++j) {
      cost[i][j] = kInf;
      split[i][j] = -1;
    }
  }
  for (int i = 0; i + 1 < n; ++i) cost[i][i + 1] = 0.0;
  for (int span = 2; span <= n - 1; ++span) {
    for (int i = 0; i + span <= n - 1; ++i) {
      const int j = i + span;
      // (0, n - 1) is the loop's own closing edge, never a diagonal.
      if (forbidden[i][j] && !(i == 0 && j == n - 1)) continue;
      for (int m = i + 1; m < j; ++m) {
        // An infinite cost marks a part that cannot be triangulated, so no larger part may build
        // on it.
        if (!std::isfinite(cost[i][m]) || !std::isfinite(cost[m][j])) continue;
        if (!allowDegenerate && !isNonDegenerateTriangle(p[i], p[m], p[j])) continue;
        const double c = triangleArea(p[i], p[m], p[j]) + cost[i][m] + cost[m][j];
        // The comparison is strict, so on equal area the smallest m wins and the result is
        // repeatable.
        if (split[i][j] < 0 || c < cost[i][j]) {
          cost[i][j] = c;
          split[i][j] = m;
        }
      }
    }
  }
  // A loop without a triangulation fails once, here; the rebuild below never sees it.
  if (split[0][n - 1] < 0) return false;

  std::pair<int, int> stack[2 * kMaxLoop];
  int top = 0;
  stack[top++] = {0, n - 1};
  while (top > 0) {
    // Each interval yields one triangle and two smaller intervals, and a side of the loop ends the
    // descent. With split[0][3] = 1 and split[1][3] = 2 the output is (0, 1, 3) and then (1, 2,
    // 3).
    const auto [i, j] = stack[--top];
    if (j - i < 2) continue;
    const int m = split[i][j];
    if (m < 0) {
      triangles.clear();
      return false;
    }
    triangles.push_back({i, m, j});
    stack[top++] = {i, m};
    stack[top++] = {m, j};
  }
  return !triangles.empty();
}

}  // namespace

// Loops list their vertices in the direction of the faces beside the hole. boundaryEdges maps
// every open edge to its face and the corner where it starts, which the collinear split uses to
// find the face to cut.
BoundaryLoops findBoundaryLoops(const CompactMesh& mesh) {
  BoundaryLoops result;
  const std::size_t faceCount = mesh.faces.size();
  const CompactEdgeGroups edges = buildCompactEdgeGroups(mesh.faces);

  // Outgoing half-edges per vertex as flat lists (counts, offsets, data), taken from the back.
  const std::size_t pointCount = mesh.points.size();
  std::vector<std::uint32_t> start(pointCount + 1, 0);
  std::vector<std::uint32_t> halfFrom;
  std::vector<std::uint32_t> halfTo;
  for (std::size_t face = 0; face < faceCount; ++face) {
    const CompactFace& f = mesh.faces[face];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t y = f[k];
      const std::uint32_t z = f[(k + 1) % 3];
      const std::uint32_t g = edges.groupOf[3 * face + static_cast<std::size_t>(k)];
      if (edges.groupStart[g + 1] - edges.groupStart[g] != 1) continue;
      const std::uint64_t key = edgeKey(y, z);
      assert(y < pointCount && z < pointCount);
      result.boundaryEdges.insert(key, BoundaryEdgeRef{face, static_cast<std::uint32_t>(k)});
      halfFrom.push_back(y);
      halfTo.push_back(z);
      // Counted one place ahead, so that the running sum below turns start[v] into the offset of
      // v's first entry: counts 2, 0, 1 give offsets 0, 2, 2, 3.
      ++start[y + 1];
    }
  }
  for (std::size_t v = 0; v < pointCount; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> outgoing(halfTo.size());
  std::vector<std::uint32_t> remaining(pointCount, 0);
  for (std::size_t h = 0; h < halfTo.size(); ++h) {
    outgoing[start[halfFrom[h]] + remaining[halfFrom[h]]++] = halfTo[h];
  }

  std::vector<std::uint32_t> walk;
  for (std::size_t v = 0; v < pointCount; ++v) {
    const auto first = static_cast<std::uint32_t>(v);
    while (remaining[first] > 0) {
      // Every step takes one half-edge away, so the walk ends.
      walk.clear();
      std::uint32_t current = first;
      while (true) {
        // A dead end: the half-edges already walked stay consumed and only the unfinished count
        // records them.
        if (remaining[current] == 0) {
          ++result.unfinished;
          break;
        }
        walk.push_back(current);
        const std::uint32_t next = outgoing[start[current] + remaining[current] - 1];
        --remaining[current];
        current = next;
        // The walk closes only at its starting vertex. Where holes touch at another vertex, it
        // passes through, and that vertex may occur twice in the loop.
        if (current == first) {
          if (walk.size() >= 3) {
            result.loops.push_back(walk);
          } else {
            ++result.unfinished;
          }
          break;
        }
      }
    }
  }
  return result;
}

// Three vertices on one line leave a gap without area. The face on the longest side is cut in two
// at the middle vertex, so its new edges meet the two short sides and the gap closes without a
// zero-area face.
CollinearSplit splitCollinearBoundaryEdges(const CompactMesh& mesh) {
  BoundaryLoops found = findBoundaryLoops(mesh);
  CollinearSplit result{mesh, 0};
  std::vector<CompactFace>& faces = result.mesh.faces;
  const std::vector<Point3>& points = result.mesh.points;
  for (const std::vector<std::uint32_t>& loop : found.loops) {
    if (loop.size() != 3) continue;
    if (isNonDegenerateTriangle(points[loop[0]], points[loop[1]], points[loop[2]])) continue;
    // Each row holds the two ends of a side and then the vertex opposite. For vertices at 0, 5 and
    // 2 on a line, row 0 is longest with length 5 and m is the vertex at 2; the dot product below
    // is 2 * (2 - 5) = -6, so m lies between the ends.
    const int pairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
    int best = 0;
    Extended bestLength = squaredDistance(points[loop[0]], points[loop[1]]);
    for (int k = 1; k < 3; ++k) {
      const Extended length = squaredDistance(points[loop[static_cast<std::size_t>(pairs[k][0])]],
                                              points[loop[static_cast<std::size_t>(pairs[k][1])]]);
      if (length > bestLength) {
        bestLength = length;
        best = k;
      }
    }
    const std::uint32_t a = loop[static_cast<std::size_t>(pairs[best][0])];
    const std::uint32_t b = loop[static_cast<std::size_t>(pairs[best][1])];
    const std::uint32_t m = loop[static_cast<std::size_t>(pairs[best][2])];
    // (M - A) . (M - B) < 0: M strictly between A and B, the three lying on one line here.
    if (!(projectionDot(points[m], points[a], points[b]) < 0)) continue;
    // The entry may be gone, because an earlier split in this loop erases the edges it closed.
    const BoundaryEdgeRef* ref = found.boundaryEdges.find(edgeKey(a, b));
    if (ref == nullptr) continue;
    const std::size_t faceIndex = static_cast<std::size_t>(ref->face);
    const CompactFace f = faces[faceIndex];
    const int k = static_cast<int>(ref->corner);
    const std::uint32_t p = f[k];
    const std::uint32_t q = f[(k + 1) % 3];
    const std::uint32_t r = f[(k + 2) % 3];
    // Both halves must be proper triangles, otherwise the face stays whole and the loop stays
    // open.
    if (!isNonDegenerateTriangle(points[p], points[m], points[r]) ||
        !isNonDegenerateTriangle(points[m], points[q], points[r])) {
      continue;
    }
    // The corners are read starting from the open edge, so both halves keep the winding of the
    // original face.
    faces[faceIndex] = CompactFace{p, m, r};
    faces.push_back(CompactFace{m, q, r});
    const std::size_t added = faces.size() - 1;
    // Edge p-q no longer exists, p-m and m-q now have a face on each side, and m-r lies between
    // the halves, so none of them may be found as open by a later loop.
    for (const std::uint64_t key : {edgeKey(p, q), edgeKey(p, m), edgeKey(m, q), edgeKey(m, r)}) {
      found.boundaryEdges.erase(key);
    }
    // The halves have new corner numbers, and one has a new face index. Entries for their outer
    // edges that are still open must follow, or a later split would cut the wrong face.
    for (const std::size_t face : {faceIndex, added}) {
      for (int i = 0; i < 3; ++i) {
        BoundaryEdgeRef* entry =
            found.boundaryEdges.find(edgeKey(faces[face][i], faces[face][(i + 1) % 3]));
        if (entry != nullptr) *entry = BoundaryEdgeRef{face, static_cast<std::uint32_t>(i)};
      }
    }
    ++result.splits;
  }
  return result;
}

CompactMesh triangulateHoleLoops(const CompactMesh& mesh, double budgetMs,
                                 HoleFillCounters* counters, bool allowDegenerate,
                                 const MonotonicClock& clock) {
  BoundaryLoops found = findBoundaryLoops(mesh);
  HoleFillCounters local;
  local.loops = found.loops.size();
  local.unfinished = found.unfinished;
  if (found.loops.empty()) {
    if (counters != nullptr) *counters = local;
    return mesh;
  }

  // Holds all edges of the mesh, not just the open ones, since a diagonal must not coincide with
  // an inner edge either.
  FlatKeyMap<std::uint8_t> edges(3 * mesh.faces.size() + 3 * kMaxLoop * found.loops.size());
  for (const CompactFace& f : mesh.faces) enterFaceEdges(edges, f);
  // Small loops come first, so the budget goes to the cheapest ones; the stable sort keeps the
  // walk order among equal sizes.
  std::stable_sort(found.loops.begin(), found.loops.end(),
                   [](const std::vector<std::uint32_t>& l, const std::vector<std::uint32_t>& r) {
                     return l.size() < r.size();
                   });

  CompactMesh out = mesh;
  const double start = clock();
  std::vector<std::array<int, 3>> triangles;
  for (const std::vector<std::uint32_t>& loop : found.loops) {
    const std::size_t n = loop.size();
    if (n > static_cast<std::size_t>(kMaxLoop)) {
      ++local.large;
      continue;
    }
    // The clock is consulted only after one loop has been filled, so even a budget of zero allows
    // one full triangulation. Later loops are still filled, by the cheaper fan.
    if (local.filled > 0 && !(clock() - start < budgetMs)) {
      Point3 c;
      for (const std::uint32_t v : loop) {
        c.x += out.points[v].x;
        c.y += out.points[v].y;
        c.z += out.points[v].z;
      }
      const double count = static_cast<double>(n);
      c = Point3{c.x / count, c.y / count, c.z / count};
      bool valid = true;
      for (std::size_t i = 0; i < n && valid; ++i) {
        // The fan is added only if every triangle in it is proper; allowDegenerate has no effect
        // on this path.
        valid = isNonDegenerateTriangle(out.points[loop[i]], c, out.points[loop[(i + 1) % n]]);
      }
      if (!valid) {
        ++local.failed;
        continue;
      }
      const auto centre = static_cast<std::uint32_t>(out.points.size());
      out.points.push_back(c);
      for (std::size_t i = 0; i < n; ++i) {
        // Fan faces need no entry in the edge set: their spokes end at a new vertex that no other
        // loop contains, and their rim edges are already there.
        out.faces.push_back(CompactFace{loop[i], centre, loop[(i + 1) % n]});
      }
      local.trianglesAdded += n;
      ++local.filled;
      ++local.fanFilled;
      continue;
    }
    if (n < 3 || !triangulatePolygon(out.points, loop, edges, allowDegenerate, triangles)) {
      ++local.failed;
      continue;
    }
    for (const std::array<int, 3>& t : triangles) {
      // Against the walk direction, so each fill face runs the other way along a loop edge than
      // the face on its other side.
      const CompactFace face{loop[static_cast<std::size_t>(t[0])],
                             loop[static_cast<std::size_t>(t[2])],
                             loop[static_cast<std::size_t>(t[1])]};
      out.faces.push_back(face);
      // Makes the new diagonals known, so that a later loop sharing both end vertices cannot use
      // the same one again.
      enterFaceEdges(edges, face);
    }
    local.trianglesAdded += triangles.size();
    ++local.filled;
  }
  if (counters != nullptr) *counters = local;
  return out;
}

CompactMesh fillHoleLoops(const CompactMesh& mesh, double budgetMs, HoleFillCounters* counters,
                          std::uint64_t* collinearBoundaryEdgesSplit, bool allowDegenerate,
                          const MonotonicClock& clock) {
  CompactMesh copy = mesh;
  // The triangulation works from the walk direction; a conflict only leaves more loops open.
  static_cast<void>(copy.orientConsistently());
  // Splitting has to precede the filling, which finds its loops afresh in the split mesh and so no
  // longer meets the gaps closed here.
  CollinearSplit split = splitCollinearBoundaryEdges(copy);
  if (collinearBoundaryEdgesSplit != nullptr) *collinearBoundaryEdgesSplit = split.splits;
  return triangulateHoleLoops(split.mesh, budgetMs, counters, allowDegenerate, clock);
}

}  // namespace veltis
