/*
 * Turns triangles into STL bytes in memory, which writeBytes can then put on disk. Meshes are
 * first flattened into triangles with their own corner copies, and both writers take that list.
 * The options change the framing around the triangles, so a test can make a file disagree with its
 * own contents.
 */
#include "testing/stl_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace veltis::testing {
namespace {

void appendU32(std::string& out, std::uint32_t v) {
  // Shifting instead of copying memory keeps the low byte first on any host: 12 becomes 0C 00 00
  // 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void appendF32(std::string& out, double v) {
  const auto f = static_cast<float>(v);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  appendU32(out, bits);
}

void appendPoint(std::string& out, const Point3& p) {
  appendF32(out, p.x);
  appendF32(out, p.y);
  appendF32(out, p.z);
}

std::string numbers(const Point3& p) {
  char buffer[96];
  // A double takes at most 24 characters in this format, so three with two spaces and the
  // terminator need 75 of the 96 bytes.
  std::snprintf(buffer, sizeof buffer, "%.17g %.17g %.17g", p.x, p.y, p.z);
  return buffer;
}

}  // namespace

std::vector<StlTriangle> stlTrianglesOf(const Mesh& mesh) {
  std::vector<StlTriangle> out;
  out.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) {
    // Shared vertices are copied into each triangle, so the mesh's connectivity is lost here; the
    // normal is left value-initialised.
    out.push_back({{mesh.points[f.a], mesh.points[f.b], mesh.points[f.c]}, {}});
  }
  return out;
}

std::vector<StlTriangle> cubeTriangles(double size) {
  Mesh cube;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose x, y and z: corner 5 is (size, 0, size).
    cube.points.push_back(
        {(i & 1) != 0 ? size : 0.0, (i & 2) != 0 ? size : 0.0, (i & 4) != 0 ? size : 0.0});
  }
  // Two triangles per side, counter-clockwise seen from outside.
  cube.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return stlTrianglesOf(cube);
}

std::string binaryStl(const std::vector<StlTriangle>& triangles, const BinaryStlOptions& options) {
  std::string out = options.header.substr(0, 80);
  out.resize(80, options.headerPad);
  // An explicit count is written even when it differs from the number of records that follow.
  appendU32(out, options.count ? *options.count : static_cast<std::uint32_t>(triangles.size()));
  for (const StlTriangle& t : triangles) {
    appendPoint(out, t.normal);
    for (const Point3& c : t.corners) appendPoint(out, c);
    // Twelve floats and these two bytes make 50 per triangle, so a cube's 12 triangles give 80 + 4
    // + 600 = 684 bytes.
    out.append(2, '\0');
  }
  return out;
}

std::string asciiFacet(const StlTriangle& triangle, const AsciiStlOptions& options) {
  const std::string& in = options.indent;
  const std::string& nl = options.lineEnd;
  std::string out = in + "facet normal " + numbers(triangle.normal) + nl;
  out += in + in + "outer loop" + nl;
  for (const Point3& c : triangle.corners) out += in + in + in + "vertex " + numbers(c) + nl;
  out += in + in + "endloop" + nl;
  out += in + "endfacet" + nl;
  return out;
}

std::string asciiStl(const std::vector<StlTriangle>& triangles, const AsciiStlOptions& options) {
  std::string out = "solid " + options.name + options.lineEnd;
  for (const StlTriangle& t : triangles) out += asciiFacet(t, options);
  out += "endsolid " + options.name + options.lineEnd;
  return out;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffer, so a write that fails only at that point is
  // caught too.
  out.close();
  if (!out) {
    std::fprintf(stderr, "writeBytes: cannot write %s\n", path.string().c_str());
    std::abort();
  }
}

}  // namespace veltis::testing
