/*
 * Publishes the centres of the grid's tool-unreachable boundary cells as a point cloud, optionally
 * with a triangle mesh of the same cell class. The publishing function checks the request, the
 * grid frame and the cell indices, builds the mesh if asked, and checks buffer sizes before it
 * opens the staging step. The document writer then runs inside that step, writing the binary
 * buffers before the JSON, which needs the bounds gathered while the points are written.
 */
#include "artifacts/tool_unreachable_artifact.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"
#include "artifacts/undercut_artifacts.h"
#include "volumegrid/class_surface.h"

namespace veltis {

namespace {

// NaN fails because every comparison with it is false, and infinity fails because it exceeds the
// largest double.
bool isFiniteValue(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The frame values feed both the cell centres and the size printed in the JSON, so one that is not
// finite, or an empty or flat grid, makes the whole frame unusable.
bool gridFrameUsable(const VolumeGridResult& grid) {
  bool ok = isFiniteValue(grid.gridSize) && grid.gridSize > 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    ok = ok && isFiniteValue(grid.origin[a]) && isFiniteValue(grid.cellSize[a]) &&
         grid.cellSize[a] > 0.0 && grid.gridDim[a] > 0;
  }
  for (const double v : grid.analysisToDisplayTransform) ok = ok && isFiniteValue(v);
  return ok;
}

// A flat list of i, j, k triplets, returned by reference into the grid, which must outlive its
// use.
const std::vector<std::int32_t>& boundaryCellsOf(const VolumeGridResult& grid) {
  return grid.classSurfaces[kToolUnreachableClass].boundaryCells;
}

// Centre of cell (i, j, k), measured from the grid's low corner, in display coordinates.
Point3 cellCentre(const VolumeGridResult& grid, std::int32_t i, std::int32_t j, std::int32_t k) {
  // Adding 0.5 moves from the cell's low corner to its middle: with cell size 0.5 and origin 0, i
  // = 3 gives 1.75.
  const double g[3] = {(i + 0.5) * grid.cellSize[0] + grid.origin[0],
                       (j + 0.5) * grid.cellSize[1] + grid.origin[1],
                       (k + 0.5) * grid.cellSize[2] + grid.origin[2]};
  const std::array<double, 12>& t = grid.analysisToDisplayTransform;
  // The transform is a 3x4 matrix stored by rows, with the translation in elements 3, 7 and 11.
  return {t[0] * g[0] + t[1] * g[1] + t[2] * g[2] + t[3],
          t[4] * g[0] + t[5] * g[1] + t[6] * g[2] + t[7],
          t[8] * g[0] + t[9] * g[1] + t[10] * g[2] + t[11]};
}

}  // namespace

// Expects staging paths in the order document, positions, volume positions, volume indices; the
// last two are read just when `volumeMesh` is not null. It relies on the caller having validated
// the cells and the mesh.
void writeToolUnreachableDocument(const std::vector<std::string>& stagingPaths,
                                  const VolumeGridResult& grid,
                                  const PointCloudArtifactRequest& request,
                                  const VolumeGrid* volumeMesh) {
  const std::vector<std::int32_t>& cells = boundaryCellsOf(grid);
  FocusBounds bounds;
  BinaryOutput positions;
  positions.open(stagingPaths[1]);
  for (std::size_t c = 0; c + 2 < cells.size(); c += 3) {
    const Point3 p = cellCentre(grid, cells[c], cells[c + 1], cells[c + 2]);
    positions.appendFloat32(checkFloat32(p.x));
    positions.appendFloat32(checkFloat32(p.y));
    positions.appendFloat32(checkFloat32(p.z));
    // The bounds take the double coordinates, not the float32 values written to the buffer.
    bounds.add(p.x, p.y, p.z);
  }
  positions.close();

  const std::uint64_t pointCount = cells.size() / 3;
  std::ostringstream out = newArtifactStream();
  // Schema 4 marks a document with a volumeMesh section, schema 3 one with points alone.
  out << "{\"type\":\"positionBuffer\",\"name\":\"toolUnreachablePosition\",\"size\":"
      << grid.gridSize << ",\"schemaVersion\":" << (volumeMesh != nullptr ? 4 : 3)
      << ",\"artifactType\":\"toolUnreachable\",\"payloadKind\":\"" << payload_kind::kPointCloud
      << "\",\"source\":\"grid_volume\",\"sourceCoordinateSpace\":\"grid_volume\""
      << ",\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"" << escapeJsonString(request.meshRef)
      << "\",\"buffers\":{";
  bool first = true;
  writeBufferDescriptor(out, "positions", request.positions, "float32", 3 * pointCount, first);
  out << "},\"pointCount\":" << pointCount;

  if (volumeMesh != nullptr) {
    writeUndercutVolumePositionsBuffer(stagingPaths[2], *volumeMesh);
    writeUndercutVolumeIndicesBuffer(stagingPaths[3], *volumeMesh);
    const std::uint64_t values = volumeMesh->volumeMeshPositions.size();
    const std::uint64_t indices = volumeMesh->volumeMeshIndices.size();
    out << ",\"volumeMesh\":{\"payloadKind\":\"" << payload_kind::kTriangleMesh
        << "\",\"coordinateSpace\":\"viewer_mesh\",\"vertexCount\":" << values / 3
        << ",\"indexCount\":" << indices << ",\"buffers\":{";
    bool firstVolume = true;
    writeBufferDescriptor(out, "positions", request.volumePositions, "float32", values,
                          firstVolume);
    writeBufferDescriptor(out, "indices", request.volumeIndices, "uint32", indices, firstVolume);
    out << "}}";
  }
  // An empty shell still yields a document and an empty positions file, with a point count of 0
  // and a summary count of 0.
  writeDisplaySummary(out, bounds, "toolUnreachable:0", "toolUnreachable:positions",
                      bounds.any ? 1 : 0, false, false);
  out << '}';
  const std::string document = out.str();
  // The buffers were sized before staging began, so just the JSON length is left to check, and an
  // oversized one throws before the document is written.
  checkArtifactSizes(document.size(), {});
  writeArtifactTextFile(stagingPaths[0], document);
}

// Returns true when a volume mesh was published with the points, and false when none was requested
// or the grid produced none.
bool publishToolUnreachableArtifact(const VolumeGridResult& grid,
                                    const PointCloudArtifactRequest& request) {
  request.positions.validate("tool-unreachable positions");
  // The artifact has no inline form.
  if (!request.positions.isSet()) fail("tool-unreachable positions buffer is required");
  if (request.path.empty() || request.meshRef.empty()) {
    fail("tool-unreachable artifact path and mesh reference are required");
  }
  if (!gridFrameUsable(grid)) fail("tool-unreachable grid frame is unavailable");

  const std::vector<std::int32_t>& cells = boundaryCellsOf(grid);
  if (cells.size() % 3 != 0) fail("tool-unreachable shell cells are not ijk triplets");
  for (std::size_t c = 0; c < cells.size(); c += 3) {
    for (std::size_t a = 0; a < 3; ++a) {
      // Valid indices run from 0 to gridDim - 1, so with 192 cells on an axis 191 passes and 192
      // is refused.
      if (cells[c + a] < 0 || cells[c + a] >= grid.gridDim[a]) {
        fail("tool-unreachable shell cell is outside the grid dimensions");
      }
    }
  }

  request.volumePositions.validate("tool-unreachable volume positions");
  request.volumeIndices.validate("tool-unreachable volume indices");
  // Vertices and indices are useless apart, so both buffers are set or neither is.
  if (request.volumePositions.isSet() != request.volumeIndices.isSet()) {
    fail("tool-unreachable volume mesh buffers must be paired");
  }
  VolumeGrid volumeMesh;
  bool included = false;
  // The mesh is built before any file is staged, so that its checks and sizes can still stop the
  // publication. A requested mesh that comes out empty is no error: the artifact falls back to
  // points alone.
  if (request.volumePositions.isSet()) {
    fillClassVolumeMesh(grid, kToolUnreachableClass, volumeMesh);
    included = volumeMesh.hasVolumeMesh();
    if (included) {
      if (volumeMesh.volumeMeshIndices.size() % 3 != 0) {
        fail("tool-unreachable indices must be triangle triplets");
      }
      // Three floats make a vertex: 12 position values are 4 vertices, so indices 0 to 3 are
      // valid.
      const std::uint64_t vertices = volumeMesh.volumeMeshPositions.size() / 3;
      for (const std::uint32_t index : volumeMesh.volumeMeshIndices) {
        if (index >= vertices) fail("tool-unreachable volume mesh index is out of range");
      }
    }
  }

  // Buffer sizes follow from the counts; the small document is checked again before it is
  // written.
  checkArtifactSizes(
      0, {static_cast<std::uint64_t>(cells.size()),
          included ? static_cast<std::uint64_t>(volumeMesh.volumeMeshPositions.size()) : 0,
          included ? static_cast<std::uint64_t>(volumeMesh.volumeMeshIndices.size()) : 0});

  // Volume paths join the list just when a mesh exists, which keeps slots 2 and 3 in step with
  // what the writer fills.
  std::vector<std::string> finalPaths = {request.path, request.positions.path};
  if (included) {
    finalPaths.push_back(request.volumePositions.path);
    finalPaths.push_back(request.volumeIndices.path);
  }
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeToolUnreachableDocument(staging, grid, request, included ? &volumeMesh : nullptr);
  });
  return included;
}

}  // namespace veltis
