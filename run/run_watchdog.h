#pragma once
// The run's deadline, enforced from a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace veltis {

// How long one run may take on the monotonic clock. The programs always use this length.
inline constexpr std::chrono::nanoseconds kRunDeadlineLength = std::chrono::seconds(600);

// Exit code of a run whose deadline passed. The process ends with it at once (std::_Exit): no
// destructors, no exit handlers, no flushing, nothing written.
inline constexpr int kDeadlineExitCode = 5;

// Ends the process once the run's deadline has passed, from a thread of its own, except inside a
// commit window (beginCommit .. endCommit), which a deadline never cuts in half: there the
// deadline is acted on when the window closes.
//
// The constructor reads the clock, sets the deadline and starts the thread (std::system_error
// when the thread cannot be started). The destructor is the run's finish: it ends the process
// with code 5 when the deadline has been reached by then, and otherwise stops and joins the thread
// and returns. Only the owning (main) thread calls the members.
class RunWatchdog {
 public:
  explicit RunWatchdog(std::chrono::nanoseconds length = kRunDeadlineLength);
  ~RunWatchdog();
  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

  // Opens the commit window; ends the process first when the deadline has already been reached.
  void beginCommit();
  // Closes the commit window; ends the process when the deadline was reached meanwhile.
  void endCommit();

 private:
  friend void watchdogThreadMain(RunWatchdog& watchdog);

  bool deadlineReached() const;  // with mutex_ held

  // Nanoseconds of the steady clock; written before the thread starts, never changed.
  std::int64_t deadline_ = 0;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool done_ = false;        // the run is over (set only by the finish)
  bool committing_ = false;  // inside the commit window
  std::thread thread_;
};

// The watchdog thread's body: waits, without polling, for the finish or the deadline.
void watchdogThreadMain(RunWatchdog& watchdog);

}  // namespace veltis
