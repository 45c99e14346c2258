/*
 * Removes doubled open sheets from a triangle mesh and closes cracks by splitting faces. Both
 * entry points derive adjacency by sorting edge keys, where a key used by a single side is an open
 * edge, and both find nearby items by binary search in a sorted table of packed grid cells. Sorted
 * order decides which face or vertex is met first, so equal input gives equal output. Each call
 * has its own step budget that ends it by throwing; the work is done on separate data, so the
 * input mesh stays as it was.
 */
#include "resolver/boundary_stitching.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mesh/types/vec3.h"
#include "resolver/candidate_acceptance.h"

namespace veltis {

namespace {

constexpr std::uint64_t kWorkBudget = 8000000;
constexpr std::uint64_t kClockInterval = 256;
constexpr double kCosOneDegree = 0.99984769515;
constexpr double kPlaneDistance = 0.001;  // mm
constexpr double kCoveredShare = 0.99;
constexpr double kInsideSlack = 1e-9;
constexpr double kStitchDistance = 0.01;  // mm
// Stitch cells are 0.5 mm wide, much wider than the stitch distance, so the search margin adds few
// cells.
constexpr double kStitchCellsPerMm = 2.0;
constexpr int kMaxSplitPasses = 32;
// 21 bits per axis, so three cell indices fit into one 64-bit key.
constexpr std::uint64_t kCellMask = (std::uint64_t{1} << 21) - 1;
constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();

// The work steps of one call and the deadline behind them.
class StepBudget {
 public:
  StepBudget(double deadline, const MonotonicClock& clock) : deadline_(deadline), clock_(clock) {}

  // The clock is read at step 0, 256, 512 and so on, so a deadline already behind stops the call
  // at its first step. Exactly kWorkBudget steps pass; the next one throws.
  void step() {
    if (steps_ % kClockInterval == 0 && deadline_ <= clock_()) {
      throw std::runtime_error("time budget exceeded");
    }
    if (steps_ == kWorkBudget) throw std::runtime_error("work budget exceeded");
    ++steps_;
  }

 private:
  std::uint64_t steps_ = 0;
  double deadline_;
  // Held by reference, so the clock must outlive the budget. A default argument's temporary lives
  // until the full call expression ends, which is long enough.
  const MonotonicClock& clock_;
};

std::uint32_t& corner(CompactFace& f, int i) { return i == 0 ? f.a : (i == 1 ? f.b : f.c); }

// floor of `scaled` as a cell index. Inputs the resolver accepts stay far inside the 64-bit
// range; the clamp only keeps the conversion defined for any other value (the work budget then
// ends the scan).
std::int64_t cellIndex(double scaled) {
  constexpr double kLimit = 4.6e18;
  const double f = std::floor(scaled);
  // Written as a negation so that NaN enters the branch too; f < 0.0 is false for it, which gives
  // cell 0.
  if (!(f > -kLimit)) return f < 0.0 ? -static_cast<std::int64_t>(kLimit) : 0;
  if (f > kLimit) return static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(f);
}

// Only the low 21 bits of an index are kept, so -1 is stored as 2097151. Cells that differ by a
// multiple of 2^21 on an axis share a key. That can only add candidates to a lookup, and the
// callers' geometric tests sort those out.
std::uint64_t packCell(std::int64_t x, std::int64_t y, std::int64_t z) {
  return ((static_cast<std::uint64_t>(x) & kCellMask) << 42) |
         ((static_cast<std::uint64_t>(y) & kCellMask) << 21) |
         (static_cast<std::uint64_t>(z) & kCellMask);
}

// One side of a face: `half` is 3 x face + corner, the side from that corner to the next.
struct EdgeUse {
  std::uint64_t key;
  // For example, 7 is face 2, the side from corner 1 to corner 2.
  std::uint32_t half;
};

// The faces of every edge key, in face order: the uses sorted by key, and per side of a face
// the run of uses that share its key.
struct EdgeMap {
  std::vector<EdgeUse> uses;
  std::vector<std::uint32_t> runBegin;  // per side 3f + i
  std::vector<std::uint32_t> runEnd;
};

// Uses are filled in by side number and sorted, then the bounds of each run are written back to
// its sides, so a side finds all faces on its edge without a search. If sides 1 and 5 share a key
// and land at positions 4 and 5, both get runBegin 4 and runEnd 6.
EdgeMap buildEdgeMap(const std::vector<CompactFace>& faces) {
  EdgeMap map;
  const std::size_t sides = 3 * faces.size();
  map.uses.resize(sides);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int i = 0; i < 3; ++i) {
      const std::size_t h = 3 * f + static_cast<std::size_t>(i);
      map.uses[h] =
          EdgeUse{edgeKey(faces[f][i], faces[f][(i + 1) % 3]), static_cast<std::uint32_t>(h)};
    }
  }
  std::sort(map.uses.begin(), map.uses.end(), [](const EdgeUse& l, const EdgeUse& r) {
    // The tie-break on the side number makes the order total; std::sort is not stable and could
    // otherwise leave the uses of one edge in any order.
    return l.key != r.key ? l.key < r.key : l.half < r.half;
  });
  map.runBegin.resize(sides);
  map.runEnd.resize(sides);
  for (std::size_t begin = 0; begin < sides;) {
    std::size_t end = begin + 1;
    while (end < sides && map.uses[end].key == map.uses[begin].key) ++end;
    for (std::size_t k = begin; k < end; ++k) {
      map.runBegin[map.uses[k].half] = static_cast<std::uint32_t>(begin);
      map.runEnd[map.uses[k].half] = static_cast<std::uint32_t>(end);
    }
    begin = end;
  }
  return map;
}

// With a unit normal, the signed distance of a point p from the plane is normal . p - offset.
struct FacePlane {
  Point3 normal;  // unit, or zero for a face of area 0
  double area;
  double offset;  // normal . p0
};

struct CellEntry {
  std::uint64_t cell;
  std::uint32_t item;  // a face or a vertex
};

struct OpenEdge {
  std::uint64_t key;
  std::uint32_t face;  // the one face that uses it
};

bool cellEntryLess(const CellEntry& l, const CellEntry& r) {
  return l.cell != r.cell ? l.cell < r.cell : l.item < r.item;
}

// The entries of `cell` in a table sorted by cellEntryLess.
std::pair<const CellEntry*, const CellEntry*> entriesOf(const std::vector<CellEntry>& table,
                                                        std::uint64_t cell) {
  // A cell without entries gives an empty range. The returned pointers hold only while the table
  // is unchanged, so callers finish and sort it before the first lookup.
  const auto begin =
      std::lower_bound(table.begin(), table.end(), cell,
                       [](const CellEntry& e, std::uint64_t value) { return e.cell < value; });
  auto end = begin;
  while (end != table.end() && end->cell == cell) ++end;
  return {table.data() + (begin - table.begin()), table.data() + (end - table.begin())};
}

}  // namespace

// Runs in four steps: planes, patches, a cell table of the faces, then a coverage test for each
// open patch. Patches are tested in the order they were created, and a dropped one no longer
// covers others. So when two open sheets cover each other, the first goes and the second stays.
CompactMesh dropCoveredOpenPatches(const CompactMesh& mesh, std::uint64_t* dropped, double deadline,
                                   const MonotonicClock& clock) {
  if (dropped != nullptr) *dropped = 0;
  if (mesh.faces.empty()) return mesh;
  StepBudget budget(deadline, clock);
  const std::vector<Point3>& points = mesh.points;
  const std::size_t faceCount = mesh.faces.size();

  std::vector<FacePlane> plane(faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) {
    budget.step();
    const CompactFace& f = mesh.faces[i];
    // The length of the cross product is twice the area: legs of 3 and 4 at a right angle give 12,
    // hence 6. A zero length is not divided by, which would make the normal NaN.
    const Point3 n = cross(pointSub(points[f.b], points[f.a]), pointSub(points[f.c], points[f.a]));
    const double length = std::sqrt(dot(n, n));
    const Point3 unit =
        length > 0.0 ? Point3{n.x / length, n.y / length, n.z / length} : Point3{0.0, 0.0, 0.0};
    plane[i] = FacePlane{unit, length / 2.0, dot(unit, points[f.a])};
  }

  const EdgeMap edges = buildEdgeMap(mesh.faces);

  // Patches: flat, edge-connected groups of faces, grown depth first in face order.
  std::vector<std::int32_t> patchOf(faceCount, -1);
  std::vector<std::uint32_t> patchFaces;  // patch by patch, each in discovery order
  std::vector<std::size_t> patchBegin;    // into patchFaces, one per patch
  std::vector<std::uint8_t> patchOpen;
  std::vector<std::uint32_t> stack;
  patchFaces.reserve(faceCount);
  for (std::size_t q = 0; q < faceCount; ++q) {
    // Faces without a positive area keep patchOf at -1. They neither join nor cover a patch, and
    // the final filter keeps them.
    if (patchOf[q] != -1 || !(plane[q].area > 0.0)) continue;
    const auto patch = static_cast<std::int32_t>(patchBegin.size());
    patchBegin.push_back(patchFaces.size());
    patchOpen.push_back(0);
    patchOf[q] = patch;
    stack.push_back(static_cast<std::uint32_t>(q));
    while (!stack.empty()) {
      const std::uint32_t o = stack.back();
      stack.pop_back();
      budget.step();
      patchFaces.push_back(o);
      for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t side = 3 * std::size_t{o} + i;
        const std::uint32_t begin = edges.runBegin[side];
        const std::uint32_t end = edges.runEnd[side];
        // A run of one means that no other side uses this edge. One such side makes the whole
        // patch open.
        if (end - begin == 1) patchOpen.back() = 1;
        for (std::uint32_t k = begin; k < end; ++k) {
          budget.step();
          const std::uint32_t n = edges.uses[k].half / 3;
          if (n == o || patchOf[n] != -1 || !(plane[n].area > 0.0)) continue;
          // Compared with the face just popped, not with the patch's first face, so the tolerances
          // apply from neighbour to neighbour.
          if (dot(plane[o].normal, plane[n].normal) >= kCosOneDegree &&
              std::fabs(plane[n].offset - plane[o].offset) <= kPlaneDistance) {
            // Marked when pushed rather than when popped, so no face is stacked twice or counted
            // twice in the patch's area.
            patchOf[n] = patch;
            stack.push_back(n);
          }
        }
      }
    }
  }
  const std::size_t patchCount = patchBegin.size();
  // A closing entry, so the faces of the last patch also end at patchBegin[patch + 1]. The patch
  // count is taken before it is added.
  patchBegin.push_back(patchFaces.size());

  // Cells over the box of all points; every face of area above 0 is registered in each cell of
  // its bounding box, so a face holding a point always shares that point's cell.
  Point3 low = points.empty() ? Point3{} : points[0];
  Point3 high = low;
  for (const Point3& p : points) {
    low = Point3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = Point3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  const Point3 box = pointSub(high, low);
  // A box diagonal of 256 mm gives 2 mm cells, and finite points get indices of about 128 at most
  // per axis. The lower bound avoids a division by zero when all points coincide.
  const double h = std::max(0.001, std::sqrt(dot(box, box)) / 128.0);
  const auto cellOf = [&](double c, double origin) { return cellIndex((c - origin) / h); };
  std::vector<CellEntry> cells;
  for (std::size_t i = 0; i < faceCount; ++i) {
    if (!(plane[i].area > 0.0)) continue;
    const CompactFace& f = mesh.faces[i];
    const Point3& a = points[f.a];
    const Point3& b = points[f.b];
    const Point3& c = points[f.c];
    const std::int64_t x0 = cellOf(std::min({a.x, b.x, c.x}), low.x);
    const std::int64_t x1 = cellOf(std::max({a.x, b.x, c.x}), low.x);
    const std::int64_t y0 = cellOf(std::min({a.y, b.y, c.y}), low.y);
    const std::int64_t y1 = cellOf(std::max({a.y, b.y, c.y}), low.y);
    const std::int64_t z0 = cellOf(std::min({a.z, b.z, c.z}), low.z);
    const std::int64_t z1 = cellOf(std::max({a.z, b.z, c.z}), low.z);
    for (std::int64_t x = x0; x <= x1; ++x) {
      for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t z = z0; z <= z1; ++z) {
          // Counted per cell, not per face, since one large slanted face can fill many: a box of
          // 10 x 10 x 10 cells costs 1,000 steps.
          budget.step();
          cells.push_back(CellEntry{packCell(x, y, z), static_cast<std::uint32_t>(i)});
        }
      }
    }
  }
  // Within a cell, face order is the registration order.
  std::sort(cells.begin(), cells.end(), cellEntryLess);

  std::vector<std::uint8_t> patchDropped(patchCount, 0);
  for (std::size_t patch = 0; patch < patchCount; ++patch) {
    if (!patchOpen[patch]) continue;
    double total = 0.0;
    double covered = 0.0;
    for (std::size_t k = patchBegin[patch]; k < patchBegin[patch + 1]; ++k) {
      const std::uint32_t x = patchFaces[k];
      total += plane[x].area;
      const CompactFace& f = mesh.faces[x];
      const Point3& p0 = points[f.a];
      const Point3& p1 = points[f.b];
      const Point3& p2 = points[f.c];
      const Point3 centroid{(p0.x + p1.x + p2.x) / 3.0, (p0.y + p1.y + p2.y) / 3.0,
                            (p0.z + p1.z + p2.z) / 3.0};
      const auto range =
          entriesOf(cells, packCell(cellOf(centroid.x, low.x), cellOf(centroid.y, low.y),
                                    cellOf(centroid.z, low.z)));
      for (const CellEntry* e = range.first; e != range.second; ++e) {
        budget.step();
        const std::uint32_t n = e->item;
        // Faces in the table have an area above 0, and each of those was given a patch above, so
        // patchOf[n] cannot be -1 here.
        const auto other = static_cast<std::size_t>(patchOf[n]);
        if (other == patch || patchDropped[other]) continue;
        const FacePlane& cover = plane[n];
        // Only normals within 1 degree of exactly opposite pass; a face looking the same way is no
        // cover.
        if (dot(plane[x].normal, cover.normal) > -kCosOneDegree) continue;
        if (std::fabs(dot(cover.normal, centroid) - cover.offset) > kPlaneDistance) continue;
        const CompactFace& g = mesh.faces[n];
        const Point3& t0 = points[g.a];
        const Point3& t1 = points[g.b];
        const Point3& t2 = points[g.c];
        // The centroid must lie on the inner side of all three edges, with the cover's normal
        // giving the sign. The slack keeps a centroid that lies on an edge, or is rounded just
        // past it. The products are not divided by the edge length, so it is an area, not a
        // distance.
        if (dot(cross(pointSub(t1, t0), pointSub(centroid, t0)), cover.normal) < -kInsideSlack ||
            dot(cross(pointSub(t2, t1), pointSub(centroid, t1)), cover.normal) < -kInsideSlack ||
            dot(cross(pointSub(t0, t2), pointSub(centroid, t2)), cover.normal) < -kInsideSlack) {
          continue;
        }
        // The centroid alone decides for the whole face, and leaving the loop keeps a second cover
        // from adding it again. With faces of 60, 39.5 and 0.5 where the first two are covered,
        // 99.5 of 100 is reached and the patch goes.
        covered += plane[x].area;
        break;
      }
    }
    if (total > 0.0 && covered >= kCoveredShare * total) patchDropped[patch] = 1;
  }

  CompactMesh result;
  // All points are copied, even those no face uses any more, so the corner numbers of the kept
  // faces stay right.
  result.points = points;
  result.faces.reserve(faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) {
    if (patchOf[i] != -1 && patchDropped[static_cast<std::size_t>(patchOf[i])]) continue;
    result.faces.push_back(mesh.faces[i]);
  }
  if (dropped != nullptr) *dropped = faceCount - result.faces.size();
  return result;
}

// A split leaves two shorter edges that may still be open, so each pass rebuilds its tables from
// the current faces. An edge with two vertices on it takes one pass for the first and another for
// the second.
CompactMesh stitchBoundaries(const CompactMesh& mesh, std::uint64_t* splits, double deadline,
                             const MonotonicClock& clock) {
  if (splits != nullptr) *splits = 0;
  CompactMesh result = mesh;
  StepBudget budget(deadline, clock);
  // Stays valid through all passes because only the face list of `result` changes.
  const std::vector<Point3>& points = result.points;
  const auto stitchCell = [](double c) { return cellIndex(kStitchCellsPerMm * c); };
  std::uint64_t total = 0;
  std::vector<OpenEdge> openEdges;  // ascending key
  std::vector<std::uint32_t> boundary;
  std::vector<CellEntry> vertexCells;
  std::vector<std::uint8_t> done;
  for (int pass = 0; pass < kMaxSplitPasses; ++pass) {
    const EdgeMap edges = buildEdgeMap(result.faces);
    openEdges.clear();
    boundary.clear();
    for (std::size_t begin = 0; begin < edges.uses.size();) {
      const std::size_t end = edges.runEnd[edges.uses[begin].half];
      if (end - begin == 1) {
        const EdgeUse& use = edges.uses[begin];
        openEdges.push_back(OpenEdge{use.key, use.half / 3});
        // The key holds one vertex number in its upper 32 bits and the other in its lower 32.
        boundary.push_back(static_cast<std::uint32_t>(use.key >> 32));
        boundary.push_back(static_cast<std::uint32_t>(use.key & 0xffffffffu));
      }
      begin = end;
    }
    if (openEdges.empty()) break;
    std::sort(boundary.begin(), boundary.end());
    // A vertex where two open edges meet was added twice; one entry is enough for the search.
    boundary.erase(std::unique(boundary.begin(), boundary.end()), boundary.end());
    vertexCells.clear();
    for (const std::uint32_t v : boundary) {
      const Point3& p = points[v];
      vertexCells.push_back(
          CellEntry{packCell(stitchCell(p.x), stitchCell(p.y), stitchCell(p.z)), v});
    }
    std::sort(vertexCells.begin(), vertexCells.end(), cellEntryLess);

    done.assign(result.faces.size(), 0);
    std::uint64_t passSplits = 0;
    for (const OpenEdge& open : openEdges) {
      budget.step();
      const std::uint32_t face = open.face;
      // After a split, the face in this slot may no longer have the corners that a later open edge
      // names, so that edge waits for the next pass.
      if (done[face]) continue;
      const auto ia = static_cast<std::uint32_t>(open.key >> 32);
      const auto ib = static_cast<std::uint32_t>(open.key & 0xffffffffu);
      const Point3& a = points[ia];
      const Point3 d = pointSub(points[ib], a);
      const double length2 = dot(d, d);
      // An edge of length 0 has no direction, and t below would divide by zero.
      if (length2 == 0.0) continue;
      const Point3& b = points[ib];
      CompactFace f = result.faces[face];
      int i = 0;
      // The key does not tell which way the face walks the edge. Finding the side again gives
      // first and second in the face's own order, so both halves keep its winding.
      while (i < 3 && !((corner(f, i) == ia && corner(f, (i + 1) % 3) == ib) ||
                        (corner(f, i) == ib && corner(f, (i + 1) % 3) == ia))) {
        ++i;
      }
      assert(i < 3);
      const std::uint32_t first = corner(f, i);
      const std::uint32_t second = corner(f, (i + 1) % 3);
      const std::uint32_t third = corner(f, (i + 2) % 3);
      // The margin reaches vertices just across a cell border. An edge at x = 1.995 lies in cell 3
      // alone; widened it covers cells 3 and 4, so a vertex at x = 2.001 is found.
      const std::int64_t x0 = stitchCell(std::min(a.x, b.x) - kStitchDistance);
      const std::int64_t x1 = stitchCell(std::max(a.x, b.x) + kStitchDistance);
      const std::int64_t y0 = stitchCell(std::min(a.y, b.y) - kStitchDistance);
      const std::int64_t y1 = stitchCell(std::max(a.y, b.y) + kStitchDistance);
      const std::int64_t z0 = stitchCell(std::min(a.z, b.z) - kStitchDistance);
      const std::int64_t z1 = stitchCell(std::max(a.z, b.z) + kStitchDistance);
      // Starts at the limit, so one comparison tests both tolerance and nearness. As it is strict,
      // the vertex met first wins a tie.
      double best = kStitchDistance;
      std::uint32_t bestVertex = kNoVertex;
      for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
          for (std::int64_t z = z0; z <= z1; ++z) {
            budget.step();
            const auto range = entriesOf(vertexCells, packCell(x, y, z));
            for (const CellEntry* e = range.first; e != range.second; ++e) {
              const std::uint32_t v = e->item;
              // The face's own third corner would only give it two faces that repeat a
              // vertex, and keep the edge from its proper split in this pass.
              if (v == ia || v == ib || v == third) continue;
              budget.step();
              const Point3& p = points[v];
              const double t = dot(pointSub(p, a), d) / length2;
              // t is 0 at a and 1 at b. The cut-offs refuse vertices practically at an end, within
              // 0.00001 mm on a 10 mm edge, where a split would leave a sliver.
              if (!(t > 1e-6 && t < 0.999999)) continue;
              const Point3 off{a.x + t * d.x - p.x, a.y + t * d.y - p.y, a.z + t * d.z - p.z};
              const double distance = std::sqrt(dot(off, off));
              if (distance < best) {
                best = distance;
                bestVertex = v;
              }
            }
          }
        }
      }
      if (bestVertex == kNoVertex) continue;
      // Splitting side 4-7 of face (4, 7, 9) at vertex 12 gives (4, 12, 9) and (12, 7, 9). The new
      // edge 12-9 is used by both halves, so the split itself opens nothing.
      result.faces[face] = CompactFace{first, bestVertex, third};
      result.faces.push_back(CompactFace{bestVertex, second, third});
      done[face] = 1;
      done.push_back(1);
      ++passSplits;
    }
    if (passSplits == 0) break;
    total += passSplits;
  }
  if (splits != nullptr) *splits = total;
  return result;
}

}  // namespace veltis
