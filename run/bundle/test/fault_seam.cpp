/*
 * Wraps a real file-system seam so that tests can make chosen operations fail and see the order of
 * calls. The wrapped operations share one check that logs the call and looks for a matching fault;
 * a match sets an I/O error and skips the real operation.
 */
#include "run/bundle/test/fault_seam.h"

#include <memory>
#include <system_error>

namespace veltis::testing {
namespace fs = std::filesystem;

FileSystemSeam faultySeam(const fs::path& root, std::vector<Fault> faults,
                          std::vector<std::string>* log) {
  // Shared by the lambdas, so it lives as long as any copy of the returned seam. The log is held
  // only as a pointer and must outlive them all.
  const auto real = std::make_shared<FileSystemSeam>();
  const auto relative = [root](const fs::path& p) {
    // Compares path text only, so root must be spelled as callers spell their paths.
    return p.lexically_relative(root).generic_u8string();
  };
  // Records the call; true when it is the one that must fail (its error is then set).
  const auto hit = [relative, faults, log](const char* operation, const fs::path& p,
                                           std::error_code& ec, const std::string& suffix = "") {
    const std::string name = relative(p);
    // Logged before the faults are tried, so failed calls are recorded too.
    if (log != nullptr) log->push_back(std::string(operation) + " " + name + suffix);
    for (const Fault& fault : faults) {
      if (fault.operation == operation && (fault.path == name || fault.path == name + suffix)) {
        ec = std::make_error_code(std::errc::io_error);
        return true;
      }
    }
    // Clears an error left over from an earlier call.
    ec.clear();
    return false;
  };

  FileSystemSeam seam = *real;
  seam.rename = [real, hit, relative](const fs::path& from, const fs::path& to,
                                      std::error_code& ec) {
    if (!hit("rename", from, ec, " -> " + relative(to))) real->rename(from, to, ec);
  };
  seam.removeAll = [real, hit](const fs::path& p, std::error_code& ec) {
    if (!hit("removeAll", p, ec)) real->removeAll(p, ec);
  };
  seam.remove = [real, hit](const fs::path& p, std::error_code& ec) {
    if (!hit("remove", p, ec)) real->remove(p, ec);
  };
  seam.createDirectory = [real, hit](const fs::path& p, std::error_code& ec) {
    return !hit("createDirectory", p, ec) && real->createDirectory(p, ec);
  };
  seam.createDirectories = [real, hit](const fs::path& p, std::error_code& ec) {
    if (!hit("createDirectories", p, ec)) real->createDirectories(p, ec);
  };
  seam.flushFile = [real, hit](const fs::path& p, std::error_code& ec) {
    if (!hit("flushFile", p, ec)) real->flushFile(p, ec);
  };
  seam.flushDirectory = [real, hit](const fs::path& p, std::error_code& ec) {
    if (!hit("flushDirectory", p, ec)) real->flushDirectory(p, ec);
  };
  return seam;
}

}  // namespace veltis::testing
