#pragma once
// The bundle output's file-system changes and clock, replaceable by tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

namespace veltis {

// The file-system changes and the clock of the bundle output, as function objects, so that a
// test can make one of them fail (a rename refused, a clock of its choice) while everything else
// stays real. A default-constructed seam uses the standard library and the system. Status
// queries and directory listings are not part of it: they are always real.
struct FileSystemSeam {
  using Path = std::filesystem::path;
  using PathOperation = std::function<void(const Path&, std::error_code&)>;

  // Renames a file or directory; replaces an existing regular file at `to`.
  std::function<void(const Path& from, const Path& to, std::error_code&)> rename;
  // Removes a path with everything in it; a missing path is no error.
  PathOperation removeAll;
  // Removes a file or an empty directory; a missing path is no error.
  PathOperation remove;
  // Creates one directory, no parents. False without error: the name already exists.
  std::function<bool(const Path&, std::error_code&)> createDirectory;
  // Creates a directory with every missing parent; an existing directory is no error.
  PathOperation createDirectories;
  // Forces a file's contents to stable storage.
  PathOperation flushFile;
  // Forces a directory's entries to stable storage (nothing where the system has no such flush).
  PathOperation flushDirectory;
  // The monotonic clock of the run deadline, in nanoseconds.
  std::function<std::int64_t()> monotonicNanoseconds;

  FileSystemSeam();
};

}  // namespace veltis
