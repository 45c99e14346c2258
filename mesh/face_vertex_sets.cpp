#include "mesh/face_vertex_sets.h"

#include <algorithm>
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

namespace {

// The table below, probed at random: any index range.
std::vector<std::uint64_t> firstFacesHashed(const std::vector<Face>& faces,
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

// The same answers through buckets of the considered faces by their smallest vertex, filled in
// face order: faces with one vertex set share that vertex, so they meet in its bucket, and the
// first face of a set in the bucket is the first of the set. Every index must fit 32 bits and
// the smallest ones stay below `bucketCount`. In a welded mesh the points follow the faces, so
// the buckets are written and read nearly in order, where the table above is probed at random.
std::vector<std::uint64_t> firstFacesBucketed(const std::vector<Face>& faces,
                                              const std::vector<char>* considered,
                                              std::size_t bucketCount) {
  const std::size_t faceCount = faces.size();
  std::vector<std::uint64_t> first(faceCount, kNoEarlierFace);
  std::vector<std::uint32_t> bucketStart(bucketCount + 1, 0);
  std::vector<std::uint64_t> rest(faceCount);  // the two larger vertices, packed
  for (std::size_t i = 0; i < faceCount; ++i) {
    if (considered != nullptr && (*considered)[i] == 0) continue;
    const std::array<std::uint64_t, 3> v = sortedCorners(faces[i]);
    rest[i] = v[1] << 32 | v[2];
    ++bucketStart[static_cast<std::size_t>(v[0]) + 1];
  }
  for (std::size_t b = 0; b < bucketCount; ++b) bucketStart[b + 1] += bucketStart[b];
  std::vector<std::uint32_t> order(bucketStart[bucketCount]);
  {
    std::vector<std::uint32_t> cursor(bucketStart.begin(), bucketStart.end() - 1);
    for (std::size_t i = 0; i < faceCount; ++i) {
      if (considered != nullptr && (*considered)[i] == 0) continue;
      const Face& f = faces[i];
      const std::uint64_t smallest = std::min(f.a, std::min(f.b, f.c));
      order[cursor[static_cast<std::size_t>(smallest)]++] = static_cast<std::uint32_t>(i);
    }
  }
  // Small buckets compare every pair, the earliest match first; a large one (a vertex on many
  // faces) is sorted by (rest, face), so that the first of each run is its earliest face.
  constexpr std::uint32_t kPairwiseLimit = 16;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch;
  for (std::size_t b = 0; b < bucketCount; ++b) {
    const std::uint32_t begin = bucketStart[b];
    const std::uint32_t end = bucketStart[b + 1];
    if (end - begin < 2) continue;
    if (end - begin <= kPairwiseLimit) {
      for (std::uint32_t p = begin + 1; p < end; ++p) {
        for (std::uint32_t q = begin; q < p; ++q) {
          if (rest[order[q]] == rest[order[p]]) {
            first[order[p]] = order[q];
            break;
          }
        }
      }
      continue;
    }
    scratch.clear();
    for (std::uint32_t p = begin; p < end; ++p) scratch.emplace_back(rest[order[p]], order[p]);
    std::sort(scratch.begin(), scratch.end());
    for (std::size_t k = 1, runStart = 0; k < scratch.size(); ++k) {
      if (scratch[k].first != scratch[runStart].first) {
        runStart = k;
      } else {
        first[scratch[k].second] = scratch[runStart].second;
      }
    }
  }
  return first;
}

}  // namespace

std::vector<std::uint64_t> firstFacesWithSameVertices(const std::vector<Face>& faces,
                                                      const std::vector<char>* considered) {
  // Buckets need every index within 32 bits and the smallest ones not far beyond the faces.
  constexpr std::uint64_t kIndexLimit = 0xFFFFFFFFull;
  bool bucketed = faces.size() < kIndexLimit;
  std::uint64_t largestSmallest = 0;
  for (std::size_t i = 0; bucketed && i < faces.size(); ++i) {
    if (considered != nullptr && (*considered)[i] == 0) continue;
    const Face& f = faces[i];
    if (f.a > kIndexLimit || f.b > kIndexLimit || f.c > kIndexLimit) bucketed = false;
    largestSmallest = std::max(largestSmallest, std::min(f.a, std::min(f.b, f.c)));
  }
  if (!bucketed || largestSmallest >= 4 * static_cast<std::uint64_t>(faces.size()) + 16) {
    return firstFacesHashed(faces, considered);
  }
  return firstFacesBucketed(faces, considered, static_cast<std::size_t>(largestSmallest) + 1);
}

}  // namespace veltis
