/*
 * Directory names join a clock stamp to a counter shared by the whole process; a name that already
 * exists is skipped for the next count.
 */
#include "testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>

namespace veltis::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("veltis-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(path_, ec)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace veltis::testing
