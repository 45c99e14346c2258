#include "resolver/face_components.h"

#include <cstddef>
#include <limits>

#include "resolver/candidate_acceptance.h"
#include "resolver/flat_key_map.h"

namespace veltis {

namespace {

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  // Path halving: every element visited gets its grandparent as its parent.
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

FaceComponents findFaceComponents(const CompactMesh& mesh) {
  FaceComponents result;
  const std::size_t faceCount = mesh.faces.size();
  result.componentOf.resize(faceCount);
  if (faceCount == 0) return result;

  std::vector<std::uint32_t> parent(faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) parent[i] = static_cast<std::uint32_t>(i);
  FlatKeyMap<std::uint32_t> firstFace(3 * faceCount);
  for (std::size_t i = 0; i < faceCount; ++i) {
    const CompactFace& f = mesh.faces[i];
    const auto face = static_cast<std::uint32_t>(i);
    for (int j = 0; j < 3; ++j) {
      const auto [stored, added] = firstFace.insert(edgeKey(f[j], f[(j + 1) % 3]), face);
      if (added) continue;
      const std::uint32_t rootOfFace = findRoot(parent, face);
      const std::uint32_t rootOfStored = findRoot(parent, *stored);
      if (rootOfFace != rootOfStored) parent[rootOfFace] = rootOfStored;
    }
  }

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> numberOfRoot(faceCount, kNone);
  for (std::size_t i = 0; i < faceCount; ++i) {
    const std::uint32_t root = findRoot(parent, static_cast<std::uint32_t>(i));
    if (numberOfRoot[root] == kNone) numberOfRoot[root] = result.count++;
    result.componentOf[i] = numberOfRoot[root];
  }
  return result;
}

}  // namespace veltis
