/*
 * Reads, checks and stores a source mesh, each step running only if the one before succeeded. The
 * mesh is built in a local and moved into the model last, so a failed read or check has no
 * half-filled source to undo.
 */
#include "mesh/source_loading.h"

#include <exception>
#include <utility>

#include "mesh/mesh_validation.h"
#include "mesh/stl_reader.h"

namespace veltis {

MeshLoadResult loadSourceMesh(MeshModel& model, const std::filesystem::path& path, double epsilon) {
  model.clearStatus();
  try {
    Mesh mesh;
    StageOutcome read = readStl(path, epsilon, mesh.points, mesh.faces);
    if (!read.ok) return {MeshLoadStatus::rejected, std::move(read.message)};
    MeshCheckResult check = validateMeshBasic(mesh);
    if (!check.ok) return {MeshLoadStatus::rejected, std::move(check.message)};
    MeshModelStatus record;
    record.meshChanged = true;
    record.message = "source loaded; accepted and metric state await repair gates";
    model.storeSourceMesh(std::move(mesh), record);
    return {};
  } catch (const std::exception& e) {
    // Cleared again, so the status ends empty whichever step threw.
    model.clearStatus();
    return {MeshLoadStatus::exception, e.what()};
  } catch (...) {
    model.clearStatus();
    return {MeshLoadStatus::exception, "mesh load exception"};
  }
}

}  // namespace veltis
