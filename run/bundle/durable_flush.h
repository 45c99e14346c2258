#pragma once
// Flushing files and directory entries to stable storage.

#include <filesystem>
#include <system_error>

namespace veltis {

// Forces the contents of a regular file to stable storage. Failure: `error` set.
void flushFileToStorage(const std::filesystem::path& path, std::error_code& error);

// Forces a directory's entries (names created or renamed in it) to stable storage where the
// system can do so; on Windows directory entries cannot be flushed and this does nothing.
void flushDirectoryToStorage(const std::filesystem::path& path, std::error_code& error);

}  // namespace veltis
