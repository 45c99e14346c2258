/*
 * Computes a 64-bit FNV-1a digest of a mesh from its counts, coordinates and face indices, in
 * stored order, so reordering points or faces generally changes it.
 */
#include "report/manifest_stand_ins.h"

#include <cstring>

namespace veltis {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Takes the low byte first by shifting, so the result does not depend on the machine's byte order.
void hashWord(std::uint64_t& hash, std::uint64_t word) {
  for (int byte = 0; byte < 8; ++byte) {
    hash ^= (word >> (8 * byte)) & 0xffu;
    hash *= kFnvPrime;
  }
}

// Hashes the bit pattern, so 0.0 and -0.0 count as different.
void hashDouble(std::uint64_t& hash, double value) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value, "double must be 8 bytes");
  std::memcpy(&bits, &value, sizeof bits);
  hashWord(hash, bits);
}

}  // namespace

std::uint64_t meshDigest(const std::vector<Point3>& points, const std::vector<Face>& faces) {
  std::uint64_t hash = kFnvOffsetBasis;
  hashWord(hash, points.size());
  for (const Point3& p : points) {
    hashDouble(hash, p.x);
    hashDouble(hash, p.y);
    hashDouble(hash, p.z);
  }
  hashWord(hash, faces.size());
  for (const Face& f : faces) {
    hashWord(hash, f.a);
    hashWord(hash, f.b);
    hashWord(hash, f.c);
  }
  return hash;
}

}  // namespace veltis
