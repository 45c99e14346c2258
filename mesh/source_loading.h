#pragma once
// The run's entry into mesh input: read the source STL, check it and store it in the mesh model.

#include <filesystem>
#include <string>

#include "mesh/mesh_model.h"

namespace veltis {

enum class MeshLoadStatus : int { loaded = 0, rejected = 1, exception = 2 };

struct [[nodiscard]] MeshLoadResult {
  MeshLoadStatus status = MeshLoadStatus::loaded;
  std::string message;  // empty when loaded, else the reason
};

// Reads `path` with weld epsilon `epsilon` (mm), checks it with validateMeshBasic and stores it
// as the model's source. The status is cleared first; a rejected read or check, or an exception
// (status 2), leaves the meshes and identities as they were and the status cleared.
MeshLoadResult loadSourceMesh(MeshModel& model, const std::filesystem::path& path, double epsilon);

}  // namespace veltis
