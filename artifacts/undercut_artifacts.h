#pragma once
// The undercut artifacts: a point cloud of the occupied undercut cells of a volume grid (with
// the undercut volume mesh when requested), and the display faces next to undercut cells. Both
// read the adopted face-frame grid and the session's directional volumes alike.

#include <cstdint>
#include <string>

#include "artifacts/artifact_document.h"
#include "artifacts/face_ordinal_map.h"
#include "mesh/types/mesh_types.h"
#include "volumegrid/volume_grid_records.h"

namespace veltis {

// At most this many selected faces are exported (9 float32 values each).
inline constexpr std::uint64_t kUndercutSurfaceFaceLimit = 50000;

// Throws, at the first violation and in this order: "undercut grid geometry is invalid",
// "undercut grid dimensions are invalid", "undercut coordinate evidence is malformed",
// "undercut coordinate evidence does not match its scalar volume", "undercut occupancy evidence
// is unavailable", "undercut occupancy count is inconsistent", "undercut occupancy bounds are
// inconsistent", "undercut occupancy extends beyond the grid".
void validateUndercutGrid(const VolumeGrid& grid);

// Publishes the undercut document (schemaVersion 4 with the volume mesh, 3 with a positions
// buffer, 2 inline) and its buffers. Throws the grid and request messages before any file is
// touched, ArtifactTooLargeError when a file would exceed the bundle's limits, and the file and
// publication messages.
void publishUndercutArtifact(const VolumeGrid& grid, const PointCloudArtifactRequest& request);

// Publishes the display faces whose test-mesh face lies next to an undercut cell. `testMesh`
// holds the faces the map names, in the grid's own coordinates; the exported corners are the
// display mesh's.
void publishUndercutSurfaceArtifact(const Mesh& displayMesh, const Mesh& testMesh,
                                    const MeshIdentity& displayIdentity,
                                    const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                    const VolumeGrid& grid, const OverlayArtifactRequest& request);

// Buffer files of the undercut document, written to the given staging path: the display points
// of the occupied cells in cell order (3 float32 each), the volume mesh positions (float32) and
// its indices (uint32). The float32 ones throw the float32 message on a value out of range.
void writeUndercutPositionsBuffer(const std::string& path, const VolumeGrid& grid);
void writeUndercutVolumePositionsBuffer(const std::string& path, const VolumeGrid& grid);
void writeUndercutVolumeIndicesBuffer(const std::string& path, const VolumeGrid& grid);

}  // namespace veltis
