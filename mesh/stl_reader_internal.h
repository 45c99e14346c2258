#pragma once
// What the STL reader's three files share (mesh/stl_weld.cpp, mesh/stl_binary_reader.cpp,
// mesh/stl_ascii_reader.cpp); not for use outside them.

#include <cstddef>
#include <vector>

#include "mesh/stl_reader.h"

namespace veltis::stl_detail {

inline StageOutcome fail(const char* message) { return {false, message}; }

inline bool isStlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads ASCII STL text of `size` bytes with weld epsilon `epsilon` (> 0). Defined in
// mesh/stl_ascii_reader.cpp.
StageOutcome readAscii(const char* data, std::size_t size, double epsilon,
                       std::vector<Point3>& points, std::vector<Face>& faces);

}  // namespace veltis::stl_detail
