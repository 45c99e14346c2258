// CompactMesh::weldVertices: the resolver's fixed 1e-5 mm grid weld.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/types/mesh_types.h"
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

std::uint64_t hashTriple(const std::array<std::uint32_t, 3>& t) {
  return mixKey64((std::uint64_t{t[0]} << 32 | t[1]) ^ mixKey64(t[2]));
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
  for (std::size_t i = 0; i < pointCount; ++i) {
    const GridCell cell = weldCell(points[i]);
    std::size_t slot = static_cast<std::size_t>(hashCell(cell)) & mask;
    while (slots[slot] != kEmpty && !(cellOfOutput[slots[slot]] == cell)) slot = (slot + 1) & mask;
    if (slots[slot] == kEmpty) {
      slots[slot] = static_cast<std::uint32_t>(out.points.size());
      out.points.push_back(points[i]);
      cellOfOutput.push_back(cell);
    }
    outputOf[i] = slots[slot];
  }

  out.faces.reserve(faces.size());
  std::vector<std::uint32_t> faceSlots;
  std::vector<std::array<std::uint32_t, 3>> keptTriples;
  std::size_t faceMask = 0;
  if (dropDuplicateFaces) {
    const std::size_t faceCapacity = flatTableCapacity(faces.size());
    faceSlots.assign(faceCapacity, kEmpty);
    faceMask = faceCapacity - 1;
    keptTriples.reserve(faces.size());
  }
  for (const CompactFace& f : faces) {
    const CompactFace w{outputOf[f.a], outputOf[f.b], outputOf[f.c]};
    if (w.a == w.b || w.b == w.c || w.a == w.c) continue;
    if (dropDuplicateFaces) {
      std::array<std::uint32_t, 3> t{w.a, w.b, w.c};
      if (t[0] > t[1]) std::swap(t[0], t[1]);
      if (t[1] > t[2]) std::swap(t[1], t[2]);
      if (t[0] > t[1]) std::swap(t[0], t[1]);
      std::size_t slot = static_cast<std::size_t>(hashTriple(t)) & faceMask;
      while (faceSlots[slot] != kEmpty && keptTriples[faceSlots[slot]] != t) {
        slot = (slot + 1) & faceMask;
      }
      if (faceSlots[slot] != kEmpty) continue;
      faceSlots[slot] = static_cast<std::uint32_t>(keptTriples.size());
      keptTriples.push_back(t);
    }
    out.faces.push_back(w);
  }
  return out;
}

}  // namespace veltis
