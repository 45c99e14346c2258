// Both programs on the generated inputs of the end-to-end benchmark, the largest parts the suite
// runs: every bundle they publish checks out in full, above all every file a computed record
// names is in it (a mesh document left out for its size takes the records drawn on it along).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/test/bundle_cases.h"
#include "bench/bench_inputs.h"
#include "testing/temp_dir.h"

namespace veltis::testing {
namespace {

namespace fs = std::filesystem;

TEST(BundleBenchInputsSlow, EveryInputPublishesAWholeBundle) {
  const TempDir temp;
  for (const bench::BenchInput& input : bench::benchInputs()) {
    // A large ASCII file holds the same mesh as its binary twin; reading it proves nothing more
    // about the bundle.
    if (input.ascii && input.large) continue;
    SCOPED_TRACE(input.name);
    const fs::path stl = temp.path() / (input.name + ".stl");
    ASSERT_TRUE(bench::writeStlFile(stl, input.build(), input.ascii));
    for (const BundleProgram& program : kBundlePrograms) {
      SCOPED_TRACE(program.toolName);
      const fs::path out = temp.path() / "out";
      const PublishedRun run = runAndCheckBundle(program.path, stl, out);
      EXPECT_TRUE(run.process.exitCode == 0 || run.process.exitCode == 3)
          << run.process.exitCode << " " << run.process.err;
      EXPECT_TRUE(run.manifest.is_object());
      fs::remove_all(out);
    }
    fs::remove(stl);
  }
}

}  // namespace
}  // namespace veltis::testing
