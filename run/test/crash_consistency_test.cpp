// A publication of bundle B over a published bundle A, cut off by std::_Exit right after each of
// its renames and removals in turn (a test build of the bundle steps, run as its own process):
// whatever the cut left, the recovery and the next run each leave exactly one complete bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "run/publish_recovery.h"
#include "run/test/bundle_check.h"
#include "run/test/publish_cut_run.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::checkBundle;
using testing::joined;
using testing::kCutExit;
using testing::publicationLeftovers;
using testing::publish;
using testing::publishPreviousBundle;

// The operation a cut run names, staging directory names shown as in describeOutputState.
std::string operationOf(const testing::ProcessResult& cut) {
  std::string operation = cut.err.substr(cut.err.find(": ") + 2);
  if (!operation.empty() && operation.back() == '\n') operation.pop_back();
  return std::regex_replace(operation, std::regex("\\.staging-[0-9-]+"), ".staging-*");
}

struct CutRow {
  int k = 0;
  std::string operation;  // the operation the process was cut after
  std::string state;      // what the cut left
  std::string recovered;  // the bundle the recovery left
};

TEST(CrashConsistency, EveryCutOfAPublicationRecoversOneWholeBundle) {
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  std::vector<CutRow> rows;
  bool finished = false;
  // A publication over a bundle makes about a dozen renames and removals; the bound only stops a
  // run that never finishes.
  for (int k = 1; k <= 64 && !finished; ++k) {
    SCOPED_TRACE("cut after operation " + std::to_string(k));
    publishPreviousBundle(out);
    if (HasFatalFailure()) return;
    const testing::ProcessResult cut = publish(out, "B", k);
    if (cut.exitCode == 0) {
      // k is past the last operation: the publication ran to its end.
      finished = true;
      const testing::BundleCheck check = checkBundle(out);
      EXPECT_TRUE(check.complete) << check.problem;
      EXPECT_EQ(check.label, "B");
      EXPECT_EQ(joined(publicationLeftovers(out)), "");
      break;
    }
    ASSERT_EQ(cut.exitCode, kCutExit) << cut.err;
    CutRow row;
    row.k = k;
    row.operation = operationOf(cut);
    row.state = testing::describeOutputState(out);

    // The recovery on its own, as the next run starts it.
    StagingPaths paths;
    paths.outputDir = fs::absolute(out);
    std::string error;
    ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << error;
    const testing::BundleCheck recovered = checkBundle(out);
    EXPECT_TRUE(recovered.complete) << row.state << ": " << recovered.problem;
    EXPECT_EQ(joined(publicationLeftovers(out)), "") << row.state;
    row.recovered = recovered.complete ? recovered.label : "incomplete";
    rows.push_back(row);

    // The same cut, followed by a whole next run (which recovers first, then publishes A).
    publishPreviousBundle(out);
    if (HasFatalFailure()) return;
    ASSERT_EQ(publish(out, "B", k).exitCode, kCutExit);
    const testing::ProcessResult next = publish(out, "A", 0);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    const testing::BundleCheck afterNext = checkBundle(out);
    EXPECT_TRUE(afterNext.complete) << row.state << ": " << afterNext.problem;
    EXPECT_EQ(afterNext.label, "A");
    EXPECT_EQ(joined(publicationLeftovers(out)), "") << row.state;
  }
  EXPECT_TRUE(finished);

  std::cout << "k | cut after | state left | recovered\n";
  for (const CutRow& row : rows) {
    std::cout << row.k << " | " << row.operation << " | " << row.state << " | " << row.recovered
              << '\n';
  }
  // The new bundle takes over exactly at one cut and stays: A before the commit point, B after.
  bool seenB = false;
  for (const CutRow& row : rows) {
    if (seenB) {
      EXPECT_EQ(row.recovered, "B") << "k " << row.k;
    }
    seenB = seenB || row.recovered == "B";
  }
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().recovered, "A");
  EXPECT_EQ(rows.back().recovered, "B");
}

}  // namespace
}  // namespace veltis
