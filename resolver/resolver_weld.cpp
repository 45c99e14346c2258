// CompactMesh::weldVertices: the resolver's fixed 1e-5 mm grid weld.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "mesh/types/prefetch.h"
#include "resolver/flat_key_map.h"
#include "resolver/weld_grid.h"

namespace veltis {

namespace {

constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

std::uint64_t hashCell(const GridCell& cell) {
  std::uint64_t h = mixKey64(static_cast<std::uint64_t>(cell.x));
  h = mixKey64(h ^ static_cast<std::uint64_t>(cell.y));
  return mixKey64(h ^ static_cast<std::uint64_t>(cell.z));
}

// 1 for every face whose three vertices, in any order, an earlier face already has. Faces with one
// vertex set share their smallest vertex, so they meet in that vertex's bucket; the buckets are
// filled in face order, so the first face of a set in its bucket is the one that stays. After the
// weld the points follow the faces, so the buckets are written and read nearly in order, where a
// table of triples is probed at random. Indices must be below `vertexCount`.
std::vector<char> markRepeatedFaces(const std::vector<CompactFace>& faces,
                                    std::size_t vertexCount) {
  const std::size_t faceCount = faces.size();
  std::vector<char> repeated(faceCount, 0);
  std::vector<std::uint32_t> bucketStart(vertexCount + 1, 0);
  std::vector<std::uint64_t> rest(faceCount);  // the two larger vertices, packed
  for (std::size_t i = 0; i < faceCount; ++i) {
    std::uint32_t t0 = faces[i].a;
    std::uint32_t t1 = faces[i].b;
    std::uint32_t t2 = faces[i].c;
    if (t0 > t1) std::swap(t0, t1);
    if (t1 > t2) std::swap(t1, t2);
    if (t0 > t1) std::swap(t0, t1);
    rest[i] = std::uint64_t{t1} << 32 | t2;
    ++bucketStart[std::size_t{t0} + 1];
  }
  for (std::size_t v = 0; v < vertexCount; ++v) bucketStart[v + 1] += bucketStart[v];
  std::vector<std::uint32_t> order(faceCount);
  {
    std::vector<std::uint32_t> cursor(bucketStart.begin(), bucketStart.end() - 1);
    for (std::size_t i = 0; i < faceCount; ++i) {
      const CompactFace& f = faces[i];
      const std::uint32_t smallest = std::min(f.a, std::min(f.b, f.c));
      order[cursor[smallest]++] = static_cast<std::uint32_t>(i);
    }
  }
  // Small buckets compare every pair; a large one (a vertex on many faces) is sorted, so that no
  // bucket costs more than its size times its logarithm.
  constexpr std::uint32_t kPairwiseLimit = 16;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch;
  for (std::size_t v = 0; v < vertexCount; ++v) {
    const std::uint32_t begin = bucketStart[v];
    const std::uint32_t end = bucketStart[v + 1];
    if (end - begin < 2) continue;
    if (end - begin <= kPairwiseLimit) {
      for (std::uint32_t p = begin + 1; p < end; ++p) {
        for (std::uint32_t q = begin; q < p; ++q) {
          if (rest[order[q]] == rest[order[p]]) {
            repeated[order[p]] = 1;
            break;
          }
        }
      }
      continue;
    }
    scratch.clear();
    for (std::uint32_t p = begin; p < end; ++p) scratch.emplace_back(rest[order[p]], order[p]);
    std::sort(scratch.begin(), scratch.end());
    for (std::size_t k = 1; k < scratch.size(); ++k) {
      if (scratch[k].first == scratch[k - 1].first) repeated[scratch[k].second] = 1;
    }
  }
  return repeated;
}

}  // namespace

CompactMesh CompactMesh::weldVertices(bool dropDuplicateFaces) const {
  CompactMesh out;
  const std::size_t pointCount = points.size();
  std::vector<std::uint32_t> outputOf(pointCount);
  out.points.reserve(pointCount);
  std::vector<GridCell> cellOfOutput;
  cellOfOutput.reserve(pointCount);

  // Slots hold the output point that owns a cell; the cell itself is kept per output point.
  const std::size_t capacity = flatTableCapacity(pointCount);
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> slots(capacity, kEmpty);
  // The table is far larger than the caches on a big mesh: each point's cell and first slot are
  // worked out this many points ahead of its turn, and that slot is asked for then.
  constexpr std::size_t kAhead = 16;
  GridCell aheadCell[kAhead];
  std::size_t aheadSlot[kAhead];
  for (std::size_t i = 0; i < kAhead && i < pointCount; ++i) {
    aheadCell[i] = weldCell(points[i]);
    aheadSlot[i] = static_cast<std::size_t>(hashCell(aheadCell[i])) & mask;
    prefetchForRead(&slots[aheadSlot[i]]);
  }
  for (std::size_t i = 0; i < pointCount; ++i) {
    const GridCell cell = aheadCell[i % kAhead];
    std::size_t slot = aheadSlot[i % kAhead];
    if (i + kAhead < pointCount) {
      GridCell& next = aheadCell[i % kAhead];
      next = weldCell(points[i + kAhead]);
      aheadSlot[i % kAhead] = static_cast<std::size_t>(hashCell(next)) & mask;
      prefetchForRead(&slots[aheadSlot[i % kAhead]]);
    }
    while (slots[slot] != kEmpty && !(cellOfOutput[slots[slot]] == cell)) slot = (slot + 1) & mask;
    if (slots[slot] == kEmpty) {
      slots[slot] = static_cast<std::uint32_t>(out.points.size());
      out.points.push_back(points[i]);
      cellOfOutput.push_back(cell);
    }
    outputOf[i] = slots[slot];
  }

  out.faces.reserve(faces.size());
  for (const CompactFace& f : faces) {
    const CompactFace w{outputOf[f.a], outputOf[f.b], outputOf[f.c]};
    if (w.a == w.b || w.b == w.c || w.a == w.c) continue;
    out.faces.push_back(w);
  }
  if (dropDuplicateFaces) {
    const std::vector<char> repeated = markRepeatedFaces(out.faces, out.points.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.faces.size(); ++i) {
      if (repeated[i] == 0) out.faces[kept++] = out.faces[i];
    }
    out.faces.resize(kept);
  }
  return out;
}

}  // namespace veltis
