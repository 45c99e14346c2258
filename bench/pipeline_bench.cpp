// The whole analysis in process on the generated benchmark inputs: each input is written as STL
// to a directory, then runAnalysis reads it in both modes. One line per run: wall time, peak
// resident memory, the time of the read and weld, of the repair gates, of every session step and
// of the voxel grid phases, and the counters that budgets bound.
//   veltis_pipeline_bench                          every input, both modes
//   veltis_pipeline_bench --quick                  the small inputs only (the CI smoke run)
//   veltis_pipeline_bench --mode analyse|volume    one mode
//   veltis_pipeline_bench --dir DIR                where the inputs go (default: a temp dir)
//   veltis_pipeline_bench --write-only             writes the inputs and prints their paths
//   veltis_pipeline_bench TEXT                     the inputs whose name holds TEXT

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/peak_memory.h"
#include "mesh/gates/repair_gates.h"
#include "mesh/source_loading.h"
#include "run/analysis_pipeline.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

const char* statusName(const AnalysisRun& run) {
  if (!run.loaded) return "rejected";
  return run.bundleStatus() == BundleStatus::ok ? "ok" : "partial";
}

// The read and weld, then the repair gates, timed on their own (runAnalysis keeps no such times).
void timeLoadAndRepair(const fs::path& path, double& loadMs, double& repairMs) {
  MeshModel model;
  auto start = std::chrono::steady_clock::now();
  const MeshLoadResult load = loadSourceMesh(model, path, kSourceWeldEpsilon);
  loadMs = msSince(start);
  repairMs = 0.0;
  if (load.status != MeshLoadStatus::loaded) return;
  start = std::chrono::steady_clock::now();
  (void)runRepairGates(model, RepairOptions{});
  repairMs = msSince(start);
}

void runRow(const std::string& name, const fs::path& path, AnalysisMode mode) {
  double loadMs = 0.0, repairMs = 0.0;
  timeLoadAndRepair(path, loadMs, repairMs);
  const bool peakReset = bench::resetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<AnalysisRun> run = runAnalysis(mode, path.string());
  const double wallMs = msSince(start);
  const double peak = bench::peakResidentMiB();
  const AnalysisResults& r = run->analysisSession.results();
  const VolumeGridResult& g = run->volumeGrid.grid;
  const StrictShellContainment& c = run->strictShellContainment;
  const double cells = static_cast<double>(g.gridDim[0]) * g.gridDim[1] * g.gridDim[2];
  std::printf(
      "%-24s %8zu tris  %-9s %-8s wall %9.1f ms  peak %7.1f MiB%s\n"
      "    load %.1f repair %.1f | faceMetrics %.1f bvh %.1f topology %.1f innerCorners %.1f "
      "sharpEdges %.1f thicknessGap %.1f volumes %.1f | grid raster %.1f solid %.1f process %.1f "
      "undercut %.1f reach %.1f mesh %.1f\n"
      "    candidatePairs %u/%u bvhNodeChecks %u geometryInspections %u%s%s | cells %.0f "
      "directions %d | undercut %.17g unreachable %.17g mm3%s%s\n",
      name.c_str(), run->meshModel.source.faces.size(),
      mode == AnalysisMode::analyse ? "quisk" : "tarvo", statusName(*run), wallMs, peak,
      peakReset ? "" : " (process peak)", loadMs, repairMs, r.msFaceMetrics, r.msBvh, r.msTopology,
      r.msInnerCorners, r.msSharpEdges, r.msThicknessGap, r.msVolumes, g.msRasterize, g.msSolidGrid,
      g.msProcess, g.msUndercut, g.msToolReach, g.msMesh, c.candidatePairs, c.candidateBudget,
      c.bvhNodeChecks, c.geometryInspections,
      c.candidateBudgetExceeded != 0 ? " candidate-budget-stop" : "",
      c.geometryBudgetExceeded != 0 ? " geometry-budget-stop" : "", cells, g.processDirectionCount,
      g.undercutVol, g.toolUnreachableVol,
      run->loadMessage.empty() ? "" : "  load: ", run->loadMessage.c_str());
  for (std::size_t i = 0; i < run->stages.size(); ++i) {
    if (!run->stages[i].message.empty()) {
      std::printf("    stage %zu: %s\n", i, run->stages[i].message.c_str());
    }
  }
  if (!run->volumeGridMessage.empty()) {
    std::printf("    volume grid: %s\n", run->volumeGridMessage.c_str());
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  using namespace veltis;
  bool quick = false, writeOnly = false;
  std::vector<AnalysisMode> modes = {AnalysisMode::analyse, AnalysisMode::volume};
  std::string filter;
  fs::path dir = fs::temp_directory_path() / "veltis-bench-inputs";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--write-only") {
      writeOnly = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--mode" && i + 1 < argc) {
      const std::string mode = argv[++i];
      modes = {mode == "volume" ? AnalysisMode::volume : AnalysisMode::analyse};
    } else {
      filter = arg;
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const bench::BenchInput& input : bench::benchInputs()) {
    if (quick && input.large) continue;
    if (!filter.empty() && input.name.find(filter) == std::string::npos) continue;
    const fs::path path = dir / (input.name + ".stl");
    if (!bench::writeStlFile(path, input.build(), input.ascii)) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    if (writeOnly) {
      std::printf("%s\n", path.string().c_str());
      continue;
    }
    for (const AnalysisMode mode : modes) runRow(input.name, path, mode);
  }
  return 0;
}
