#pragma once
// The edge map of a face list as CSR buckets by the smaller vertex, shared by the topology and
// the feature passes so that every one of them sees the edges and their faces in the same order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// Bucket v holds entries[start[v]] .. entries[start[v + 1]], each (larger << 32 | face), sorted:
// the key order of an ordered edge map with each edge's faces in face order, a run of one larger
// vertex being one edge. A side whose two ends are equal is no edge; a face naming an edge twice
// is entered twice.
struct EdgeBuckets {
  std::vector<std::size_t> start;      // pointCount + 1 offsets
  std::vector<std::uint64_t> entries;  // one per side that is an edge
};

inline std::uint32_t edgeBucketLarger(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry >> 32);
}
inline std::uint32_t edgeBucketFace(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry);
}

// Sorts [first, last) ascending; the short runs of a bucket or a vertex fan by insertion, longer
// ones with std::sort. Integers have one ascending order, so the result is std::sort's.
inline void sortShortRun(std::uint64_t* first, std::uint64_t* last) {
  if (last - first > 16) {
    std::sort(first, last);
    return;
  }
  for (std::uint64_t* i = first + (first == last ? 0 : 1); i < last; ++i) {
    const std::uint64_t value = *i;
    std::uint64_t* j = i;
    while (j > first && *(j - 1) > value) {
      *j = *(j - 1);
      --j;
    }
    *j = value;
  }
}

// Fills `buckets` from faces whose indices are below pointCount and below 2^32, and whose count
// is below 2^32.
void buildEdgeBuckets(const std::vector<Face>& faces, std::size_t pointCount, EdgeBuckets& buckets);

}  // namespace veltis
