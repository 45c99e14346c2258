#pragma once
// Shared by the artifact collection tests: collecting into a fresh staging files directory and
// finding records and files in the result.

#include <filesystem>
#include <memory>
#include <string>

#include "report/artifact_collection.h"
#include "report/test/manifest_test_support.h"
#include "testing/temp_dir.h"

namespace veltis::artifact_test {

using manifest_test::HandRun;

// A staging files directory of its own, removed with the test.
struct Staging {
  testing::TempDir temp;
  std::filesystem::path files() const { return temp.path() / "files"; }
  Staging() { std::filesystem::create_directories(files()); }
  bool has(const std::string& name) const { return std::filesystem::exists(files() / name); }
};

ArtifactCollection collectHand(const HandRun& hand, const Staging& staging);

// The record of `type`; fails the test (and returns a fresh record) when there is none.
const ArtifactRecord& recordOf(const ArtifactCollection& collection, const std::string& type);

// The run's session prepared for real on the analysed mesh, its topology stage run, and the
// results block the hand run reads taken from it.
void prepareSession(HandRun& hand);

}  // namespace veltis::artifact_test
