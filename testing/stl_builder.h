#pragma once
// STL bytes for tests, binary and ASCII, well-formed or deliberately broken.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::testing {

struct StlTriangle {
  std::array<Point3, 3> corners;
  Point3 normal;  // written as given; readers ignore it
};

struct BinaryStlOptions {
  std::string header;  // cut or padded to 80 bytes with `headerPad`
  char headerPad = '\0';
  std::optional<std::uint32_t> count;  // the count field; the number of triangles when absent
};

struct AsciiStlOptions {
  std::string name = "part";  // text after "solid" and "endsolid"
  std::string lineEnd = "\n";
  std::string indent = "  ";  // per nesting level
};

// The triangles of `mesh`'s faces, in face order.
std::vector<StlTriangle> stlTrianglesOf(const Mesh& mesh);

// A closed, outward-oriented axis-aligned cube of edge `size` at the origin: 12 triangles whose 36
// corners lie on 8 positions.
std::vector<StlTriangle> cubeTriangles(double size = 1.0);

// Coordinates are written as float32, little-endian; the attribute count is 0.
std::string binaryStl(const std::vector<StlTriangle>& triangles,
                      const BinaryStlOptions& options = {});

// Numbers written with 17 significant digits, so doubles survive the text exactly.
std::string asciiStl(const std::vector<StlTriangle>& triangles,
                     const AsciiStlOptions& options = {});

// One ASCII facet block in the same layout as asciiStl.
std::string asciiFacet(const StlTriangle& triangle, const AsciiStlOptions& options = {});

// Writes `bytes` to `path`, replacing it; aborts the test program when that fails.
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace veltis::testing
