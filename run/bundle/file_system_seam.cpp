/*
 * Fills each operation of a new seam with its real implementation: std::filesystem calls, the two
 * storage flushes and the steady clock.
 */
#include "run/bundle/file_system_seam.h"

#include <chrono>

#include "run/bundle/durable_flush.h"

namespace veltis {

FileSystemSeam::FileSystemSeam()
    : rename([](const Path& from, const Path& to, std::error_code& ec) {
        // The overload taking an error code reports a refused rename through `ec` instead of
        // throwing.
        std::filesystem::rename(from, to, ec);
      }),
      removeAll([](const Path& p, std::error_code& ec) { std::filesystem::remove_all(p, ec); }),
      remove([](const Path& p, std::error_code& ec) { std::filesystem::remove(p, ec); }),
      createDirectory([](const Path& p, std::error_code& ec) {
        return std::filesystem::create_directory(p, ec);
      }),
      createDirectories(
          [](const Path& p, std::error_code& ec) { std::filesystem::create_directories(p, ec); }),
      flushFile(flushFileToStorage),
      flushDirectory(flushDirectoryToStorage),
      monotonicNanoseconds([] {
        // steady_clock does not follow wall-clock changes; its epoch is unspecified, so only
        // differences between readings mean anything.
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      }) {}

}  // namespace veltis
