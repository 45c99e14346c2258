// The STL reader with its weld, fed the fuzzer's bytes as one whole file (binary and ASCII are
// told apart by the reader itself, as for a real file). Beyond the sanitizers it checks what every
// caller relies on after a successful read: finite points and faces of three distinct, existing
// vertices, and empty outputs after a failure.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/stl_reader.h"
#include "mesh/types/mesh_types.h"

namespace {

// The weld epsilon the analysis pipeline reads every source with.
constexpr double kPipelineWeldEpsilon = 1e-5;

bool finitePoint(const veltis::Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<veltis::Point3> points;
  std::vector<veltis::Face> faces;
  const veltis::StageOutcome read = veltis::readStlBytes(reinterpret_cast<const char*>(data), size,
                                                         kPipelineWeldEpsilon, points, faces);
  if (!read.ok) {
    if (!points.empty() || !faces.empty() || read.message.empty()) std::abort();
    return 0;
  }
  if (faces.empty() || faces.size() > veltis::kStlTriangleLimit) std::abort();
  for (const veltis::Point3& p : points) {
    if (!finitePoint(p)) std::abort();
  }
  const std::uint64_t n = points.size();
  for (const veltis::Face& f : faces) {
    if (f.a >= n || f.b >= n || f.c >= n) std::abort();
    if (f.a == f.b || f.b == f.c || f.a == f.c) std::abort();
  }
  return 0;
}
