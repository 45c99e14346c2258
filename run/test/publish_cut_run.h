#pragma once
// Real publications for the tests that interrupt one: the test-only build of the analyse-mode
// program (its path in VELTIS_PUBLISH_CUT) publishing bundle A of the sample block or bundle B of
// a small generated cube, and the reference publication of each, made once uncut, that tells an
// output directory's bundle apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "run/test/bundle_check.h"
#include "testing/process_run.h"
#include "testing/stl_builder.h"

namespace veltis::testing {

inline constexpr int kCutExit = 77;

// A run that ran to its end published a bundle: ok or partial.
inline bool published(int exitCode) { return exitCode == 0 || exitCode == 3; }

struct RealPublications {
  std::filesystem::path inputA;
  std::filesystem::path inputB;
  std::filesystem::path referenceA;  // the output directories of an uncut publication of each
  std::filesystem::path referenceB;
  BundleCheck bundleA;
  BundleCheck bundleB;

  const std::filesystem::path& input(const std::string& label) const {
    return label == "A" ? inputA : inputB;
  }

  // `fail`: the numbers of the renames and removals that fail, comma-separated; "0" for none.
  ProcessResult publish(const std::filesystem::path& out, const std::string& label, int cutAfter,
                        const std::string& paceMicroseconds = "0",
                        const std::string& fail = "0") const {
    return runProcess(VELTIS_PUBLISH_CUT,
                      {std::to_string(cutAfter), paceMicroseconds, fail, "--input",
                       input(label).u8string(), "--out", out.u8string()});
  }

  // "A" or "B" for a complete bundle equal to that reference, otherwise "incomplete: " or
  // "other bundle" with the reason.
  std::string bundleFound(const std::filesystem::path& out) const {
    const BundleCheck check = checkBundle(out);
    if (!check.complete) return "incomplete: " + check.problem;
    if (sameBundle(check, bundleA)) return "A";
    if (sameBundle(check, bundleB)) return "B";
    return "other bundle: " + check.sourceIdentity;
  }

  // A fresh output directory holding bundle A: a copy of its reference publication, the same
  // bytes a run publishes, without the cost of another analysis.
  void placePreviousBundle(const std::filesystem::path& out) const {
    replaceWithCopy(referenceA, out);
  }

  // `to` replaced by a copy of the tree at `from`, e.g. to take up a state a cut left once more.
  // Every file keeps its last-write time: the recovery tells staged manifests apart by it.
  // (Directories' times are not used, and Windows refuses to set them.)
  static void replaceWithCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    copyKeepingTimes(from, to);
  }

  static void copyKeepingTimes(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::filesystem::is_directory(from)) {
      std::filesystem::create_directory(to);
      for (const std::filesystem::directory_entry& entry :
           std::filesystem::directory_iterator(from)) {
        copyKeepingTimes(entry.path(), to / entry.path().filename());
      }
    } else {
      std::filesystem::copy_file(from, to);
      std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
    }
  }
};

// Writes the inputs into `dir` and publishes each once uncut; fails the test when either
// publication is not complete or the two cannot be told apart.
inline void prepareRealPublications(const std::filesystem::path& dir, RealPublications& runs) {
  runs.inputA = std::filesystem::u8path(VELTIS_SOURCE_DIR) / "examples" / "sample_block.stl";
  runs.inputB = dir / "cube.stl";
  writeBytes(runs.inputB, binaryStl(cubeTriangles(20.0)));
  runs.referenceA = dir / "reference-A";
  runs.referenceB = dir / "reference-B";
  for (const auto& [label, out, bundle] : {std::tuple{"A", runs.referenceA, &runs.bundleA},
                                           std::tuple{"B", runs.referenceB, &runs.bundleB}}) {
    SCOPED_TRACE(std::string("reference publication of ") + label);
    const ProcessResult run = runs.publish(out, label, 0);
    ASSERT_TRUE(published(run.exitCode)) << run.err;
    *bundle = checkBundle(out);
    ASSERT_TRUE(bundle->complete) << bundle->problem;
    ASSERT_TRUE(publicationLeftovers(out).empty());
  }
  ASSERT_NE(runs.bundleA.sourceIdentity, runs.bundleB.sourceIdentity);
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace veltis::testing
