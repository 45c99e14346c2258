#include "mesh/compact_edge_groups.h"

#include <cassert>
#include <cstddef>
#include <limits>

namespace veltis {

namespace {

constexpr std::uint32_t kEmptySlot = std::numeric_limits<std::uint32_t>::max();

std::uint64_t undirectedKey(std::uint32_t u, std::uint32_t v) {
  const std::uint32_t lo = u < v ? u : v;
  const std::uint32_t hi = u < v ? v : u;
  return (std::uint64_t{lo} << 32) | hi;
}

std::uint64_t mixKey(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

// Numbers the groups through an open-addressing table keyed by the edge: any index range.
void numberGroupsHashed(const std::vector<CompactFace>& faces, std::vector<std::uint32_t>& groupOf,
                        std::vector<std::uint32_t>& groupSize) {
  const std::size_t halfEdgeCount = faces.size() * 3;
  // Open addressing, load at most one half: slots hold a group number, the key is kept per group.
  std::size_t capacity = 16;
  while (capacity < halfEdgeCount * 2) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> slots(capacity, kEmptySlot);
  std::vector<std::uint64_t> groupKey;
  groupKey.reserve(halfEdgeCount / 2 + 1);
  groupSize.reserve(halfEdgeCount / 2 + 1);

  for (std::size_t f = 0; f < faces.size(); ++f) {
    const CompactFace& face = faces[f];
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t key = undirectedKey(face[i], face[(i + 1) % 3]);
      std::size_t slot = static_cast<std::size_t>(mixKey(key)) & mask;
      while (slots[slot] != kEmptySlot && groupKey[slots[slot]] != key) slot = (slot + 1) & mask;
      if (slots[slot] == kEmptySlot) {
        slots[slot] = static_cast<std::uint32_t>(groupKey.size());
        groupKey.push_back(key);
        groupSize.push_back(0);
      }
      const std::uint32_t g = slots[slot];
      groupOf[3 * f + static_cast<std::size_t>(i)] = g;
      ++groupSize[g];
    }
  }
}

// The same numbering through buckets of half-edges by their lower vertex: within a bucket the
// half-edges stay in order, so the first one with the same upper vertex is the edge's first
// half-edge. The buckets are read in vertex order, which in a welded mesh follows the faces, where
// the table above is read at random. Needs the largest index to be small beside the half-edges.
void numberGroupsByVertex(const std::vector<CompactFace>& faces, std::uint32_t largest,
                          std::vector<std::uint32_t>& groupOf,
                          std::vector<std::uint32_t>& groupSize) {
  const std::size_t halfEdgeCount = faces.size() * 3;
  const std::size_t vertexCount = static_cast<std::size_t>(largest) + 1;
  std::vector<std::uint32_t> bucketStart(vertexCount + 1, 0);
  for (const CompactFace& face : faces) {
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = face[i];
      const std::uint32_t v = face[(i + 1) % 3];
      ++bucketStart[(u < v ? u : v) + std::size_t{1}];
    }
  }
  for (std::size_t k = 0; k < vertexCount; ++k) bucketStart[k + 1] += bucketStart[k];
  std::vector<std::uint32_t> cursor(bucketStart.begin(), bucketStart.end() - 1);
  std::vector<std::uint32_t> upper(halfEdgeCount);
  std::vector<std::uint32_t> halfEdge(halfEdgeCount);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const CompactFace& face = faces[f];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = face[i];
      const std::uint32_t v = face[(i + 1) % 3];
      const std::uint32_t at = cursor[u < v ? u : v]++;
      upper[at] = u < v ? v : u;
      halfEdge[at] = static_cast<std::uint32_t>(3 * f + static_cast<std::size_t>(i));
    }
  }
  groupSize.reserve(halfEdgeCount / 2 + 1);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const CompactFace& face = faces[f];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = face[i];
      const std::uint32_t v = face[(i + 1) % 3];
      const std::uint32_t lo = u < v ? u : v;
      const std::uint32_t hi = u < v ? v : u;
      std::uint32_t at = bucketStart[lo];
      while (upper[at] != hi) ++at;  // this half-edge itself is in the bucket
      const std::size_t h = 3 * f + static_cast<std::size_t>(i);
      std::uint32_t g = 0;
      if (halfEdge[at] == h) {
        g = static_cast<std::uint32_t>(groupSize.size());
        groupSize.push_back(0);
      } else {
        g = groupOf[halfEdge[at]];
      }
      groupOf[h] = g;
      ++groupSize[g];
    }
  }
}

}  // namespace

CompactEdgeGroups buildCompactEdgeGroups(const std::vector<CompactFace>& faces) {
  assert(faces.size() < std::numeric_limits<std::uint32_t>::max() / 3);
  const std::size_t halfEdgeCount = faces.size() * 3;
  CompactEdgeGroups groups;
  groups.groupOf.resize(halfEdgeCount);
  std::vector<std::uint32_t> groupSize;

  std::uint32_t largest = 0;
  for (const CompactFace& face : faces) {
    for (int i = 0; i < 3; ++i) largest = face[i] > largest ? face[i] : largest;
  }
  if (largest < 4 * halfEdgeCount + 16) {
    numberGroupsByVertex(faces, largest, groups.groupOf, groupSize);
  } else {
    numberGroupsHashed(faces, groups.groupOf, groupSize);
  }

  groups.groupStart.resize(groupSize.size() + 1);
  std::uint32_t offset = 0;
  for (std::size_t g = 0; g < groupSize.size(); ++g) {
    groups.groupStart[g] = offset;
    offset += groupSize[g];
  }
  groups.groupStart[groupSize.size()] = offset;

  // Filling in half-edge order keeps every group ascending.
  groups.halfEdges.resize(halfEdgeCount);
  std::vector<std::uint32_t>& cursor = groupSize;
  for (std::size_t g = 0; g < cursor.size(); ++g) cursor[g] = groups.groupStart[g];
  for (std::size_t h = 0; h < halfEdgeCount; ++h) {
    groups.halfEdges[cursor[groups.groupOf[h]]++] = static_cast<std::uint32_t>(h);
  }
  return groups;
}

}  // namespace veltis
