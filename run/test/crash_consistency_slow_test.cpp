// The longer interruption tests of publication: the next run's recovery cut off in turn after
// every cut of the publication before it, and publications killed with SIGKILL at random moments
// (a Linux test: it needs a signal that cannot be caught).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/test/process_run.h"
#include "run/publish_recovery.h"
#include "run/test/bundle_check.h"
#include "run/test/publish_cut_run.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;

// The next run's own recovery cut off in turn, after each cut of the publication before it: the
// recovery's renames and removals are interrupted too, and a later recovery still finds one
// whole bundle.
TEST(CrashConsistencySlow, ACutRecoveryIsRecoveredInTurn) {
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  int cases = 0;
  for (int k = 1; k <= 64; ++k) {
    testing::publishPreviousBundle(out);
    if (HasFatalFailure()) return;
    if (testing::publish(out, "B", k).exitCode == 0) break;
    for (int j = 1; j <= 64; ++j) {
      SCOPED_TRACE("publication cut after " + std::to_string(k) + ", next run after " +
                   std::to_string(j));
      // The second cut needs the first one's state again.
      if (j > 1) {
        testing::publishPreviousBundle(out);
        if (HasFatalFailure()) return;
        ASSERT_EQ(testing::publish(out, "B", k).exitCode, testing::kCutExit);
      }
      const testing::ProcessResult next = testing::publish(out, "A", j);
      if (next.exitCode == 0) break;
      ASSERT_EQ(next.exitCode, testing::kCutExit) << next.err;
      const std::string state = testing::describeOutputState(out);
      StagingPaths paths;
      paths.outputDir = fs::absolute(out);
      std::string error;
      ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << error;
      const testing::BundleCheck check = testing::checkBundle(out);
      EXPECT_TRUE(check.complete) << state << ": " << check.problem;
      EXPECT_EQ(testing::joined(testing::publicationLeftovers(out)), "") << state;
      ++cases;
    }
  }
  std::cout << cases << " doubly interrupted publications recovered\n";
  EXPECT_GT(cases, 0);
}

#if !defined(_WIN32)

constexpr int kRuns = 200;
// Slept before each rename and removal, so that a random moment lands inside the publication
// about as often as before it.
constexpr char kPaceMicroseconds[] = "1000";

// Starts the publishing program with both streams closed; returns its process id.
pid_t startPublication(const fs::path& out, const std::string& label) {
  const std::string program = VELTIS_PUBLISH_CUT;
  const std::string outText = out.u8string();
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(program.c_str(), program.c_str(), outText.c_str(), label.c_str(), "0", kPaceMicroseconds,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

TEST(CrashConsistencySlow, KilledAtRandomMomentsEveryStateRecovers) {
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  ASSERT_EQ(testing::runProcess(VELTIS_PUBLISH_CUT, {out.u8string(), "A", "0", "0"}).exitCode, 0);

  // How long one whole publication takes here; the kills fall in 0 .. 1.2 times that.
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const pid_t timed = startPublication(out, "B");
  ASSERT_GT(timed, 0);
  ASSERT_EQ(waitpid(timed, &status, 0), timed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 6 / 5);
  std::string current = "B";
  std::map<std::string, int> statesSeen;
  int killed = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string next = current == "A" ? "B" : "A";
    const pid_t child = startPublication(out, next);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string state = testing::describeOutputState(out);
    ++statesSeen[state];

    StagingPaths paths;
    paths.outputDir = fs::absolute(out);
    std::string error;
    ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << state << ": " << error;
    const testing::BundleCheck check = testing::checkBundle(out);
    ASSERT_TRUE(check.complete) << state << ": " << check.problem;
    ASSERT_TRUE(check.label == current || check.label == next) << state;
    ASSERT_TRUE(testing::publicationLeftovers(out).empty()) << state;
    current = check.label;
  }
  std::cout << killed << " of " << kRuns << " publications killed; states they left:\n";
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
