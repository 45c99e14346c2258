// The longer interruption tests of a real publication: the next run's recovery cut off in turn
// after every cut of the publication before it, and publications killed with SIGKILL at random
// moments (a Linux test: it needs a signal that cannot be caught).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run/bundle/publish_recovery.h"
#include "run/test/bundle_check.h"
#include "run/test/publish_cut_run.h"
#include "testing/process_run.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::published;

// After each cut of a publication, the next run cut off in turn after each of its own renames and
// removals (those of its recovery included): a later recovery still finds one whole bundle, and
// the next run that is not cut recovers and publishes its own, leaving nothing else behind.
TEST(CrashConsistencySlow, ACutRecoveryIsRecoveredInTurn) {
  const testing::TempDir temp;
  testing::RealPublications runs;
  testing::prepareRealPublications(temp.path(), runs);
  if (HasFatalFailure()) return;
  const fs::path out = temp.path() / "out";
  int cases = 0;
  int cuts = 0;
  int wholeNextRuns = 0;
  const fs::path cutState = temp.path() / "cut-state";
  for (int k = 1; k <= 64; ++k) {
    runs.placePreviousBundle(out);
    if (published(runs.publish(out, "B", k).exitCode)) break;
    ++cuts;
    testing::RealPublications::replaceWithCopy(out, cutState);
    for (int j = 1; j <= 64; ++j) {
      SCOPED_TRACE("publication cut after " + std::to_string(k) + ", next run after " +
                   std::to_string(j));
      // Each cut of the next run starts from the first cut's state.
      if (j > 1) testing::RealPublications::replaceWithCopy(cutState, out);
      const testing::ProcessResult next = runs.publish(out, "A", j);
      if (published(next.exitCode)) {
        // j is past the next run's last operation: it recovered the cut and published A.
        EXPECT_EQ(runs.bundleFound(out), "A");
        EXPECT_EQ(testing::joined(testing::publicationLeftovers(out)), "");
        ++wholeNextRuns;
        break;
      }
      ASSERT_EQ(next.exitCode, testing::kCutExit) << next.err;
      const std::string state = testing::describeOutputState(out);
      StagingPaths paths;
      paths.outputDir = fs::absolute(out);
      std::string error;
      ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << error;
      const std::string found = runs.bundleFound(out);
      EXPECT_TRUE(found == "A" || found == "B") << state << ": " << found;
      EXPECT_EQ(testing::joined(testing::publicationLeftovers(out)), "") << state;
      ++cases;
    }
  }
  std::cout << cases << " doubly interrupted publications recovered\n";
  EXPECT_GT(cases, 0);
  EXPECT_EQ(wholeNextRuns, cuts);
}

#if !defined(_WIN32)

constexpr int kRuns = 200;

// Starts the program with both streams closed; returns its process id.
pid_t startPublication(const testing::RealPublications& runs, const fs::path& out,
                       const std::string& label, const std::string& pace) {
  const std::string program = VELTIS_PUBLISH_CUT;
  const std::string inputText = runs.input(label).u8string();
  const std::string outText = out.u8string();
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(program.c_str(), program.c_str(), "0", pace.c_str(), "0", "--input", inputText.c_str(),
          "--out", outText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// One whole run of the program to its end; how long it took, or zero when it did not publish.
std::chrono::microseconds timedPublication(const testing::RealPublications& runs,
                                           const fs::path& out, const std::string& label,
                                           const std::string& pace) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const pid_t child = startPublication(runs, out, label, pace);
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      !published(WEXITSTATUS(status))) {
    return std::chrono::microseconds(0);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(CrashConsistencySlow, KilledAtRandomMomentsEveryStateRecovers) {
  const testing::TempDir temp;
  testing::RealPublications runs;
  testing::prepareRealPublications(temp.path(), runs);
  if (HasFatalFailure()) return;
  const fs::path out = temp.path() / "out";
  runs.placePreviousBundle(out);

  // Most of a run is its analysis. Each rename and removal is paced so that the publication
  // takes about as long as the rest of the run, and a random moment lands inside it about as
  // often as before it.
  const testing::ProcessResult counted = runs.publish(out, "B", 0);
  ASSERT_TRUE(published(counted.exitCode)) << counted.err;
  const std::size_t countAt = counted.err.rfind("operations: ");
  ASSERT_NE(countAt, std::string::npos) << counted.err;
  const std::int64_t operations = std::stoll(counted.err.substr(countAt + 12));
  ASSERT_GT(operations, 0);
  const std::chrono::microseconds unpaced = timedPublication(runs, out, "A", "0");
  ASSERT_GT(unpaced.count(), 0);
  const std::string pace =
      std::to_string(std::max<std::int64_t>(1000, unpaced.count() / operations));
  const std::chrono::microseconds whole = timedPublication(runs, out, "B", pace);
  ASSERT_GT(whole.count(), 0);

  // The kills fall in 0 .. 1.2 times a whole run. Nothing is repaired between the runs, so a
  // kill can also cut the recovery of what the kill before it left: each state is judged by a
  // copy, recovered as the next run would recover it, while the next run gets the state itself.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 6 / 5);
  const fs::path judged = temp.path() / "judged";
  std::string current = "B";
  std::map<std::string, int> statesSeen;
  int killed = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string next = current == "A" ? "B" : "A";
    int status = 0;
    const pid_t child = startPublication(runs, out, next, pace);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string state = testing::describeOutputState(out);
    ++statesSeen[state];
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      // A run that was not killed recovered what it found and published its own bundle.
      ASSERT_TRUE(WIFEXITED(status) && published(WEXITSTATUS(status)));
      ASSERT_EQ(runs.bundleFound(out), next) << state;
      ASSERT_TRUE(testing::publicationLeftovers(out).empty()) << state;
    }

    testing::RealPublications::replaceWithCopy(out, judged);
    StagingPaths paths;
    paths.outputDir = fs::absolute(judged);
    std::string error;
    ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << state << ": " << error;
    const std::string found = runs.bundleFound(judged);
    ASSERT_TRUE(found == current || found == next) << state << ": " << found;
    ASSERT_TRUE(testing::publicationLeftovers(judged).empty()) << state;
    current = found;
  }
  // The last state too is taken up by a whole next run.
  const std::string last = current == "A" ? "B" : "A";
  const testing::ProcessResult closing = runs.publish(out, last, 0);
  ASSERT_TRUE(published(closing.exitCode)) << closing.err;
  EXPECT_EQ(runs.bundleFound(out), last);
  EXPECT_EQ(testing::joined(testing::publicationLeftovers(out)), "");

  std::cout << killed << " of " << kRuns << " runs killed (pace " << pace
            << " us per operation); states they left:\n";
  for (const auto& [state, count] : statesSeen) std::cout << "  " << count << "  " << state << '\n';
  EXPECT_GT(killed, 0);
}

#else

TEST(CrashConsistencySlow, KilledAtRandomMomentsEveryStateRecovers) {
  GTEST_SKIP() << "SIGKILL exists only on Linux";
}

#endif

}  // namespace
}  // namespace veltis
