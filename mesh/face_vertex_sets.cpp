#include "mesh/face_vertex_sets.h"

#include <array>
#include <cstddef>
#include <utility>

#include "mesh/types/prefetch.h"

namespace veltis {
namespace {

std::uint64_t mixCorners(const std::array<std::uint64_t, 3>& v) {
  std::uint64_t h = v[0] * 0x9e3779b97f4a7c15ULL;
  h ^= (h >> 29) ^ (v[1] * 0xbf58476d1ce4e5b9ULL);
  h ^= (h >> 31) ^ (v[2] * 0x94d049bb133111ebULL);
  h ^= h >> 32;
  return h;
}

struct HashedFace {
  std::uint64_t face;
  std::uint64_t hash;
};

}  // namespace

std::array<std::uint64_t, 3> sortedCorners(const Face& f) {
  std::array<std::uint64_t, 3> v{f.a, f.b, f.c};
  if (v[1] < v[0]) std::swap(v[0], v[1]);
  if (v[2] < v[1]) std::swap(v[1], v[2]);
  if (v[1] < v[0]) std::swap(v[0], v[1]);
  return v;
}

std::vector<std::uint64_t> firstFacesWithSameVertices(const std::vector<Face>& faces,
                                                      const std::vector<char>* considered) {
  std::size_t capacity = 16;
  while (capacity < faces.size() * 2) capacity *= 2;
  const std::size_t mask = capacity - 1;
  // Each slot keeps its face's hash beside the face: a probe that meets another vertex set is
  // told apart by the hash alone, without loading that face from wherever it lies in the list.
  // Equal hashes still compare the sorted corners, so the table answers exactly as one keyed on
  // the corners: the first considered face of each vertex set is the one kept.
  std::vector<HashedFace> slots(capacity, HashedFace{kNoEarlierFace, 0});
  std::vector<std::uint64_t> first(faces.size(), kNoEarlierFace);
  // The table is far larger than the caches on a big mesh, so the slot a face will probe is
  // asked for this many faces ahead of its turn.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (i + kAhead < faces.size()) {
      const std::uint64_t ahead = mixCorners(sortedCorners(faces[i + kAhead]));
      prefetchForRead(&slots[static_cast<std::size_t>(ahead) & mask]);
    }
    if (considered != nullptr && (*considered)[i] == 0) continue;
    const std::array<std::uint64_t, 3> v = sortedCorners(faces[i]);
    const std::uint64_t hash = mixCorners(v);
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots[slot].face != kNoEarlierFace) {
      if (slots[slot].hash == hash &&
          sortedCorners(faces[static_cast<std::size_t>(slots[slot].face)]) == v) {
        first[i] = slots[slot].face;
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (slots[slot].face == kNoEarlierFace) slots[slot] = HashedFace{i, hash};
  }
  return first;
}

}  // namespace veltis
