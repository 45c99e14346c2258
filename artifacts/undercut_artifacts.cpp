/*
 * Exports undercut cells of a voxel grid in two forms: a point per occupied cell, and the display
 * faces that lie near such cells. Both publishers first run validateUndercutGrid, because the
 * later loops turn bits and bounds into coordinates without testing them again.
 * forEachUndercutPoint is the shared walk over the occupancy bits; it feeds the float32 check, the
 * inline list and the positions file, so all three see the same points in the same order. Each
 * publisher then completes its document in memory, checks the sizes, and hands
 * publishArtifactFiles a callback that fills the staging paths.
 */
#include "artifacts/undercut_artifacts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"

namespace veltis {

namespace {

// Seventeen significant digits are enough to read a double back exactly, and nine do the same for
// a float.
constexpr std::streamsize kUndercutDigits = 17;
constexpr std::streamsize kListDigits = 9;
constexpr std::uint64_t kSurfaceValueLimit = 9 * kUndercutSurfaceFaceLimit;
// The shortest inline point, "0,0,0,": a lower bound of the inline list's length.
constexpr std::uint64_t kMinInlinePointBytes = 6;

// Finite in the writers' sense: NaN fails the comparison.
bool isFiniteValue(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

// The effective edge of an axis: its own when positive, else the base edge (NaN reads as not
// positive).
double cellEdge(const VolumeGrid& grid, std::size_t axis) {
  const double c = grid.gridCellSize[axis];
  return c > 0.0 ? c : grid.gridSize;
}

// Set bits of one word, without relying on a compiler builtin.
std::uint64_t countBits(std::uint64_t v) {
  // Counts in parallel fields: first per 2 bits, then per 4, then per byte. A byte of 0xFF becomes
  // four pairs holding 2, two nibbles holding 4, and finally 8. The multiplication adds all eight
  // bytes into the top one, where the largest total, 64, still fits, and the shift brings it down.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (v * 0x0101010101010101ull) >> 56;
}

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Calls visit(displayPoint) for every occupied cell in increasing cell index. The grid has passed
// validateUndercutGrid, so every set bit names a cell inside the grid.
template <class Visit>
void forEachUndercutPoint(const VolumeGrid& grid, Visit&& visit) {
  const std::uint64_t nx = static_cast<std::uint64_t>(grid.gridDim[0]);
  const std::uint64_t ny = static_cast<std::uint64_t>(grid.gridDim[1]);
  const double c[3] = {cellEdge(grid, 0), cellEdge(grid, 1), cellEdge(grid, 2)};
  const std::size_t words = grid.undercutBits.size();
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t word = grid.undercutBits[w];
    // Skipping empty words whole keeps a sparse grid from costing 64 bit tests per word.
    if (word == 0) continue;
    for (std::uint64_t b = 0; b < 64; ++b) {
      if (((word >> b) & 1u) == 0) continue;
      const std::uint64_t cell = static_cast<std::uint64_t>(w) * 64 + b;
      // Undoes cell = x + nx * (y + ny * z). With nx = 10 and ny = 5, bit 9 of word 1 is cell 73,
      // which gives x = 3, rest = 7, y = 2 and z = 1.
      const std::uint64_t x = cell % nx;
      const std::uint64_t rest = cell / nx;
      const std::uint64_t y = rest % ny;
      const std::uint64_t z = rest / ny;
      // The point is origin plus index times edge, with no half-cell shift. The bounds in
      // publishUndercutSurfaceArtifact use the same convention, so a change here has to be made
      // there too.
      const Point3 g = {grid.gridOrigin[0] + static_cast<double>(x) * c[0],
                        grid.gridOrigin[1] + static_cast<double>(y) * c[1],
                        grid.gridOrigin[2] + static_cast<double>(z) * c[2]};
      visit(grid.gridToMesh(g));
    }
  }
}

std::string buildUndercutDocument(const VolumeGrid& grid, const PointCloudArtifactRequest& request,
                                  bool volumeMesh, const FocusBounds& bounds) {
  std::ostringstream out = newArtifactStream();
  out.precision(kUndercutDigits);
  const bool buffered = request.positions.isSet();
  // The volume mesh takes precedence: its version is 4 whether the points are inline or buffered.
  const int schemaVersion = volumeMesh ? 4 : (buffered ? 3 : 2);
  const char* source = grid.faceFrameGrid ? "volume_grid_face_frame_v1" : "grid_volume";
  const char* sourceSpace = grid.faceFrameGrid ? "volume_grid" : "grid_volume";
  const std::uint64_t pointCount = grid.undercutCellCount;
  out << "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":" << grid.gridSize
      << ",\"schemaVersion\":" << schemaVersion
      << ",\"artifactType\":\"undercut\",\"payloadKind\":\"" << payload_kind::kPointCloud
      << "\",\"source\":\"" << source << "\",\"sourceCoordinateSpace\":\"" << sourceSpace
      << "\",\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\""
      << escapeJsonString(request.meshRef) << '"';
  if (buffered) {
    out << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "positions", request.positions, "float32", 3 * pointCount, first);
    out << '}';
  } else {
    out << ",\"positions\":[";
    bool first = true;
    forEachUndercutPoint(grid, [&](const Point3& p) {
      for (const double v : {p.x, p.y, p.z}) {
        // The value is rounded to float before it is printed, so the inline list carries the same
        // numbers as the positions file would. An out-of-range value has already been refused by
        // the first pass in publishUndercutArtifact.
        const float f = checkFloat32(v);
        if (!first) out << ',';
        first = false;
        out.precision(kListDigits);
        out << static_cast<double>(f);
      }
    });
    out << ']';
  }
  out << ",\"pointCount\":" << pointCount;
  if (volumeMesh) {
    const std::uint64_t positions = grid.volumeMeshPositions.size();
    const std::uint64_t indices = grid.volumeMeshIndices.size();
    out << ",\"volumeMesh\":{\"payloadKind\":\"" << payload_kind::kTriangleMesh
        << "\",\"coordinateSpace\":\"viewer_mesh\",\"vertexCount\":" << positions / 3
        << ",\"indexCount\":" << indices << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "positions", request.volumePositions, "float32", positions, first);
    writeBufferDescriptor(out, "indices", request.volumeIndices, "uint32", indices, first);
    out << "}}";
  }
  writeDisplaySummary(out, bounds, "undercut:0", "undercut:positions", bounds.any ? 1 : 0, false,
                      false);
  out << '}';
  return out.str();
}

}  // namespace

void validateUndercutGrid(const VolumeGrid& grid) {
  bool geometry = isFiniteValue(grid.gridSize) && grid.gridSize > 0.0;
  for (const double v : grid.gridOrigin) geometry = geometry && isFiniteValue(v);
  for (const double v : grid.gridToDisplayTransform) geometry = geometry && isFiniteValue(v);
  // A zero, negative or NaN cell size is accepted here because cellEdge replaces it with gridSize,
  // which has just been checked. What must be refused is an infinite positive size, which cellEdge
  // would use as it stands.
  for (const double v : grid.gridCellSize) geometry = geometry && !(v > 0.0 && !isFiniteValue(v));
  if (!geometry) fail("undercut grid geometry is invalid");

  std::uint64_t cells = 1;
  for (const std::int32_t d : grid.gridDim) {
    if (d <= 0) fail("undercut grid dimensions are invalid");
    const std::uint64_t u = static_cast<std::uint64_t>(d);
    // The test divides before multiplying, since an unsigned product would wrap silently and give
    // a small but wrong cell count for the word and tail checks below.
    if (cells > std::numeric_limits<std::uint64_t>::max() / u) {
      fail("undercut grid dimensions are invalid");
    }
    cells *= u;
  }

  if (!isFiniteValue(grid.undercutVol) || grid.undercutVol < 0.0) {
    fail("undercut coordinate evidence is malformed");
  }
  const double expected = static_cast<double>(grid.undercutCellCount) * cellEdge(grid, 0) *
                          cellEdge(grid, 1) * cellEdge(grid, 2) / 1000.0;
  // The stored volume must match count times cell volume over 1000. For 4000 cells with edges of
  // 0.5 that is 0.5, with a tolerance of 5e-10. The absolute floor of 1e-12 takes over for tiny
  // volumes and for zero cells, where the relative part vanishes. The negated comparison also
  // rejects NaN.
  if (!(std::fabs(grid.undercutVol - expected) <= std::max(1e-9 * expected, 1e-12))) {
    fail("undercut coordinate evidence does not match its scalar volume");
  }

  const std::uint64_t words = cells / 64 + (cells % 64 != 0 ? 1 : 0);
  // The word count is rounded up, so 130 cells need 3 words. A grid without undercut cells must
  // carry no words at all; a vector full of zeros is refused.
  const std::uint64_t expectedWords = grid.undercutCellCount != 0 ? words : 0;
  if (grid.undercutBits.size() != expectedWords) {
    fail("undercut occupancy evidence is unavailable");
  }

  std::uint64_t set = 0;
  for (const std::uint64_t w : grid.undercutBits) set += countBits(w);
  if (set != grid.undercutCellCount) fail("undercut occupancy count is inconsistent");

  for (std::size_t a = 0; a < 3; ++a) {
    const std::int32_t lo = grid.undercutMin[a];
    const std::int32_t hi = grid.undercutMax[a];
    // A lower bound of -1 stands for no undercut cells and must come with an upper bound of -1 and
    // a count of zero. Otherwise both bounds are inclusive cell indices inside the grid. Since the
    // count is shared, the three axes cannot mix the two cases.
    const bool ok =
        lo == -1 ? (hi == -1 && grid.undercutCellCount == 0)
                 : (lo >= 0 && lo <= hi && hi < grid.gridDim[a] && grid.undercutCellCount != 0);
    if (!ok) fail("undercut occupancy bounds are inconsistent");
  }

  const std::uint64_t tail = cells % 64;
  // With 130 cells the tail is 2, so bits 2 to 63 of the last word must be clear; a set one would
  // decode to a cell past the grid. A tail of 0 has to be skipped: the last word is then fully
  // used, and a shift by 0 would report its valid bits as an overrun.
  if (tail != 0 && !grid.undercutBits.empty() && (grid.undercutBits.back() >> tail) != 0) {
    fail("undercut occupancy extends beyond the grid");
  }
}

void writeUndercutPositionsBuffer(const std::string& path, const VolumeGrid& grid) {
  BinaryOutput out;
  out.open(path);
  forEachUndercutPoint(grid, [&](const Point3& p) {
    out.appendFloat32(checkFloat32(p.x));
    out.appendFloat32(checkFloat32(p.y));
    out.appendFloat32(checkFloat32(p.z));
  });
  out.close();
}

void writeUndercutVolumePositionsBuffer(const std::string& path, const VolumeGrid& grid) {
  BinaryOutput out;
  out.open(path);
  for (const double v : grid.volumeMeshPositions) out.appendFloat32(checkFloat32(v));
  out.close();
}

void writeUndercutVolumeIndicesBuffer(const std::string& path, const VolumeGrid& grid) {
  BinaryOutput out;
  out.open(path);
  for (const std::uint32_t v : grid.volumeMeshIndices) out.appendUint32(v);
  out.close();
}

void publishUndercutArtifact(const VolumeGrid& grid, const PointCloudArtifactRequest& request) {
  // Must come before the point walk below, which divides by the grid dimensions and trusts each
  // set bit.
  validateUndercutGrid(grid);
  request.positions.validate("undercut positions");
  request.volumePositions.validate("undercut volume positions");
  request.volumeIndices.validate("undercut volume indices");
  if (request.path.empty() || request.meshRef.empty()) {
    fail("undercut point artifact path and meshRef are required");
  }

  const bool volumeMesh = request.volumePositions.isSet();
  // One buffer without the other would describe a mesh that cannot be drawn, so both must be set
  // or neither.
  if (volumeMesh != request.volumeIndices.isSet()) {
    fail("undercut volume mesh buffers must be paired");
  }
  if (volumeMesh) {
    const std::size_t positions = grid.volumeMeshPositions.size();
    const std::size_t indices = grid.volumeMeshIndices.size();
    if (positions == 0 || indices == 0 || positions % 3 != 0 || indices % 3 != 0) {
      fail("undercut volume mesh is unavailable");
    }
    const std::uint64_t vertices = positions / 3;
    // The positions are flat x, y, z values, so 12 of them make 4 vertices and the largest valid
    // index is 3.
    for (const std::uint32_t index : grid.volumeMeshIndices) {
      if (index >= vertices) fail("undercut volume mesh index is out of range");
    }
  }

  // Every point is checked before any file is touched; the bounds feed the display summary.
  FocusBounds bounds;
  forEachUndercutPoint(grid, [&](const Point3& p) {
    checkFloat32(p.x);
    checkFloat32(p.y);
    checkFloat32(p.z);
    bounds.add(p.x, p.y, p.z);
  });

  // The document is complete before publication, so its size is checked with the buffers'
  // before anything is written. An inline list that cannot fit is refused before it is built.
  const bool buffered = request.positions.isSet();
  const std::uint64_t positionValues = 3 * static_cast<std::uint64_t>(grid.undercutCellCount);
  // The count alone gives a lower bound: a million points take at least about 6,000,000 bytes
  // inline. Testing it now avoids building a huge string just to refuse it; the real length is
  // checked after the build.
  if (!buffered) checkArtifactSizes(kMinInlinePointBytes * grid.undercutCellCount, {});
  const std::string document = buildUndercutDocument(grid, request, volumeMesh, bounds);
  checkArtifactSizes(document.size(),
                     {buffered ? positionValues : 0,
                      volumeMesh ? static_cast<std::uint64_t>(grid.volumeMeshPositions.size()) : 0,
                      volumeMesh ? static_cast<std::uint64_t>(grid.volumeMeshIndices.size()) : 0});

  std::vector<std::string> finalPaths = {request.path};
  if (buffered) finalPaths.push_back(request.positions.path);
  if (volumeMesh) {
    finalPaths.push_back(request.volumePositions.path);
    finalPaths.push_back(request.volumeIndices.path);
  }
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    // The running index follows the order in which finalPaths was filled. With inline points the
    // volume files move up to slots 1 and 2, so the conditions here and above must stay the same
    // and in the same order.
    std::size_t next = 0;
    writeArtifactTextFile(staging[next++], document);
    if (buffered) writeUndercutPositionsBuffer(staging[next++], grid);
    if (volumeMesh) {
      writeUndercutVolumePositionsBuffer(staging[next++], grid);
      writeUndercutVolumeIndicesBuffer(staging[next++], grid);
    }
  });
}

void publishUndercutSurfaceArtifact(const Mesh& displayMesh, const Mesh& testMesh,
                                    const MeshIdentity& displayIdentity,
                                    const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                    const VolumeGrid& grid, const OverlayArtifactRequest& request) {
  // Comes first because the face loop uses map.ordinals[j] directly as an index into
  // testMesh.faces.
  validateFaceOrdinalMap(displayMesh, testMesh, displayIdentity, metricIdentity, map);
  validateUndercutGrid(grid);
  request.geometry.validate("undercut surface vertices");
  if (request.path.empty() || request.meshRef.empty()) {
    fail("undercut surface artifact path and meshRef are required");
  }

  const std::size_t faceCount = displayMesh.faces.size();
  std::vector<float> vertices;
  // The reservation stops at 450000 values, the most that can be exported, so a large display mesh
  // with few selected faces does not claim memory for all of its corners.
  vertices.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(9 * static_cast<std::uint64_t>(faceCount), kSurfaceValueLimit)));
  FocusBounds bounds;
  std::uint64_t selected = 0;

  const double c[3] = {cellEdge(grid, 0), cellEdge(grid, 1), cellEdge(grid, 2)};
  double low[3];
  double high[3];
  for (std::size_t a = 0; a < 3; ++a) {
    // The box around the undercut cells is widened by one and a half cells plus a small rounding
    // allowance. With an edge of 0.2, origin 0 and cells 10 to 12, the margin is 0.300000002, so
    // the interval runs from 1.699999998 to 2.700000002.
    const double t = std::max(c[a] * 1e-8, 1e-9) + 1.5 * c[a];
    low[a] = static_cast<double>(grid.undercutMin[a]) * c[a] + grid.gridOrigin[a] - t;
    high[a] = static_cast<double>(grid.undercutMax[a]) * c[a] + grid.gridOrigin[a] + t;
  }
  // Without undercut cells the bounds are -1 and the box above means nothing, so the loop is
  // skipped. The artifact is still published, with zero faces.
  const bool occupied = grid.undercutMin[0] >= 0;

  for (std::size_t j = 0; occupied && j < faceCount; ++j) {
    // The selection is geometric and happens on the test mesh, which shares the grid's
    // coordinates. Index j stays the display face and is used again below to fetch the corners
    // that are exported.
    const Face& tf = testMesh.faces[static_cast<std::size_t>(map.ordinals[j])];
    const Point3& p0 = testMesh.points[static_cast<std::size_t>(tf.a)];
    const Point3& p1 = testMesh.points[static_cast<std::size_t>(tf.b)];
    const Point3& p2 = testMesh.points[static_cast<std::size_t>(tf.c)];

    // The interval filter runs before any cell lookup.
    bool near = true;
    const double q0[3] = {p0.x, p0.y, p0.z};
    const double q1[3] = {p1.x, p1.y, p1.z};
    const double q2[3] = {p2.x, p2.y, p2.z};
    for (std::size_t a = 0; a < 3 && near; ++a) {
      const double hi = std::max(q0[a], std::max(q1[a], q2[a]));
      const double lo = std::min(q0[a], std::min(q1[a], q2[a]));
      // A face is dropped as soon as its extent misses the box on one axis; mere contact still
      // counts as near. This is a cheap rejection that can let distant faces through, so the
      // probes below make the decision.
      near = !(hi < low[a] || lo > high[a]);
    }
    if (!near) continue;

    // Seven samples stand for the triangle: its corners, edge midpoints and centroid. Corners come
    // first, and the loop stops at the first hit, so the order affects the cost but not the
    // outcome.
    const Point3 probes[7] = {
        p0,
        p1,
        p2,
        {(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5, (p0.z + p1.z) * 0.5},
        {(p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5, (p1.z + p2.z) * 0.5},
        {(p0.x + p2.x) * 0.5, (p0.y + p2.y) * 0.5, (p0.z + p2.z) * 0.5},
        {(p0.x + p1.x + p2.x) * 0.3333333333333333, (p0.y + p1.y + p2.y) * 0.3333333333333333,
         (p0.z + p1.z + p2.z) * 0.3333333333333333},
    };
    bool hit = false;
    for (const Point3& probe : probes) {
      if (grid.hasOccupiedNeighbour(probe)) {
        hit = true;
        break;
      }
    }
    if (!hit) continue;

    // Counting goes on past the export limit so that the document can report the true total. With
    // 50001 matching faces, totalFaceCount is 50001, exportedFaceCount is 50000 and truncated is
    // true.
    ++selected;
    const Face& df = displayMesh.faces[j];
    for (int corner = 0; corner < 3; ++corner) {
      const Point3& p = displayMesh.points[static_cast<std::size_t>(df[corner])];
      // The bounds take in each selected face, including those beyond the limit, so they can reach
      // further than the exported vertices.
      bounds.add(p.x, p.y, p.z);
      if (selected <= kUndercutSurfaceFaceLimit) {
        vertices.push_back(checkFloat32(p.x));
        vertices.push_back(checkFloat32(p.y));
        vertices.push_back(checkFloat32(p.z));
      }
    }
  }

  const bool buffered = request.geometry.isSet();
  // Nine values make a face and three make a vertex; the counts in the document are derived from
  // this one number, so they agree with the vertices written.
  const std::uint64_t valueCount = vertices.size();
  std::ostringstream out = newArtifactStream();
  out.precision(kUndercutDigits);
  out << "{\"type\":\"undercutSurface\",\"name\":\"undercutSurface\",\"schemaVersion\":"
      << (buffered ? 3 : 2) << ",\"artifactType\":\"undercutSurface\",\"payloadKind\":\""
      << payload_kind::kFaceSet << "\",\"source\":\""
      << (grid.faceFrameGrid ? "volume_grid_face_frame_v1" : "analysis_mesh")
      << "\",\"sourceCoordinateSpace\":\"analysis_mesh\",\"coordinateSpace\":\"viewer_mesh\""
      << ",\"totalFaceCount\":" << selected << ",\"exportedFaceCount\":" << valueCount / 9
      << ",\"truncated\":" << (selected > kUndercutSurfaceFaceLimit ? "true" : "false")
      << ",\"meshRef\":\"" << escapeJsonString(request.meshRef) << '"';
  if (buffered) {
    out << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "vertices", request.geometry, "float32", valueCount, first);
    out << "},\"vertexCount\":" << valueCount / 3;
  } else {
    out << ",\"vertices\":[";
    writeFloat32List(out, vertices);
    out << ']';
  }
  writeDisplaySummary(out, bounds, "undercutSurface:0", "undercutSurface:vertices", selected, true,
                      false);
  out << '}';
  const std::string document = out.str();
  // An inline list is already part of the document's length, so its separate buffer size is passed
  // as zero.
  checkArtifactSizes(document.size(), {buffered ? valueCount : 0});

  std::vector<std::string> finalPaths = {request.path};
  if (buffered) finalPaths.push_back(request.geometry.path);
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeArtifactTextFile(staging[0], document);
    if (buffered) writeFloat32BufferFile(staging[1], vertices);
  });
}

}  // namespace veltis
