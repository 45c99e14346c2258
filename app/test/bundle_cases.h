#pragma once
// One end-to-end case: an input part written to a file, run through both programs, the bundle of
// each checked in full and then against the case's own expectations.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/test/bundle_check.h"

namespace veltis::testing {

struct BundleProgram {
  const char* toolName;
  const char* path;
  bool analyse;
};

inline const BundleProgram kBundlePrograms[] = {{"tarvo-cli", VELTIS_TARVO_CLI, false},
                                                {"quisk-cli", VELTIS_QUISK_CLI, true}};

struct BundleCase {
  const char* name;
  std::function<std::string()> stl;
  std::function<void(const PublishedRun&, const BundleProgram&)> expect;
};

// Writes each case's part as `inputName` in a fresh directory and runs both programs on it into
// `outName` there.
void runBundleCases(const std::vector<BundleCase>& cases,
                    const std::filesystem::path& inputName = "part.stl",
                    const std::filesystem::path& outName = "bundle");

}  // namespace veltis::testing
