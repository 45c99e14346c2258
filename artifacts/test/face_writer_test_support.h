#pragma once
// Shared helpers of the per-face and overlay writer tests.

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "testing/file_bytes.h"

namespace veltis::face_writer_test {

namespace fs = std::filesystem;

// The message a call throws, or "" when it returns.
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Every file of a directory with its content, to prove a failed writer touched nothing.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    files[e.path().filename().u8string()] = testing::readFileBytes(e.path());
  }
  return files;
}

inline std::string readText(const fs::path& p) { return testing::readFileBytes(p); }

inline std::vector<float> readFloat32s(const fs::path& p) {
  const std::string bytes = testing::readFileBytes(p);
  std::vector<float> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

inline std::vector<std::uint32_t> readUint32s(const fs::path& p) {
  const std::string bytes = testing::readFileBytes(p);
  std::vector<std::uint32_t> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

inline std::string pathIn(const fs::path& dir, const char* name) { return (dir / name).u8string(); }

// n separate unit triangles along x: face i uses points 3i, 3i + 1, 3i + 2.
inline Mesh separateTriangles(std::size_t n) {
  Mesh m;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    m.points.push_back({x, 0, 0});
    m.points.push_back({x + 1, 0, 0});
    m.points.push_back({x, 1, 0});
    const std::uint64_t b = 3 * static_cast<std::uint64_t>(i);
    m.faces.push_back({b, b + 1, b + 2});
  }
  return m;
}

}  // namespace veltis::face_writer_test
