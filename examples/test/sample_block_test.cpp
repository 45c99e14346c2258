/*
 * Checks the generated block's STL bytes in two ways: against the file kept in the source tree,
 * and as a solid whose shape can be proved from its triangles. For the second, a small reader
 * turns the bytes into indexed triangles by merging equal corners. Edge, volume and extent checks
 * then work on those shared indices and coordinates. The reader does no bounds checks, so the size
 * assertions must come before it.
 */
#include "examples/sample_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace veltis::examples {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Triangles {
  std::vector<std::array<double, 3>> points;        // welded by exact float value
  std::vector<std::array<std::size_t, 3>> corners;  // 3 indices per triangle into points
};

// Builds the value from the highest byte down, so the result is little-endian whatever the host's
// byte order. Bytes 80 01 00 00 (hex) give 384. The unsigned char cast keeps bytes above 127 from
// sign-extending into the higher bits.
std::uint32_t readUint32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

float readFloat(const std::string& bytes, std::size_t at) {
  const std::uint32_t bits = readUint32(bytes, at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Triangles readBinaryStl(const std::string& bytes) {
  Triangles triangles;
  std::map<std::array<float, 3>, std::size_t> index;
  const std::size_t count = readUint32(bytes, 80);
  for (std::size_t t = 0; t < count; ++t) {
    std::array<std::size_t, 3> face{};
    for (std::size_t corner = 0; corner < 3; ++corner) {
      // Skips the 84 bytes of header and count, then 50 bytes per triangle and the 12-byte normal.
      // For t = 1, corner = 2 this is 84 + 50 + 12 + 24 = 170.
      const std::size_t at = 84 + 50 * t + 12 + 12 * corner;
      const std::array<float, 3> p{readFloat(bytes, at), readFloat(bytes, at + 4),
                                   readFloat(bytes, at + 8)};
      // A corner seen before keeps its first index, since emplace leaves an existing entry alone.
      // 0.0 and -0.0 compare equal, so they weld too.
      const auto inserted = index.emplace(p, triangles.points.size());
      if (inserted.second) triangles.points.push_back({p[0], p[1], p[2]});
      face[corner] = inserted.first->second;
    }
    triangles.corners.push_back(face);
  }
  return triangles;
}

TEST(SampleBlockTest, CheckedInFileIsWhatTheGeneratorMakes) {
  const std::filesystem::path path =
      std::filesystem::path(VELTIS_SOURCE_DIR) / "examples" / "sample_block.stl";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  ASSERT_FALSE(ec) << path;
  std::string onDisk(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(onDisk.data(), static_cast<std::streamsize>(onDisk.size()));
  // A short read sets the fail state, so a partly filled buffer never reaches the comparison.
  ASSERT_TRUE(in) << path;
  EXPECT_TRUE(onDisk == sampleBlockStl()) << "regenerate with make_sample_block";
}

TEST(SampleBlockTest, IsAClosedOutwardManifoldBlockWithAHole) {
  const std::string bytes = sampleBlockStl();
  const std::size_t faceCount = 8 * kSampleBlockSegments;
  ASSERT_EQ(readUint32(bytes, 80), faceCount);
  ASSERT_EQ(bytes.size(), 84 + 50 * faceCount);
  EXPECT_NE(bytes.compare(0, 5, "solid"), 0) << "would read as ASCII";
  const Triangles mesh = readBinaryStl(bytes);

  // Every directed edge once and its reverse once: closed, manifold and consistently oriented.
  std::map<std::pair<std::size_t, std::size_t>, int> directed;
  for (const auto& face : mesh.corners) {
    EXPECT_TRUE(face[0] != face[1] && face[1] != face[2] && face[2] != face[0]);
    for (std::size_t i = 0; i < 3; ++i) ++directed[{face[i], face[(i + 1) % 3]}];
  }
  for (const auto& [edge, uses] : directed) {
    EXPECT_EQ(uses, 1);
    const auto reverse = directed.find({edge.second, edge.first});
    EXPECT_TRUE(reverse != directed.end() && reverse->second == 1);
  }
  // Genus 1: V - E + F = 0.
  const std::size_t edges = directed.size() / 2;
  // Written as V + F = E to stay in unsigned arithmetic: 384 faces have 576 edges, so 192 points
  // are needed.
  EXPECT_EQ(mesh.points.size() + faceCount, edges);

  // Outward orientation: a positive volume, the block less the prism of the hole's polygon.
  double volume = 0;
  std::array<double, 3> low{1e9, 1e9, 1e9};
  std::array<double, 3> high{-1e9, -1e9, -1e9};
  for (const auto& face : mesh.corners) {
    const auto& a = mesh.points[face[0]];
    const auto& b = mesh.points[face[1]];
    const auto& c = mesh.points[face[2]];
    // Signed volume of the tetrahedron from the origin to the face; parts outside the solid cancel
    // over a closed mesh.
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) /
              6.0;
    for (const auto* p : {&a, &b, &c}) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        low[axis] = std::fmin(low[axis], (*p)[axis]);
        high[axis] = std::fmax(high[axis], (*p)[axis]);
      }
    }
  }
  // Area of the 48-gon, not the circle: about 78.32 against 78.54, leaving a volume near 3216.8.
  const double hole =
      0.5 * kSampleBlockSegments * 25.0 * std::sin(2.0 * kPi / kSampleBlockSegments);
  EXPECT_NEAR(volume, 4000.0 - 10.0 * hole, 0.05);
  EXPECT_EQ(low, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_EQ(high, (std::array<double, 3>{20.0, 20.0, 10.0}));
}

}  // namespace
}  // namespace veltis::examples
