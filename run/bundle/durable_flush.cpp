// The one platform-specific file of the bundle output: flushing to stable storage has no
// standard-library interface.
#include "run/bundle/durable_flush.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace veltis {

#ifdef _WIN32

void flushFileToStorage(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  // FlushFileBuffers needs write access; sharing everything keeps other readers undisturbed.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
  if (file == INVALID_HANDLE_VALUE) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return;
  }
  if (!FlushFileBuffers(file))
    error.assign(static_cast<int>(GetLastError()), std::system_category());
  // Closed after the flush error is read, since a later system call may replace the value
  // GetLastError returns.
  CloseHandle(file);
}

// Clearing `error` makes the skipped flush read as success, so callers need no platform case.
void flushDirectoryToStorage(const std::filesystem::path&, std::error_code& error) {
  error.clear();
}

#else

namespace {

// Opens, syncs and closes `path`, leaving the first failure in `error`.
void flushDescriptorOf(const std::filesystem::path& path, int flags, std::error_code& error) {
  error.clear();
  int fd = -1;
  // A signal can interrupt open or fsync before it finishes; EINTR therefore means try again, not
  // failure.
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error.assign(errno, std::generic_category());
    return;
  }
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) error.assign(errno, std::generic_category());
  // close is not retried on EINTR, because the descriptor may already be released and its number
  // reused. An earlier fsync error takes precedence over one from close.
  if (::close(fd) != 0 && !error) error.assign(errno, std::generic_category());
}

}  // namespace

void flushFileToStorage(const std::filesystem::path& path, std::error_code& error) {
  // fsync does not need a descriptor opened for writing, so read access is enough.
  flushDescriptorOf(path, O_RDONLY | O_CLOEXEC, error);
}

void flushDirectoryToStorage(const std::filesystem::path& path, std::error_code& error) {
  // O_DIRECTORY makes open fail if the path is not a directory.
  flushDescriptorOf(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, error);
}

#endif

}  // namespace veltis
