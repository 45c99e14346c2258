// The weld: corners closer than the epsilon become one vertex, through a hash table of grid
// cells, a filter of occupied blocks and a cache of recent exact vertices.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "mesh/large_pages.h"
#include "mesh/stl_reader.h"
#include "mesh/stl_reader_internal.h"
#include "mesh/stl_weld_cells.h"

namespace veltis {
namespace stl_detail {
namespace {

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 16;
  while (p < n) p *= 2;
  return p;
}

bool operator==(const CellKey& l, const CellKey& r) {
  return l.x == r.x && l.y == r.y && l.z == r.z;
}

constexpr std::size_t kRecentSlots = 4096;  // 32 KiB

constexpr std::uint32_t kCountBits = 0x1Fu;

std::uint32_t hashCheck(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32) & ~kCountBits;
}

// The cell a slot stands for: that of its vertex, which was in range when it was entered.
CellKey vertexCell(const WeldTable& table, std::uint32_t vertexPlusOne) {
  CellKey key;
  const bool inRange = cellOf(table.points[vertexPlusOne - 1], table.epsilon, key);
  assert(inRange);
  (void)inRange;
  return key;
}

bool filterHasHash(const WeldTable& table, std::uint64_t blockHash) {
  const FilterBits f = filterBitsOf(table, blockHash);
  return (table.blockFilter[f.word] & f.bits) == f.bits;
}

void filterAddHash(WeldTable& table, std::uint64_t blockHash) {
  const FilterBits f = filterBitsOf(table, blockHash);
  table.blockFilter[f.word] |= f.bits;
}

// Linear probing over a table at most half full, so the probe always reaches an empty slot.
// `matches(slot)` is asked only for slots whose check bits agree with the hash.
template <typename Matches>
std::size_t probe(const std::vector<WeldSlot>& slots, std::uint64_t hash, Matches matches,
                  bool& found) {
  const std::size_t mask = slots.size() - 1;
  const std::uint32_t check = hashCheck(hash);
  std::size_t index = static_cast<std::size_t>(hash) & mask;
  for (;;) {
    const WeldSlot& slot = slots[index];
    if (slot.vertex == 0) {
      found = false;
      return index;
    }
    if ((slot.check & ~kCountBits) == check && matches(slot)) {
      found = true;
      return index;
    }
    index = (index + 1) & mask;
  }
}

std::size_t findCell(const WeldTable& table, const CellKey& key, std::uint64_t hash, bool& found) {
  return probe(
      table.cells, hash,
      [&](const WeldSlot& slot) { return vertexCell(table, slot.vertex) == key; }, found);
}

// The corner's own cell: a vertex at exactly the corner's coordinates is in it without computing
// its cell again.
std::size_t findOwnCell(const WeldTable& table, const CellKey& key, std::uint64_t hash,
                        const Point3& p, bool& found) {
  return probe(
      table.cells, hash,
      [&](const WeldSlot& slot) {
        const Point3& q = table.points[slot.vertex - 1];
        return samePoint(q, p) || vertexCell(table, slot.vertex) == key;
      },
      found);
}

// Gives `v` `n` copies of `value` in fresh storage advised for large pages. Storage of a large
// page or more gets one large page extra, so that whole large pages cover it wherever the
// allocator puts it; the extra is never touched beyond the last large page used.
template <typename T>
void assignOnLargePages(std::vector<T>& v, std::size_t n, const T& value) {
  std::vector<T> fresh;
  const std::size_t extra = n * sizeof(T) >= kLargePageBytes ? kLargePageBytes / sizeof(T) : 0;
  fresh.reserve(n + extra);
  adviseLargePages(fresh.data(), fresh.capacity() * sizeof(T));
  fresh.assign(n, value);
  v = std::move(fresh);
}

// Doubles the cell table and the filter together, so that both keep their density. A table that
// did not come from makeWeldTable (a default-constructed one) has neither: its first corner asks
// for growth before any slot is read, and it gets the smallest sizes makeWeldTable gives. Its
// cache stays empty, which costs only the short cut.
void grow(WeldTable& table) {
  std::vector<WeldSlot> old = std::move(table.cells);
  const std::size_t cells = old.empty() ? nextPowerOfTwo(0) : old.size() * 2;
  const std::size_t filter = table.blockFilter.empty() ? cells / 4 : table.blockFilter.size() * 2;
  assignOnLargePages(table.cells, cells, WeldSlot{});
  assignOnLargePages(table.blockFilter, filter, std::uint64_t{0});
  const std::size_t mask = table.cells.size() - 1;
  for (const WeldSlot& slot : old) {
    if (slot.vertex == 0) continue;
    const CellKey cell = vertexCell(table, slot.vertex);
    std::size_t index = static_cast<std::size_t>(hashCell(cell)) & mask;
    while (table.cells[index].vertex != 0) index = (index + 1) & mask;
    table.cells[index] = slot;
    filterAddHash(table, hashCell(blockOf(cell)));
  }
}

// A neighbouring cell index. At the ends of the 64-bit range it wraps to a cell at the other end,
// whose vertices are never within epsilon, so the wrapped look-up finds nothing to weld.
std::int64_t offsetCell(std::int64_t k, int d) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(k) +
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
}

bool withinEpsilon(const Point3& p, const Point3& q, double e) {
  return std::fabs(p.x - q.x) <= e && std::fabs(p.y - q.y) <= e && std::fabs(p.z - q.z) <= e;
}

std::uint32_t appendVertex(WeldTable& table, const Point3& p) {
  // At most three vertices per triangle of a 256 MiB file: far below the 32-bit range.
  assert(table.points.size() < std::numeric_limits<std::uint32_t>::max());
  table.points.push_back(p);
  return static_cast<std::uint32_t>(table.points.size() - 1);
}

// False only when no block that the 27 cells around `own` reach can hold a cell of the table;
// true also when the cell is at the very end of the range, where the blocks are not worth
// working out.
// `ownBlockHash` is the hash of own's block: where the cells on both sides of own are in the same
// block on every axis, that block is the only one to ask.
bool neighbourhoodMayBeOccupied(const WeldTable& table, const CellKey& own,
                                std::uint64_t ownBlockHash) {
  const auto inner = [](std::int64_t k) {
    const std::uint64_t inBlock =
        static_cast<std::uint64_t>(k) & ((std::uint64_t{1} << kBlockShift) - 1);
    return inBlock != 0 && inBlock != (std::uint64_t{1} << kBlockShift) - 1;
  };
  if (inner(own.x) && inner(own.y) && inner(own.z)) return filterHasHash(table, ownBlockHash);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (own.x == kMin || own.y == kMin || own.z == kMin) return true;
  const CellKey lo = blockOf({own.x - 1, own.y - 1, own.z - 1});
  const CellKey hi = blockOf({own.x + 1, own.y + 1, own.z + 1});
  for (std::int64_t bx = lo.x; bx <= hi.x; ++bx) {
    for (std::int64_t by = lo.y; by <= hi.y; ++by) {
      for (std::int64_t bz = lo.z; bz <= hi.z; ++bz) {
        if (filterHasHash(table, hashCell({bx, by, bz}))) return true;
      }
    }
  }
  return false;
}

// Enters the new vertex `index` as the owner of its cell (hash `ownHash`, empty slot `ownSlot`,
// its block's hash `ownBlockHash`), with `neighbourCount` occupied cells around it, into the table
// and the filter.
void enterCell(WeldTable& table, std::uint64_t ownHash, std::uint64_t ownBlockHash,
               std::size_t ownSlot, std::uint32_t index, std::size_t neighbourCount) {
  WeldSlot& slot = table.cells[ownSlot];
  slot.vertex = index + 1;
  slot.check = hashCheck(ownHash) | static_cast<std::uint32_t>(neighbourCount + 1);
  ++table.occupiedCells;
  filterAddHash(table, ownBlockHash);
}

WeldSlot& recentSlot(WeldTable& table, std::uint64_t pointHash) {
  return table.recent[static_cast<std::size_t>(pointHash) & (table.recent.size() - 1)];
}

// Welds `p`; `plan` (optional) holds what planCorner worked out for it. `exactOwner` becomes the
// index plus one when the answer owns its cell and equals `p` exactly, else 0.
bool weldCorner(const Point3& p, WeldTable& table, std::uint32_t& index, const CornerPlan* plan,
                std::uint32_t& exactOwner) {
  exactOwner = 0;
  const double e = table.epsilon;
  // A vertex that owns its cell and equals the corner exactly is its answer: any vertex appended
  // after it within epsilon would have met it in its own search and not been appended, and those
  // before it were searched when it was appended.
  WeldSlot* recent = nullptr;
  std::uint32_t recentCheck = 0;
  std::uint32_t owner = 0;
  if (!table.recent.empty()) {
    const std::uint64_t pointHash = plan != nullptr ? plan->pointHash : hashPoint(p);
    // An owner stays the answer for a corner equal to it, so the plan's answer still holds. A
    // planned corner the cache did not answer is not asked again: a corner repeated since the
    // plan is almost always one of the records its plan looked back on, and the own cell's probe
    // below gives the same answer.
    owner = plan != nullptr ? plan->owner : recentOwner(table, pointHash, p);
    if (owner != 0) {
      index = owner - 1;
      exactOwner = owner;
      return true;
    }
    recent = &recentSlot(table, pointHash);
    recentCheck = static_cast<std::uint32_t>(pointHash >> 32);
  }
  CellKey own;
  std::uint64_t ownHash = 0;
  std::uint64_t ownBlockHash = 0;
  if (plan != nullptr && plan->cellComputed) {
    if (!plan->inRange) return false;
    own = plan->own;
    ownHash = plan->ownHash;
    ownBlockHash = plan->ownBlockHash;
  } else {
    if (!cellOf(p, e, own)) return false;
    ownHash = hashCell(own);
    ownBlockHash = hashCell(blockOf(own));
  }
  // Grown before any slot position is taken, so that the positions below stay valid.
  if ((table.occupiedCells + 1) * 2 > table.cells.size()) grow(table);

  bool ownFound = false;
  const std::size_t ownSlot = findOwnCell(table, own, ownHash, p, ownFound);
  if (ownFound) {
    const std::uint32_t v = table.cells[ownSlot].vertex - 1;
    if (samePoint(table.points[v], p)) {
      index = v;
      exactOwner = v + 1;
      if (recent != nullptr) *recent = {v + 1, recentCheck};
      return true;
    }
    if ((table.cells[ownSlot].check & kCountBits) == 1) {
      // No other cell of the 27 is occupied: the own cell's vertex is the only candidate.
      index = withinEpsilon(table.points[v], p, e) ? v : appendVertex(table, p);
      return true;
    }
  }
  if (!ownFound && !neighbourhoodMayBeOccupied(table, own, ownBlockHash)) {
    index = appendVertex(table, p);
    enterCell(table, ownHash, ownBlockHash, ownSlot, index, 0);
    exactOwner = index + 1;
    if (recent != nullptr) *recent = {index + 1, recentCheck};
    return true;
  }

  // Search order: x outermost, z innermost; the first vertex within epsilon wins.
  std::array<std::size_t, 26> occupiedNeighbours{};
  std::size_t neighbourCount = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        const bool isOwn = dx == 0 && dy == 0 && dz == 0;
        bool found = ownFound;
        std::size_t slot = ownSlot;
        if (!isOwn) {
          const CellKey key{offsetCell(own.x, dx), offsetCell(own.y, dy), offsetCell(own.z, dz)};
          slot = findCell(table, key, hashCell(key), found);
        }
        if (!found) continue;
        const std::uint32_t v = table.cells[slot].vertex - 1;
        if (withinEpsilon(table.points[v], p, e)) {
          index = v;
          return true;
        }
        if (!isOwn) occupiedNeighbours[neighbourCount++] = slot;
      }
    }
  }

  index = appendVertex(table, p);
  if (!ownFound) {
    enterCell(table, ownHash, ownBlockHash, ownSlot, index, neighbourCount);
    exactOwner = index + 1;
    if (recent != nullptr) *recent = {index + 1, recentCheck};
    for (std::size_t i = 0; i < neighbourCount; ++i) ++table.cells[occupiedNeighbours[i]].check;
  }
  return true;
}

}  // namespace

StageOutcome weldTriangle(const Point3 (&corners)[3], WeldTable& table, std::vector<Face>& faces,
                          CornerPlan* plans) {
  std::uint32_t i[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    std::uint32_t exactOwner = 0;
    if (plans != nullptr && plans[c].same != nullptr && plans[c].same->exactOwner != 0) {
      exactOwner = plans[c].same->exactOwner;
      i[c] = exactOwner - 1;
    } else if (!weldCorner(corners[c], table, i[c], plans != nullptr ? plans + c : nullptr,
                           exactOwner)) {
      return fail("STL weld grid coordinate out of range");
    }
    if (plans != nullptr) plans[c].exactOwner = exactOwner;
  }
  if (i[0] != i[1] && i[1] != i[2] && i[0] != i[2]) faces.push_back({i[0], i[1], i[2]});
  return {};
}

}  // namespace stl_detail

using namespace stl_detail;

WeldTable makeWeldTable(double epsilon, std::size_t expectedVertices) {
  WeldTable table;
  table.epsilon = epsilon;
  table.points.reserve(expectedVertices);
  adviseLargePages(table.points.data(), table.points.capacity() * sizeof(Point3));
  assignOnLargePages(table.cells, nextPowerOfTwo(expectedVertices * 2), WeldSlot{});
  // 16 filter bits per cell slot, 32 or more per owner: false alarms stay rare.
  assignOnLargePages(table.blockFilter, table.cells.size() / 4, std::uint64_t{0});
  table.recent.assign(std::min(nextPowerOfTwo(expectedVertices), kRecentSlots), WeldSlot{});
  return table;
}

StageOutcome weldStlTriangle(const Point3& c0, const Point3& c1, const Point3& c2, WeldTable& table,
                             std::vector<Face>& faces) {
  const Point3 corners[3] = {c0, c1, c2};
  return weldTriangle(corners, table, faces, nullptr);
}

}  // namespace veltis
