#pragma once
// A file-system seam that fails chosen operations and logs every call, for tests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run/bundle/file_system_seam.h"

namespace veltis::testing {

// One operation of the seam that fails without touching anything: `operation` is "rename",
// "removeAll", "remove", "createDirectory", "createDirectories", "flushFile" or
// "flushDirectory"; `path` is relative to the root, with forward slashes (a rename matches its
// source, or "<from> -> <to>"). An empty operation fails nothing.
struct Fault {
  std::string operation;
  std::string path;
};

// A real seam under `root` that fails `fault` and, when `log` is given, records every call as
// "<operation> <path>" (a rename as "rename <from> -> <to>"), paths relative to `root`.
FileSystemSeam faultySeam(const std::filesystem::path& root, std::vector<Fault> faults,
                          std::vector<std::string>* log = nullptr);
inline FileSystemSeam faultySeam(const std::filesystem::path& root, Fault fault,
                                 std::vector<std::string>* log = nullptr) {
  return faultySeam(root, std::vector<Fault>{std::move(fault)}, log);
}

}  // namespace veltis::testing
