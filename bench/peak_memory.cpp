/*
 * Asks the operating system for the peak resident memory of the process and, outside Windows,
 * tries to restart that peak, so a caller resets, does its work and then reads.
 */
#include "bench/peak_memory.h"

#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace veltis::bench {

double peakResidentMiB() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0.0;
  return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
#else
  // VmHWM follows a reset of the peak; ru_maxrss never goes down.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 6 characters long; stod skips the blanks after it and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}

bool resetPeakResident() {
#if defined(_WIN32)
  return false;
#else
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Closing flushes the buffered write, so a refusal shows in the stream state.
  clear.close();
  return static_cast<bool>(clear);
#endif
}

}  // namespace veltis::bench
