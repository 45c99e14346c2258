#include "mesh/stl_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "mesh/large_pages.h"

namespace veltis {
namespace {

constexpr std::size_t kBinaryHeaderBytes = 84;
constexpr std::size_t kBinaryRecordBytes = 50;

StageOutcome fail(const char* message) { return {false, message}; }

bool isStlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Little-endian fields, assembled byte by byte so the host's byte order never matters.
std::uint32_t readU32(const char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

float readF32(const char* p) {
  const std::uint32_t bits = readU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 16;
  while (p < n) p *= 2;
  return p;
}

struct CellKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};

bool operator==(const CellKey& l, const CellKey& r) {
  return l.x == r.x && l.y == r.y && l.z == r.z;
}

std::uint64_t hashCell(const CellKey& k) {
  std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// A hash of the exact coordinates, for the recent-vertex cache. -0 and 0 hash apart, which only
// costs a cache miss.
std::uint64_t hashPoint(const Point3& p) {
  std::uint64_t bits[3];
  std::memcpy(&bits[0], &p.x, 8);
  std::memcpy(&bits[1], &p.y, 8);
  std::memcpy(&bits[2], &p.z, 8);
  std::uint64_t h = bits[0] * 0x9E3779B97F4A7C15ull;
  h ^= bits[1] * 0xC2B2AE3D27D4EB4Full;
  h ^= bits[2] * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

bool samePoint(const Point3& p, const Point3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }

constexpr std::size_t kRecentSlots = 4096;  // 32 KiB

constexpr std::uint32_t kCountBits = 0x1Fu;

std::uint32_t hashCheck(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32) & ~kCountBits;
}

// A cell index as a signed 64-bit integer; false when the floor is not finite or out of range.
bool cellIndex(double coordinate, double epsilon, std::int64_t& k) {
  const double q = coordinate / epsilon;
  if (std::fabs(q) < 4503599627370496.0) {
    // Below 2^52 the truncation is exact, and floor is one less where it rounded up: the same
    // value as std::floor, without a library call on targets that lack a rounding instruction.
    const auto t = static_cast<std::int64_t>(q);
    k = static_cast<double>(t) > q ? t - 1 : t;
    return true;
  }
  const double f = std::floor(q);
  if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return false;
  k = static_cast<std::int64_t>(f);
  return true;
}

bool cellOf(const Point3& p, double epsilon, CellKey& key) {
  return cellIndex(p.x, epsilon, key.x) && cellIndex(p.y, epsilon, key.y) &&
         cellIndex(p.z, epsilon, key.z);
}

// The cell a slot stands for: that of its vertex, which was in range when it was entered.
CellKey vertexCell(const WeldTable& table, std::uint32_t vertexPlusOne) {
  CellKey key;
  const bool inRange = cellOf(table.points[vertexPlusOne - 1], table.epsilon, key);
  assert(inRange);
  (void)inRange;
  return key;
}

constexpr int kBlockShift = 6;  // a block is 64 cells wide on each axis

// floor(k / 64), written out so that it does not rest on the implementation's signed shift.
std::int64_t blockIndex(std::int64_t k) {
  const auto u = static_cast<std::uint64_t>(k) >> kBlockShift;
  const std::uint64_t sign = k < 0 ? ~(~std::uint64_t{0} >> kBlockShift) : 0;
  return static_cast<std::int64_t>(u | sign);
}

CellKey blockOf(const CellKey& cell) {
  return {blockIndex(cell.x), blockIndex(cell.y), blockIndex(cell.z)};
}

// A block's two bits in the filter, both in one word.
struct FilterBits {
  std::size_t word = 0;
  std::uint64_t bits = 0;
};

// From the block's hash, which the plan of a corner keeps: the word depends on the filter's size,
// which may grow between the plan and the weld.
FilterBits filterBitsOf(const WeldTable& table, std::uint64_t h) {
  return {static_cast<std::size_t>(h) & (table.blockFilter.size() - 1),
          (std::uint64_t{1} << ((h >> 52) & 63)) | (std::uint64_t{1} << ((h >> 58) & 63))};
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

// What welding one corner computes from its coordinates alone. The binary reader works it out a
// few records ahead, so that it is computed once and the slots it names are already on their way
// from memory when the corner is welded.
struct CornerPlan {
  std::uint64_t pointHash = 0;
  std::uint32_t owner = 0;    // the cache's answer when planned (index plus one), else 0
  bool cellComputed = false;  // true: the fields below hold the corner's cell
  bool inRange = false;
  CellKey own;
  std::uint64_t ownHash = 0;
  std::uint64_t ownBlockHash = 0;  // the hash of own's block
  // An earlier corner (a record or two before, or of the same record) with exactly these
  // coordinates, else null; it is welded first.
  const CornerPlan* same = nullptr;
  // Set by the weld: index plus one of the vertex the corner welded to when that vertex owns its
  // cell and equals the corner exactly, else 0. Such a vertex is the answer for every later
  // corner equal to it, so a corner whose `same` has it needs no look-up at all.
  std::uint32_t exactOwner = 0;
};

// A hint to load the cache line at `address`; without the builtin, nothing.
void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

WeldSlot& recentSlot(WeldTable& table, std::uint64_t pointHash) {
  return table.recent[static_cast<std::size_t>(pointHash) & (table.recent.size() - 1)];
}

// The owner of the corner's own cell when the cache holds it, else 0.
std::uint32_t recentOwner(const WeldTable& table, std::uint64_t pointHash, const Point3& p) {
  const WeldSlot& slot =
      table.recent[static_cast<std::size_t>(pointHash) & (table.recent.size() - 1)];
  const bool hit = slot.vertex != 0 && slot.check == static_cast<std::uint32_t>(pointHash >> 32) &&
                   samePoint(table.points[slot.vertex - 1], p);
  return hit ? slot.vertex : 0;
}

// Plans corner `p` against the cache as it is now; where the cache does not hold it, works out
// its cell and asks for the slots that the weld will read. The table must come from
// makeWeldTable.
void planCorner(const WeldTable& table, const Point3& p, CornerPlan& plan) {
  plan.exactOwner = 0;
  plan.same = nullptr;
  plan.pointHash = hashPoint(p);
  plan.cellComputed = false;
  plan.owner = recentOwner(table, plan.pointHash, p);
  if (plan.owner != 0) return;
  plan.cellComputed = true;
  plan.inRange = cellOf(p, table.epsilon, plan.own);
  if (!plan.inRange) return;
  plan.ownHash = hashCell(plan.own);
  plan.ownBlockHash = hashCell(blockOf(plan.own));
  prefetch(&table.cells[static_cast<std::size_t>(plan.ownHash) & (table.cells.size() - 1)]);
  prefetch(&table.blockFilter[filterBitsOf(table, plan.ownBlockHash).word]);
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

// One triangle: its three corners welded in order, the face kept when they are distinct.
// `plans` (optional) holds the three corners' plans and receives their exact owners.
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

// The exponent of the leading non-zero digit of a decimal number text (digits, an optional point,
// an optional exponent), saturated; only its sign is used, to tell overflow from underflow.
std::int64_t decimalMagnitude(const char* p, const char* end) {
  std::int64_t integerDigits = 0;
  std::int64_t fractionZeros = 0;
  bool leading = true;
  bool nonZero = false;
  while (p < end && *p >= '0' && *p <= '9') {
    if (*p != '0') leading = false;
    if (!leading) ++integerDigits;
    ++p;
  }
  nonZero = integerDigits > 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') {
      if (!nonZero && *p == '0') ++fractionZeros;
      if (*p != '0') nonZero = true;
      ++p;
    }
  }
  std::int64_t magnitude = integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1);
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::int64_t exponent = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// One double as `std::istream >> double` reads it in the classic locale: skip white space, take
// the longest run of sign, digits, one point and one exponent (which needs a digit before it),
// then convert that run; the run must convert in full. An overflow fails, an underflow gives the
// rounded value, as the stream does.
bool scanClassicDouble(const char*& p, const char* end, double& value) {
  while (p < end && isStlSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* first = p;
  bool digits = false;
  bool point = false;
  bool exponent = false;
  while (p < end) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      digits = true;
      ++p;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      ++p;
    } else if ((c == 'e' || c == 'E') && !exponent && digits) {
      exponent = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
    } else {
      break;
    }
  }
  if (first == p) return false;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(first, p, v, std::chars_format::general);
  if (r.ptr != p) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (decimalMagnitude(first, p) > 0) return false;
    v = 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = negative ? -v : v;
  return std::isfinite(value);
}

bool scanWord(const char*& p, const char* end, std::string_view& word) {
  while (p < end && isStlSpace(*p)) ++p;
  const char* first = p;
  while (p < end && !isStlSpace(*p)) ++p;
  word = std::string_view(first, static_cast<std::size_t>(p - first));
  return !word.empty();
}

void binaryCorner(const char* record, int c, Point3& p) {
  p.x = readF32(record + 12 * c);
  p.y = readF32(record + 12 * c + 4);
  p.z = readF32(record + 12 * c + 8);
}

// The binary reader plans record i + kPlanAhead while it welds record i: far enough ahead to
// cover the memory's latency, near enough that what was asked for is still in cache when used.
constexpr std::uint32_t kPlanAhead = 8;
constexpr std::uint32_t kPlanRing = 16;  // a power of two above kPlanAhead

// One record's corners, parsed once, and their plans. `keyXY` and `keyZ` hold each corner's 12
// bytes as read: equal bytes are equal coordinates, which is all the look-back needs (a corner
// whose bytes differ from an equal one, such as -0 for 0, is only planned on its own).
struct RecordPlan {
  Point3 corners[3];
  std::array<std::uint64_t, 3> keyXY;
  std::array<std::uint32_t, 3> keyZ;
  CornerPlan plans[3];
};

// The plan of the last of the first `count` corners of `record` whose bytes are `xy` and `z`, else
// null.
const CornerPlan* sameCorner(const RecordPlan& record, int count, std::uint64_t xy,
                             std::uint32_t z) {
  for (int c = count - 1; c >= 0; --c) {
    if (record.keyXY[static_cast<std::size_t>(c)] == xy &&
        record.keyZ[static_cast<std::size_t>(c)] == z) {
      return &record.plans[c];
    }
  }
  return nullptr;
}

// Plans record i, whose 50 bytes start at `record`, into its ring entry. A corner equal to one
// before it in the record or in the two records before (neighbouring triangles share corners)
// takes over that corner's plan and is linked to it; the others are planned afresh.
void planRecord(const WeldTable& table, const char* record, std::uint32_t i,
                std::array<RecordPlan, kPlanRing>& ring) {
  RecordPlan& plan = ring[i & (kPlanRing - 1)];
  const RecordPlan* before1 = i >= 1 ? &ring[(i - 1) & (kPlanRing - 1)] : nullptr;
  const RecordPlan* before2 = i >= 2 ? &ring[(i - 2) & (kPlanRing - 1)] : nullptr;
  const char* corners = record + 12;  // after the normal
  for (int c = 0; c < 3; ++c) {
    const auto k = static_cast<std::size_t>(c);
    std::memcpy(&plan.keyXY[k], corners + 12 * c, 8);
    std::memcpy(&plan.keyZ[k], corners + 12 * c + 8, 4);
    binaryCorner(corners, c, plan.corners[c]);
    // Of the record's own corners only 0 ... c - 1 are planned yet; the latest match first.
    const CornerPlan* same = sameCorner(plan, c, plan.keyXY[k], plan.keyZ[k]);
    if (same == nullptr && before1 != nullptr) {
      same = sameCorner(*before1, 3, plan.keyXY[k], plan.keyZ[k]);
    }
    if (same == nullptr && before2 != nullptr) {
      same = sameCorner(*before2, 3, plan.keyXY[k], plan.keyZ[k]);
    }
    CornerPlan& own = plan.plans[c];
    if (same != nullptr) {
      own = *same;
      own.exactOwner = 0;
      own.same = same;
    } else {
      planCorner(table, plan.corners[c], own);
    }
  }
}

// Reads `count` records in blocks of at most `blockRecords`: `load(first, n)` gives the bytes of
// records first ... first + n - 1, or nullptr when they cannot be had (the read then fails with
// "malformed binary STL length"). Planning looks ahead within a block only, so a block's bytes
// are needed only while it is welded.
template <typename Load>
StageOutcome readBinary(std::uint32_t count, std::uint32_t blockRecords, Load load, double epsilon,
                        std::vector<Point3>& points, std::vector<Face>& faces) {
  assert(blockRecords > 0);
  WeldTable table = makeWeldTable(epsilon, count / 2 + 64);
  std::vector<Face> built;
  built.reserve(count);
  adviseLargePages(built.data(), built.capacity() * sizeof(Face));
  std::array<RecordPlan, kPlanRing> ring;
  constexpr std::uint32_t kMask = kPlanRing - 1;
  for (std::uint32_t first = 0; first < count;) {
    const std::uint32_t end = first + std::min(blockRecords, count - first);
    const char* block = load(first, end - first);
    if (block == nullptr) return fail("malformed binary STL length");
    const auto record = [&](std::uint32_t i) {
      return block + kBinaryRecordBytes * std::size_t{i - first};
    };
    for (std::uint32_t i = first; i < end && i - first < kPlanAhead; ++i) {
      planRecord(table, record(i), i, ring);
    }
    for (std::uint32_t i = first; i < end; ++i) {
      if (end - i > kPlanAhead) planRecord(table, record(i + kPlanAhead), i + kPlanAhead, ring);
      RecordPlan& plan = ring[i & kMask];
      for (const Point3& c : plan.corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
          return fail("non-finite binary STL vertex");
        }
      }
      StageOutcome welded = weldTriangle(plan.corners, table, built, plan.plans);
      if (!welded.ok) return welded;
    }
    first = end;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

// The triangle count of a binary file of `size` bytes whose header is `header` (84 bytes), when
// its length matches that count exactly and the count is within the limit: only then is the
// count trusted and the file read as binary.
bool binaryCountOf(const char* header, std::uint64_t size, std::uint32_t& count) {
  count = readU32(header + 80);
  return count <= kStlTriangleLimit &&
         size == kBinaryHeaderBytes + kBinaryRecordBytes * static_cast<std::uint64_t>(count);
}

StageOutcome readAscii(const char* data, std::size_t size, double epsilon,
                       std::vector<Point3>& points, std::vector<Face>& faces) {
  StlText text{data, size, 0};
  std::string_view line;
  if (!readStlLine(text, line) || !matchStlKeyword(line, "solid")) {
    return fail("ASCII STL must start with solid");
  }
  // A compact facet takes about 128 bytes; a closed surface has half as many vertices as faces.
  WeldTable table = makeWeldTable(epsilon, size / 256 + 64);
  std::vector<Face> built;
  for (;;) {
    if (!readStlLine(text, line)) return fail("malformed ASCII STL ending");
    if (matchStlKeyword(line, "endsolid")) {
      if (readStlLine(text, line)) return fail("malformed ASCII STL ending");
      break;
    }
    double ignored[3];
    if (!parseStlNumberLine(line, "facet", "normal", ignored[0], ignored[1], ignored[2])) {
      return fail("malformed ASCII STL facet");
    }
    if (!readStlLine(text, line) || line != "outer loop") {
      return fail("malformed ASCII STL outer loop");
    }
    Point3 corners[3];
    for (Point3& c : corners) {
      if (!readStlLine(text, line) || !parseStlNumberLine(line, "vertex", {}, c.x, c.y, c.z)) {
        return fail("malformed ASCII STL vertex");
      }
    }
    if (!readStlLine(text, line) || line != "endloop" || !readStlLine(text, line) ||
        line != "endfacet") {
      return fail("malformed ASCII STL facet ending");
    }
    if (built.size() >= kStlTriangleLimit) return fail("ASCII STL triangle limit exceeded");
    StageOutcome welded = weldStlTriangle(corners[0], corners[1], corners[2], table, built);
    if (!welded.ok) return welded;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

bool validEpsilon(double epsilon) { return std::isfinite(epsilon) && epsilon >= 0.0; }

}  // namespace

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

bool readStlLine(StlText& text, std::string_view& line) {
  while (text.position < text.size) {
    const char* first = text.data + text.position;
    const std::size_t rest = text.size - text.position;
    const void* newline = std::memchr(first, '\n', rest);
    const char* last = newline != nullptr ? static_cast<const char*>(newline) : first + rest;
    text.position = static_cast<std::size_t>(last - text.data) + (newline != nullptr ? 1 : 0);
    while (first < last && isStlSpace(*first)) ++first;
    while (last > first && isStlSpace(last[-1])) --last;
    if (first < last) {
      line = std::string_view(first, static_cast<std::size_t>(last - first));
      return true;
    }
  }
  return false;
}

bool matchStlKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() || line.compare(0, keyword.size(), keyword) != 0) return false;
  return line.size() == keyword.size() || isStlSpace(line[keyword.size()]);
}

bool parseStlNumberLine(std::string_view line, std::string_view first, std::string_view second,
                        double& x, double& y, double& z) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::string_view word;
  if (!scanWord(p, end, word) || word != first) return false;
  if (!second.empty() && (!scanWord(p, end, word) || word != second)) return false;
  if (!scanClassicDouble(p, end, x) || !scanClassicDouble(p, end, y) ||
      !scanClassicDouble(p, end, z)) {
    return false;
  }
  while (p < end && isStlSpace(*p)) ++p;
  return p == end;
}

StageOutcome readStlBytes(const char* data, std::size_t size, double epsilon,
                          std::vector<Point3>& points, std::vector<Face>& faces) {
  points = {};
  faces = {};
  if (!validEpsilon(epsilon)) return fail("invalid STL weld epsilon");
  if (size == 0) return fail("empty STL");
  if (size > kStlByteLimit) return fail("STL byte limit exceeded");
  const double e = epsilon > 0.0 ? epsilon : kStlDefaultWeldEpsilon;
  if (size < kBinaryHeaderBytes) return readAscii(data, size, e, points, faces);

  std::uint32_t count = 0;
  if (binaryCountOf(data, size, count)) {
    const char* records = data + kBinaryHeaderBytes;
    const auto inMemory = [records](std::uint32_t first, std::uint32_t) {
      return records + kBinaryRecordBytes * std::size_t{first};
    };
    return readBinary(count, std::max<std::uint32_t>(count, 1), inMemory, e, points, faces);
  }
  std::size_t start = 0;
  while (start < size && isStlSpace(data[start])) ++start;
  if (size - start >= 5 && std::memcmp(data + start, "solid", 5) == 0) {
    return readAscii(data, size, e, points, faces);
  }
  if (count > kStlTriangleLimit) return fail("binary STL triangle limit exceeded");
  if (std::memchr(data, 0, kBinaryHeaderBytes) != nullptr)
    return fail("malformed binary STL length");
  return readAscii(data, size, e, points, faces);
}

StageOutcome readStl(const std::filesystem::path& path, double epsilon, std::vector<Point3>& points,
                     std::vector<Face>& faces) {
  points = {};
  faces = {};
  if (!validEpsilon(epsilon)) return fail("invalid STL weld epsilon");
  // Only a regular file (links followed) is opened. Some systems open a directory for reading and
  // report a size for it; opening a FIFO waits for a writer that may never come, and a device
  // may have no end: none of them is an STL file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail("failed to open STL");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("failed to open STL");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(-1);
  if (end <= 0) return fail("empty STL");
  if (static_cast<std::uint64_t>(end) > kStlByteLimit) return fail("STL byte limit exceeded");
  const auto size = static_cast<std::size_t>(end);
  const double e = epsilon > 0.0 ? epsilon : kStlDefaultWeldEpsilon;

  // A binary file is read a block of records at a time into one buffer that stays in cache, so
  // the file is never held whole. Should the file change under the read (a block comes short),
  // it is read again whole and judged as it is then.
  if (size >= kBinaryHeaderBytes) {
    char header[kBinaryHeaderBytes];
    in.seekg(0, std::ios::beg);
    in.read(header, sizeof header);
    std::uint32_t count = 0;
    if (in.gcount() == static_cast<std::streamsize>(sizeof header) &&
        binaryCountOf(header, size, count)) {
      constexpr std::uint32_t kBlockRecords = 4096;  // 200 KiB
      std::vector<char> buffer(kBinaryRecordBytes * std::min(kBlockRecords, count));
      bool shortRead = false;
      const auto fromFile = [&](std::uint32_t, std::uint32_t n) -> const char* {
        const auto bytes = static_cast<std::streamsize>(kBinaryRecordBytes * std::size_t{n});
        in.read(buffer.data(), bytes);
        if (in.gcount() == bytes) return buffer.data();
        shortRead = true;
        return nullptr;
      };
      StageOutcome r = readBinary(count, kBlockRecords, fromFile, e, points, faces);
      if (!shortRead) return r;
    }
  }

  in.clear();  // a short read above left the stream failed
  in.seekg(0, std::ios::beg);
  // Uninitialised storage: the bytes are overwritten by the read at once.
  std::unique_ptr<char[]> bytes(new char[size]);
  adviseLargePages(bytes.get(), size);
  in.read(bytes.get(), static_cast<std::streamsize>(size));
  const auto read = static_cast<std::size_t>(in.gcount());
  return readStlBytes(bytes.get(), read, epsilon, points, faces);
}

}  // namespace veltis
