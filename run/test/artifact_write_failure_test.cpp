// A file the file system refuses while the artifacts are written ends the run: exit 4, one line
// on standard error, no staging directory, and the previous bundle stays as it was, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/run_command_line.h"
#include "testing/bundle_tree.h"
#include "testing/mesh_fixtures.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome runQuisk(const fs::path& input, const fs::path& out, const RunHooks& hooks) {
  const std::string inputText = input.u8string();
  const std::string outText = out.u8string();
  const char* argv[] = {"quisk-cli", "--input", inputText.c_str(), "--out", outText.c_str()};
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  outcome.code = runCommandLine(5, argv, AnalysisMode::analyse, "quisk-cli", hooks);
  outcome.out = ::testing::internal::GetCapturedStdout();
  outcome.err = ::testing::internal::GetCapturedStderr();
  return outcome;
}

fs::path writeCube(const fs::path& dir, const std::string& name, double size) {
  const fs::path path = dir / name;
  testing::writeBytes(
      path,
      testing::binaryStl(testing::stlTrianglesOf(testing::boxMesh({0, 0, 0}, {size, size, size}))));
  return path;
}

TEST(ArtifactWriteFailure, EndsTheRunAndKeepsThePreviousBundle) {
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  const fs::path first = writeCube(temp.path(), "first.stl", 10);
  const fs::path second = writeCube(temp.path(), "second.stl", 20);
  const Outcome published = runQuisk(first, out, RunHooks{});
  ASSERT_EQ(published.code, 0) << published.err;
  const testing::Tree before = testing::snapshotTree(out);

  // A mesh buffer, a document, an undercut buffer and an STL copy (whose failures were once
  // swallowed); each refused at its first write.
  for (const char* file : {"acceptedMesh.positions.f32.bin", "thicknessGap.json",
                           "undercut.positions.f32.bin", "analysisMesh.stl"}) {
    SCOPED_TRACE(file);
    RunHooks hooks;
    std::vector<std::string> refused;
    hooks.artifactOutput = [&](const std::string& path) {
      const std::string name = fs::u8path(path).filename().u8string();
      if (name.rfind(file, 0) != 0) return true;
      refused.push_back(path);
      return false;
    };
    const Outcome failed = runQuisk(second, out, hooks);
    ASSERT_EQ(refused.size(), 1u) << failed.code << failed.err;
    EXPECT_EQ(failed.code, 4);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "quisk-cli: artifact write failed: failed to write artifact output: " +
                              refused[0] + "\n");
    EXPECT_EQ(testing::snapshotTree(out), before);
  }
}

}  // namespace
}  // namespace veltis
