/*
 * Drives each case through both programs in turn and hands every checked result to the case's own
 * expectations.
 */
#include "app/test/bundle_cases.h"

#include <gtest/gtest.h>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace veltis::testing {

void runBundleCases(const std::vector<BundleCase>& cases, const std::filesystem::path& inputName,
                    const std::filesystem::path& outName) {
  for (const BundleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir temp;
    const std::filesystem::path input = temp.path() / inputName;
    std::filesystem::create_directories(input.parent_path());
    writeFileBytes(input, c.stl());
    for (const BundleProgram& program : kBundlePrograms) {
      SCOPED_TRACE(program.toolName);
      // Both programs get the same output path, so quisk-cli publishes over the bundle tarvo-cli
      // left there; stale files would fail the file-list check.
      const PublishedRun run = runAndCheckBundle(program.path, input, temp.path() / outName);
      c.expect(run, program);
    }
  }
}

}  // namespace veltis::testing
