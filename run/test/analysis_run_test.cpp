#include "run/analysis_run.h"

#include <gtest/gtest.h>

#include "run/analysis_pipeline.h"

namespace veltis {
namespace {

TEST(AnalysisRunTest, IsRejectedUntilSomethingIsLoaded) {
  AnalysisRun run;
  EXPECT_EQ(run.bundleStatus(), BundleStatus::rejected);
  run.loadMessage = "some reason";
  EXPECT_EQ(run.bundleStatus(), BundleStatus::rejected);
  run.loaded = true;
  EXPECT_EQ(run.bundleStatus(), BundleStatus::partial);
}

TEST(AnalysisRunTest, PipelineRecordsItsInputAndLoadsNothing) {
  const auto run = runAnalysis(AnalysisMode::volume, "dir/part.stl");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->mode, AnalysisMode::volume);
  EXPECT_EQ(run->inputPath, "dir/part.stl");
  EXPECT_FALSE(run->loaded);
  EXPECT_EQ(run->loadMessage, "analysis pipeline is not built yet");
  EXPECT_EQ(run->bundleStatus(), BundleStatus::rejected);
}

}  // namespace
}  // namespace veltis
