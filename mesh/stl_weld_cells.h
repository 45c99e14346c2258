#pragma once
// The weld's cells, hashes and corner plans, which the binary reader's look-ahead works out before
// the weld; the weld of one triangle is defined in mesh/stl_weld.cpp. Not for use outside the
// reader's files.
//
// The helpers have internal linkage in each file that includes this header, as they had when the
// weld and the readers were one file, so each file inlines them as it did then.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/stl_reader.h"

namespace veltis::stl_detail {

struct CellKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};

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

// One triangle: its three corners welded in order, the face kept when they are distinct.
// `plans` (optional) holds the three corners' plans and receives their exact owners. Defined in
// mesh/stl_weld.cpp.
StageOutcome weldTriangle(const Point3 (&corners)[3], WeldTable& table, std::vector<Face>& faces,
                          CornerPlan* plans);

namespace {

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

// The owner of the corner's own cell when the cache holds it, else 0.
std::uint32_t recentOwner(const WeldTable& table, std::uint64_t pointHash, const Point3& p) {
  const WeldSlot& slot =
      table.recent[static_cast<std::size_t>(pointHash) & (table.recent.size() - 1)];
  const bool hit = slot.vertex != 0 && slot.check == static_cast<std::uint32_t>(pointHash >> 32) &&
                   samePoint(table.points[slot.vertex - 1], p);
  return hit ? slot.vertex : 0;
}

}  // namespace
}  // namespace veltis::stl_detail
