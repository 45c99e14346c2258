#include "run/run_watchdog.h"

#include <cstdlib>

namespace veltis {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t clockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

Clock::time_point toTimePoint(std::int64_t nanoseconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

[[noreturn]] void endProcessAtDeadline() { std::_Exit(kDeadlineExitCode); }

}  // namespace

RunWatchdog::RunWatchdog(std::chrono::nanoseconds length)
    : deadline_(clockNanoseconds() + length.count()) {
  thread_ = std::thread(watchdogThreadMain, std::ref(*this));
}

RunWatchdog::~RunWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deadlineReached()) endProcessAtDeadline();
    done_ = true;
  }
  condition_.notify_one();
  thread_.join();
}

void RunWatchdog::beginCommit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (deadlineReached()) endProcessAtDeadline();
  committing_ = true;
}

void RunWatchdog::endCommit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    committing_ = false;
    if (deadlineReached()) endProcessAtDeadline();
  }
  condition_.notify_one();
}

bool RunWatchdog::deadlineReached() const { return clockNanoseconds() >= deadline_; }

void watchdogThreadMain(RunWatchdog& watchdog) {
  std::unique_lock<std::mutex> lock(watchdog.mutex_);
  const Clock::time_point deadline = toTimePoint(watchdog.deadline_);
  // A wake-up before the deadline with the run still going (spurious, or a commit window opening
  // or closing) waits again.
  while (!watchdog.done_ && !watchdog.deadlineReached()) {
    watchdog.condition_.wait_until(lock, deadline);
  }
  if (watchdog.done_) return;
  // Past the deadline: a commit window in progress is let finish; endCommit or the finish then
  // decides, unless the window closes and hands the decision back here.
  while (!watchdog.done_ && watchdog.committing_) {
    watchdog.condition_.wait(lock);
  }
  if (watchdog.done_) return;
  endProcessAtDeadline();
}

}  // namespace veltis
