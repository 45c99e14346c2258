#pragma once
// Which of the two programs is running.

#include <cstdint>

namespace veltis {

// Which of the two programs is running: quisk-cli analyses everything, tarvo-cli only what the
// volume figures need. The values are fixed: they are passed by `main` and compared as numbers.
enum class AnalysisMode : std::int32_t {
  analyse = 0,  // quisk-cli
  volume = 1,   // tarvo-cli
};

}  // namespace veltis
