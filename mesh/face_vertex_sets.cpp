#include "mesh/face_vertex_sets.h"

#include <array>
#include <cstddef>
#include <utility>

namespace veltis {
namespace {

std::uint64_t mixCorners(const std::array<std::uint64_t, 3>& v) {
  std::uint64_t h = v[0] * 0x9e3779b97f4a7c15ULL;
  h ^= (h >> 29) ^ (v[1] * 0xbf58476d1ce4e5b9ULL);
  h ^= (h >> 31) ^ (v[2] * 0x94d049bb133111ebULL);
  h ^= h >> 32;
  return h;
}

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
  std::vector<std::uint64_t> slots(capacity, kNoEarlierFace);
  std::vector<std::uint64_t> first(faces.size(), kNoEarlierFace);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (considered != nullptr && (*considered)[i] == 0) continue;
    const std::array<std::uint64_t, 3> v = sortedCorners(faces[i]);
    std::size_t slot = static_cast<std::size_t>(mixCorners(v)) & mask;
    while (slots[slot] != kNoEarlierFace) {
      if (sortedCorners(faces[static_cast<std::size_t>(slots[slot])]) == v) {
        first[i] = slots[slot];
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (slots[slot] == kNoEarlierFace) slots[slot] = i;
  }
  return first;
}

}  // namespace veltis
