#include "run/run_watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace veltis {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr milliseconds kShortDeadline{100};

// Spins rather than sleeps, so the caller is running, not waking, when the deadline passes.
// Called right after the watchdog was made, `moment` is then at or past its deadline.
void spinPast(steady_clock::time_point moment) {
  while (steady_clock::now() <= moment) {
  }
}

// Marks in the child's standard error how far it got; the parent matches them.
void mark(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

class RunWatchdogDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RunWatchdogDeathTest, EndsTheProcessWhenTheDeadlinePassesDuringTheWork) {
  EXPECT_EXIT(
      {
        RunWatchdog watchdog(kShortDeadline);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        mark("outlived the deadline");
        std::_Exit(0);  // not through the finish, which would end with 5 as well
      },
      ExitedWithCode(kDeadlineExitCode), Not(HasSubstr("outlived")));
}

TEST_F(RunWatchdogDeathTest, LetsACommitWindowFinishAfterTheDeadline) {
  EXPECT_EXIT(
      {
        RunWatchdog watchdog(kShortDeadline);
        watchdog.beginCommit();
        std::this_thread::sleep_for(3 * kShortDeadline);
        mark("alive at the end of the window;");
        watchdog.endCommit();
        mark("returned from endCommit");
        std::_Exit(0);
      },
      ExitedWithCode(kDeadlineExitCode),
      ::testing::AllOf(HasSubstr("alive at the end of the window;"), Not(HasSubstr("returned"))));
}

TEST_F(RunWatchdogDeathTest, RefusesToOpenACommitWindowAfterTheDeadline) {
  EXPECT_EXIT(
      {
        RunWatchdog watchdog(kShortDeadline);
        spinPast(steady_clock::now() + kShortDeadline);
        watchdog.beginCommit();
        mark("committing");
        std::_Exit(0);
      },
      ExitedWithCode(kDeadlineExitCode), Not(HasSubstr("committing")));
}

TEST_F(RunWatchdogDeathTest, FinishAfterTheDeadlineEndsTheProcess) {
  EXPECT_EXIT(
      {
        {
          RunWatchdog watchdog(kShortDeadline);
          spinPast(steady_clock::now() + kShortDeadline);
        }
        mark("finish returned");
        std::_Exit(0);
      },
      ExitedWithCode(kDeadlineExitCode), Not(HasSubstr("finish returned")));
}

TEST_F(RunWatchdogDeathTest, FinishBeforeTheDeadlineStopsTheThread) {
  EXPECT_EXIT(
      {
        {
          RunWatchdog watchdog(kShortDeadline);
          watchdog.beginCommit();
          watchdog.endCommit();
        }
        // Well past the old deadline: a thread still watching would end the process now.
        std::this_thread::sleep_for(3 * kShortDeadline);
        mark("finished");
        std::_Exit(0);
      },
      ExitedWithCode(0), HasSubstr("finished"));
}

}  // namespace
}  // namespace veltis
