/*
 * Builds the edge buckets in two passes over the sides of the faces, one counting and one filling,
 * with the offsets computed in between, then sorts each bucket. Both passes must skip the same
 * sides with equal ends, or the offsets would not match the entries.
 */
#include "topology/edge_buckets.h"

#include <algorithm>
#include <cassert>

namespace veltis {

void buildEdgeBuckets(const std::vector<Face>& faces, std::size_t pointCount,
                      EdgeBuckets& buckets) {
  std::vector<std::size_t>& start = buckets.start;
  start.assign(pointCount + 1, 0);
  for (const Face& face : faces) {
    for (int s = 0; s < 3; ++s) {
      const std::uint64_t u = face[s];
      const std::uint64_t v = face[(s + 1) % 3];
      assert(u < pointCount && v < pointCount);
      if (u != v) ++start[std::min(u, v)];
    }
  }
  // Counts to start offsets in place; the last becomes the total.
  std::size_t running = 0;
  for (std::size_t& c : start) {
    const std::size_t n = c;
    c = running;
    running += n;
  }
  std::vector<std::uint64_t>& entries = buckets.entries;
  entries.assign(running, 0);
  {
    // Write cursors, one per bucket, copied so that start keeps its offsets while the entries are
    // placed.
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < faces.size(); ++f) {
      const Face& face = faces[f];
      for (int s = 0; s < 3; ++s) {
        const std::uint64_t u = face[s];
        const std::uint64_t v = face[(s + 1) % 3];
        if (u == v) continue;
        // Side 7-3 of face 5 lands in bucket 3 as (7 << 32) | 5, so sorting groups by larger
        // vertex, then by face.
        entries[fill[std::min(u, v)]++] = (std::max(u, v) << 32) | f;
      }
    }
  }
  for (std::size_t k = 0; k < pointCount; ++k) {
    if (start[k + 1] - start[k] > 1) {
      sortShortRun(entries.data() + start[k], entries.data() + start[k + 1]);
    }
  }
}

}  // namespace veltis
