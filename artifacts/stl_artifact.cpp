#include "artifacts/stl_artifact.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "artifacts/artifact_document.h"
#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"
#include "artifacts/triangle_mesh_artifact.h"

namespace veltis {

namespace {

// Normal and corners of one face, in file order.
inline std::array<double, 12> faceValues(const Mesh& mesh, const Face& f) {
  const Point3& p0 = mesh.points[static_cast<std::size_t>(f.a)];
  const Point3& p1 = mesh.points[static_cast<std::size_t>(f.b)];
  const Point3& p2 = mesh.points[static_cast<std::size_t>(f.c)];
  const double e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const double e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  return {e1[1] * e2[2] - e1[2] * e2[1],
          e1[2] * e2[0] - e1[0] * e2[2],
          e1[0] * e2[1] - e1[1] * e2[0],
          p0.x,
          p0.y,
          p0.z,
          p1.x,
          p1.y,
          p1.z,
          p2.x,
          p2.y,
          p2.z};
}

// Whether every value of the copy passes checkFloat32. That check refuses exactly the values
// whose magnitude is not at most the largest float32 (a NaN compares false, an infinity is
// larger), so the verdict is gathered without a branch per value; the check pass has no other
// effect, so refusing after the whole pass rather than at the first value changes nothing.
bool valuesFitFloat32(const Mesh& mesh) {
  constexpr double kLargestFloat32 = 3.4028234663852886e38;
  bool fits = true;
  for (const Face& f : mesh.faces) {
    for (const double v : faceValues(mesh, f)) fits &= std::fabs(v) <= kLargestFloat32;
  }
  return fits;
}

}  // namespace

void writeBinaryStl(const Mesh& mesh, const std::string& path) {
  BinaryOutput out;
  out.open(path);
  const unsigned char header[80] = {};
  out.append(header, sizeof header);
  out.appendUint32(static_cast<std::uint32_t>(mesh.faces.size()));
  // Faces are laid out a run at a time in a local buffer and handed over in one append: the bytes
  // and the block writes are those of value-by-value appends, without the block's bookkeeping on
  // every value.
  constexpr std::size_t kRecordBytes = 50;
  constexpr std::size_t kRunFaces = 512;
  unsigned char run[kRunFaces * kRecordBytes];
  std::size_t used = 0;
  for (const Face& f : mesh.faces) {
    const std::array<double, 12> values = faceValues(mesh, f);
    unsigned char* record = run + used;
    for (std::size_t i = 0; i < values.size(); ++i) {
      putFloat32LittleEndian(record + 4 * i, checkFloat32(values[i]));
    }
    record[48] = 0;  // the attribute
    record[49] = 0;
    used += kRecordBytes;
    if (used == sizeof run) {
      out.append(run, used);
      used = 0;
    }
  }
  if (used > 0) out.append(run, used);
  out.close();
}

void publishStlArtifact(const Mesh& mesh, const std::string& path) {
  checkArtifactMesh(mesh);
  if (path.empty() || mesh.faces.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("STL artifact path or triangle count is invalid");
  }
  if (!valuesFitFloat32(mesh)) failFloat32();
  publishArtifactFiles(
      {path}, [&](const std::vector<std::string>& staging) { writeBinaryStl(mesh, staging[0]); });
}

}  // namespace veltis
