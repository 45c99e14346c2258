#pragma once
// Runs a program as a child process for the program tests and keeps what it left.

#include <string>
#include <vector>

namespace veltis::testing {

// What a finished child process left: its exit code and both streams, byte for byte.
struct ProcessResult {
  int exitCode = -1;  // -1: it did not exit normally (killed by a signal)
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (each passed as one argument, empty ones included) through the
// system's shell, with both streams sent to temporary files.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace veltis::testing
