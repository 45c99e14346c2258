#include "run/analysis_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "run/analysis_pipeline.h"
#include "testing/file_bytes.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

void setSlot(AnalysisRun& run, StageId id, StageStatus status) {
  StageSlot& slot = run.stages[static_cast<std::size_t>(id)];
  slot.ran = true;
  slot.status = status;
}

TEST(AnalysisRunTest, FreshRun) {
  const AnalysisRun run;
  EXPECT_EQ(run.bundleStatus(), BundleStatus::rejected);
  EXPECT_EQ(run.volumeSource(), VolumeSource::unavailable);
  for (std::size_t i = 0; i < kStageCount; ++i) {
    EXPECT_FALSE(run.stageSucceeded(static_cast<StageId>(i)));
  }
  EXPECT_EQ(run.repair.status, RepairStatus::rejected);
  EXPECT_EQ(run.repair.resolver.action, ResolverAction::failed);
}

TEST(AnalysisRunTest, BundleStatusAndVolumeSource) {
  struct Case {
    const char* name;
    AnalysisMode mode;
    bool loaded, prepared;
    StageStatus topology, volumes, thicknessGap;
    bool gridAdopted, manufacturingOk;
    BundleStatus status;
    VolumeSource source;
  };
  using S = StageStatus;
  const S ok = S::success, fail = S::failed, none = S::pending;
  const Case cases[] = {
      {"nothing loaded", AnalysisMode::analyse, false, true, ok, ok, ok, true, true,
       BundleStatus::rejected, VolumeSource::volumeGrid},
      {"not prepared", AnalysisMode::volume, true, false, none, none, none, false, false,
       BundleStatus::partial, VolumeSource::unavailable},
      {"volume mode with the grid", AnalysisMode::volume, true, true, ok, none, none, true, false,
       BundleStatus::ok, VolumeSource::volumeGrid},
      {"volume mode without the grid", AnalysisMode::volume, true, true, ok, none, none, false,
       false, BundleStatus::partial, VolumeSource::unavailable},
      {"topology failed", AnalysisMode::volume, true, true, fail, none, none, true, false,
       BundleStatus::partial, VolumeSource::volumeGrid},
      {"analyse mode on the fallback", AnalysisMode::analyse, true, true, ok, ok, ok, false, true,
       BundleStatus::ok, VolumeSource::directionalFallback},
      {"analyse mode, manufacturing failed", AnalysisMode::analyse, true, true, ok, ok, ok, true,
       false, BundleStatus::partial, VolumeSource::volumeGrid},
      {"analyse mode, grid and failed volumes", AnalysisMode::analyse, true, true, ok, fail, ok,
       true, true, BundleStatus::ok, VolumeSource::volumeGrid},
      {"analyse mode, thickness failed", AnalysisMode::analyse, true, true, ok, ok, fail, true,
       true, BundleStatus::partial, VolumeSource::volumeGrid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisRun run;
    run.mode = c.mode;
    run.loaded = c.loaded;
    run.prepared = c.prepared;
    if (c.topology != none) setSlot(run, StageId::topology, c.topology);
    if (c.volumes != none) setSlot(run, StageId::volumes, c.volumes);
    if (c.thicknessGap != none) setSlot(run, StageId::thicknessGap, c.thicknessGap);
    setSlot(run, StageId::innerCorners, fail);  // never consulted
    run.volumeGrid.available = run.volumeGrid.adopted = c.gridAdopted;
    run.manufacturingOk = c.manufacturingOk;
    EXPECT_EQ(run.bundleStatus(), c.status);
    EXPECT_EQ(run.volumeSource(), c.source);
  }
}

TEST(AnalysisPipelineTest, NamesAndStages) {
  EXPECT_EQ(stagesForMode(AnalysisMode::volume), std::vector<StageId>{StageId::topology});
  EXPECT_EQ(stagesForMode(AnalysisMode::analyse),
            (std::vector<StageId>{StageId::topology, StageId::innerCorners, StageId::sharpEdges,
                                  StageId::thicknessGap, StageId::volumes}));
  for (const auto& [path, name] :
       std::vector<std::pair<std::string, std::string>>{{"a.stl", "a.stl"},
                                                        {"x/y\\a.stl", "a.stl"},
                                                        {"x\\y/a.stl", "a.stl"},
                                                        {"dir/", ""},
                                                        {"dir\\", ""},
                                                        {"", ""}}) {
    EXPECT_EQ(fileNameOf(path), name) << path;
  }
}

TEST(AnalysisPipelineTest, RecordsTheSourceAndRefusesWhatItCannotLoad) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the --input text
    std::uint64_t bytes;
    bool digested;
    bool loaded;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", [&] { return (dir.path() / "none.stl").u8string(); }, 0, false, false,
       "failed to open STL"},
      {"one byte over the limit",
       [&] {
         const auto p = dir.path() / "big.stl";
         std::ofstream(p, std::ios::binary).seekp(52428800) << 'x';
         return p.u8string();
       },
       52428801, false, false, "source exceeds 50 MiB"},
      {"exactly the limit, zero bytes",
       [&] {
         const auto p = dir.path() / "limit.stl";
         testing::writeFileBytes(p, std::string(52428800, '\0'));
         return p.u8string();
       },
       52428800, true, false, "malformed binary STL length"},
      {"a closed cube",
       [&] {
         const auto p = dir.path() / "cube.stl";
         testing::writeFileBytes(p, testing::binaryStl(testing::cubeTriangles()));
         return p.u8string();
       },
       684, true, true, "source loaded; accepted and metric state await repair gates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.make();
    const auto run = runAnalysis(AnalysisMode::analyse, input);
    EXPECT_EQ(run->bytes, c.bytes);
    EXPECT_EQ(run->sha256.size(), c.digested ? 64u : 0u);
    EXPECT_EQ(run->loaded, c.loaded);
    EXPECT_EQ(run->repairAttempted, c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(run->loadMessage, c.message);
    } else {
      EXPECT_FALSE(run->useAcceptedMesh);  // nothing was committed by the gates
      EXPECT_FALSE(run->prepared);
      EXPECT_EQ(run->prepareMessage, "analysis session is not built yet");
      for (const StageSlot& slot : run->stages) EXPECT_FALSE(slot.ran);
      EXPECT_EQ(run->bundleStatus(), BundleStatus::partial);
    }
    if (!c.loaded) {
      EXPECT_EQ(run->bundleStatus(), BundleStatus::rejected);
    }
  }
}

#ifndef _WIN32
TEST(AnalysisPipelineTest, ADeviceIsNotReadToItsEnd) {
  const auto run = runAnalysis(AnalysisMode::volume, "/dev/zero");
  EXPECT_EQ(run->bytes, 0u);
  EXPECT_TRUE(run->sha256.empty());
  EXPECT_FALSE(run->loaded);
  // Not even opened: only a regular file is read as STL.
  EXPECT_EQ(run->loadMessage, "failed to open STL");
}
#endif

}  // namespace
}  // namespace veltis
