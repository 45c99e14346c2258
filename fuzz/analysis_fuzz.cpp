// The whole analysis of a small mesh: runAnalysis in analyse mode (every stage, the volume grid)
// on the fuzzer's bytes written as the source STL. Inputs above 64 KiB are skipped so that one
// run stays short. The programs' watchdog deadline (600 s) is, for the fuzzer only, replaced by
// libFuzzer's per-input -timeout that scripts/fuzz passes, which reports the input that ran long
// instead of ending the process unannounced.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "run/analysis_pipeline.h"
#include "run/record/analysis_run.h"
#include "run/text/analysis_mode.h"

namespace {

constexpr std::size_t kMaxFuzzSourceBytes = 65536;

// One source file per fuzzing process, rewritten for every input; its directory goes at exit.
struct SourceFile {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("veltis-fuzz-analysis-" + std::to_string(getpid()));
  std::filesystem::path path = dir / "source.stl";
  SourceFile() { std::filesystem::create_directories(dir); }
  ~SourceFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::filesystem::path& sourcePath() {
  static const SourceFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFuzzSourceBytes) return 0;
  {
    std::ofstream out(sourcePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  const std::unique_ptr<veltis::AnalysisRun> run =
      veltis::runAnalysis(veltis::AnalysisMode::analyse, sourcePath().u8string());
  if (!run) std::abort();
  const veltis::BundleStatus status = run->bundleStatus();
  // A source that loaded is never rejected; one that did not always is, with its reason.
  if (run->loaded == (status == veltis::BundleStatus::rejected)) std::abort();
  if (!run->loaded && run->loadMessage.empty()) std::abort();
  return 0;
}
