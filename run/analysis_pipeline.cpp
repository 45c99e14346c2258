#include "run/analysis_pipeline.h"

#include <filesystem>
#include <system_error>

#include "mesh/repair_gates.h"
#include "mesh/source_loading.h"
#include "run/sha256.h"
#include "run/utf8_path.h"

namespace veltis {

namespace {

// Whether the path names a regular file (links followed), and its size when it does.
bool regularFileSize(const std::filesystem::path& path, std::uint64_t& size) {
  size = 0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return false;
  size = static_cast<std::uint64_t>(bytes);
  return true;
}

}  // namespace

std::string fileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::vector<StageId> stagesForMode(AnalysisMode mode) {
  if (mode == AnalysisMode::volume) return {StageId::topology};
  return {StageId::topology, StageId::innerCorners, StageId::sharpEdges, StageId::thicknessGap,
          StageId::volumes};
}

std::unique_ptr<AnalysisRun> runAnalysis(AnalysisMode mode, const std::string& inputPath) {
  auto owner = std::make_unique<AnalysisRun>();
  AnalysisRun& run = *owner;
  run.mode = mode;
  run.inputPath = inputPath;
  run.fileName = fileNameOf(inputPath);

  const std::filesystem::path path = pathFromUtf8(inputPath);
  const bool regular = regularFileSize(path, run.bytes);
  // Only a regular file within the limit is digested: an oversized file is refused unread, and a
  // device or pipe is never read to its (possibly missing) end.
  if (regular && run.bytes <= kSourceSizeLimit) {
    if (!sha256File(path, run.sha256)) run.sha256.clear();
  }
  if (run.bytes > kSourceSizeLimit) {
    run.loadMessage = "source exceeds 50 MiB";
    return owner;
  }

  const MeshLoadResult load = loadSourceMesh(run.meshModel, path, kSourceWeldEpsilon);
  run.loadMessage = load.message;
  if (load.status != MeshLoadStatus::loaded) return owner;
  run.loaded = true;

  RepairOptions repairOptions;  // the defaults are the programs' settings
  run.repair = runRepairGates(run.meshModel, repairOptions);
  run.repairAttempted = true;

  run.useAcceptedMesh = run.repair.status == RepairStatus::unchanged ||
                        run.repair.status == RepairStatus::repaired ||
                        run.repair.status == RepairStatus::bestEffort;
  const Mesh& analysed = analysisMeshOf(run.meshModel, run.repair.status);

  StageOutcome prepare;
  (void)prepareAnalysisSession(prepare, run.analysisSession, analysed, run.analysisOptions,
                               run.faceFrame);
  run.prepared = prepare.ok;
  run.prepareMessage = prepare.message;
  return owner;
}

}  // namespace veltis
