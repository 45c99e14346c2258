#pragma once
// Reads a corpus STL for the resolver tests: ASCII or binary, corners with identical coordinates
// joined, as the loader hands meshes on. Test-only; no validation beyond what the files need.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "testing/file_bytes.h"

namespace veltis::resolver_test {

// The corpus folder: "shared/corpus" in the nearest folder above the sources that has one (the
// repository's parent for a checkout beside it), or an empty path when there is none.
inline std::filesystem::path corpusDirectory() {
  std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path();
  std::error_code error;
  while (!dir.empty()) {
    const std::filesystem::path corpus = dir / "shared" / "corpus";
    if (std::filesystem::is_directory(corpus, error)) return corpus;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

inline bool readCorpusStl(const std::filesystem::path& path, CompactMesh& mesh) {
  const std::string bytes = testing::readFileBytes(path);
  std::vector<Point3> corners;
  std::uint32_t count = 0;
  if (bytes.size() >= 84) std::memcpy(&count, bytes.data() + 80, 4);
  if (bytes.size() >= 84 && bytes.size() == 84 + 50 * std::uint64_t{count}) {
    for (std::uint32_t t = 0; t < count; ++t) {
      for (int k = 0; k < 3; ++k) {
        float c[3];
        std::memcpy(c, bytes.data() + 84 + 50 * std::size_t{t} + 12 + 12 * std::size_t(k), 12);
        corners.push_back(Point3{c[0], c[1], c[2]});
      }
    }
  } else {
    std::istringstream text(bytes);
    std::string word;
    while (text >> word) {
      if (word != "vertex") continue;
      Point3 p;
      text >> p.x >> p.y >> p.z;
      corners.push_back(p);
    }
  }
  std::map<std::tuple<double, double, double>, std::uint32_t> index;
  mesh = CompactMesh{};
  std::uint32_t corner[3] = {0, 0, 0};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Point3& p = corners[i];
    const auto [it, added] = index.emplace(std::make_tuple(p.x, p.y, p.z),
                                           static_cast<std::uint32_t>(mesh.points.size()));
    if (added) mesh.points.push_back(p);
    corner[i % 3] = it->second;
    if (i % 3 == 2) mesh.faces.push_back(CompactFace{corner[0], corner[1], corner[2]});
  }
  return !mesh.faces.empty();
}

}  // namespace veltis::resolver_test
