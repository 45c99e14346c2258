/*
 * Checks crash recovery by building a small output directory tree, running
 * recoverInterruptedPublish on it and comparing the whole tree that remains with an expected one.
 * The tables of the tests hold RecoveryCase rows, and runCases takes each row through a temporary
 * directory of its own: build, set file ages, recover, check result and message, snapshot. Trees
 * are joined from named pieces, so a row reads as the state a publication had reached when it
 * stopped. A fault in a row makes one file operation fail, which shows what is reported and what
 * is left for a later run.
 */
#include "run/publish_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "run/test/bundle_tree.h"
#include "run/test/fault_seam.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::join;
using testing::kDir;
using testing::Tree;

// The members after `after` have defaults, so most rows stop there. A row that sets ages has to
// spell out an empty fault and an empty prefix first, because aggregate initialization goes by
// position.
struct RecoveryCase {
  const char* name;
  Tree before;
  Tree after;
  testing::Fault fault = {};                   // none by default
  std::string messagePrefix = {};              // empty: recovery succeeds
  std::map<std::string, int> ageSeconds = {};  // last-write times set back by this much
};

void runCases(const std::vector<RecoveryCase>& cases) {
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::buildTree(dir.path(), c.before);
    // Ages are applied after the tree is built, since creating the files sets their times. One
    // clock reading serves the whole case, so ages of 100 and 10 lie exactly 90 seconds apart
    // before any rounding by the file system.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& [path, age] : c.ageSeconds) {
      fs::last_write_time(dir.path() / fs::u8path(path), now - std::chrono::seconds(age));
    }
    StagingPaths paths;
    paths.outputDir = dir.path();
    // The marker text shows both halves of the contract: success leaves the error string alone,
    // failure replaces it.
    std::string error = "untouched";
    const bool ok =
        recoverInterruptedPublish(paths, error, testing::faultySeam(dir.path(), c.fault));
    if (c.messagePrefix.empty()) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(error, "untouched");
    } else {
      EXPECT_FALSE(ok);
      // Searching backwards from position 0 can match only at the start, so this is a "starts
      // with" test. The size check after it asks for a reason behind the prefix.
      EXPECT_EQ(error.rfind(c.messagePrefix, 0), 0u) << error;
      EXPECT_GT(error.size(), c.messagePrefix.size());
    }
    // Compared after failures as well as successes, so a leftover staging entry or a lost file
    // shows up even when the return value is right.
    EXPECT_EQ(testing::snapshotTree(dir.path()), c.after);
  }
}

// A staging directory that still has its own files beside its manifest. The text "cut-manifest"
// appears in no expected tree: this manifest must not complete files that lie outside its
// directory.
const Tree kStagingFilesCutOff = {{".staging-9-0", kDir},
                                  {".staging-9-0/files", kDir},
                                  {".staging-9-0/files/cut.bin", "cut"},
                                  {".staging-9-0/manifest.json", "cut-manifest"}};

// The rows follow a publication step by step. Until the new files are in place the previous bundle
// comes back, or nothing when there was none; from then on the staged manifest is enough to finish
// the new bundle.
TEST(RecoverInterruptedPublish, EveryPublicationStateEndsInACompleteBundleOrNone) {
  using namespace testing;
  runCases({
      {"staged", join({previousBundle(), stagedFull()}), previousBundle()},
      {"staged, no previous bundle", stagedFull(), {}},
      {"files set aside",
       join({{{"manifest.json", "old-manifest"},
              {".files.bak", kDir},
              {".files.bak/old.bin", "old"}},
             stagedFull()}),
       previousBundle()},
      {"bundle set aside", join({previousBundleAside(), stagedFull()}), previousBundle()},
      {"new files in place", join({newFiles(), previousBundleAside(), stagedManifestOnly()}),
       newBundle()},
      {"new files in place, no previous bundle", join({newFiles(), stagedManifestOnly()}),
       newBundle()},
      {"new bundle in place", join({newBundle(), previousBundleAside(), stagedEmpty()}),
       newBundle()},
      {"new bundle in place, no previous bundle", join({newBundle(), stagedEmpty()}), newBundle()},
      {"published", newBundle(), newBundle()},
  });
}

TEST(RecoverInterruptedPublish, EdgeCases) {
  using namespace testing;
  // Both directories hold a manifest and no files, so either could complete the new files and the
  // last-write time decides. Ages 100 and 10 select "second", ages 5 and 50 select "first", so a
  // choice by name or by listing order cannot pass both rows.
  const Tree twoStagedManifests = {{".staging-1-0", kDir},
                                   {".staging-1-0/manifest.json", "first"},
                                   {".staging-2-0", kDir},
                                   {".staging-2-0/manifest.json", "second"}};
  // Staging entries disappear in every row, including one that is a plain file and one whose
  // manifest.json is a directory.
  runCases({
      {"empty output directory", {}, {}},
      {"complete bundle with backups and two staging directories",
       join({previousBundle(), previousBundleAside(), stagedFull(), kStagingFilesCutOff}),
       previousBundle()},
      {"newest staged manifest completes the files",
       join({newFiles(), previousBundleAside(), twoStagedManifests}),
       join({newFiles(), {{"manifest.json", "second"}}}),
       {},
       "",
       {{".staging-1-0/manifest.json", 100}, {".staging-2-0/manifest.json", 10}}},
      {"newest wins in either order",
       join({newFiles(), twoStagedManifests}),
       join({newFiles(), {{"manifest.json", "first"}}}),
       {},
       "",
       {{".staging-1-0/manifest.json", 5}, {".staging-2-0/manifest.json", 50}}},
      {"manifest that is a directory is no candidate",
       join({newFiles(), {{".staging-5-0/manifest.json", kDir}}}), newFiles()},
      {"only backups", previousBundleAside(), previousBundle()},
      {"manifest and files backup",
       {{"manifest.json", "old-manifest"}, {".files.bak", kDir}, {".files.bak/old.bin", "old"}},
       previousBundle()},
      {"manifest alone stays",
       {{"manifest.json", "m"}, {".staging-3-1", "file"}},
       {{"manifest.json", "m"}}},
  });
}

// Files without a manifest and without a staged manifest that completes them are the new files
// of a publication cut off before its commit point: with a backup to restore they must go, and a
// staging directory still holding its own files never lends its manifest to other files.
TEST(RecoverInterruptedPublish, FilesWithoutCompletingManifestYieldToTheBackups) {
  using namespace testing;
  // New files alone stay, but an emptied staging directory beside them means they are removed. In
  // the last row the manifest aged 100 seconds beats the one aged 1 second, because age is
  // compared only among staging directories without files of their own.
  runCases({
      {"new files, both backups, staging gone", join({newFiles(), previousBundleAside()}),
       previousBundle()},
      {"new files, manifest backup only",
       join({newFiles(), {{".manifest.bak", "old-manifest"}}}),
       {{"manifest.json", "old-manifest"}}},
      {"new files, no backup: they stay", newFiles(), newFiles()},
      {"new files beside an emptied staging directory were being withdrawn",
       join({newFiles(), stagedEmpty()}),
       {}},
      {"staging with own files is no candidate",
       join({newFiles(), previousBundleAside(), kStagingFilesCutOff}), previousBundle()},
      {"staging with own files loses to an older completing one",
       join({newFiles(), previousBundleAside(), stagedManifestOnly(), kStagingFilesCutOff}),
       newBundle(),
       {},
       "",
       {{".staging-5-0/manifest.json", 100}, {".staging-9-0/manifest.json", 1}}},
  });
}

TEST(RecoverInterruptedPublish, FailedRenamesReportAndLeaveTheDirectoryForALaterRun) {
  using namespace testing;
  // Both trees also serve as expected results, where a failed first step must change nothing. When
  // only the files backup fails, the manifest is already back; that tree equals the "files set
  // aside" state of the first test, from which a later run recovers. A failed removal of the new
  // files leaves the manifest backup unmoved, so the removal comes before the manifest's return.
  const Tree newFilesInPlace = join({newFiles(), previousBundleAside(), stagedManifestOnly()});
  const Tree bundleSetAside = join({previousBundleAside(), stagedFull()});
  runCases({
      {"staged manifest cannot move in",
       newFilesInPlace,
       newFilesInPlace,
       {"rename", ".staging-5-0/manifest.json"},
       "cannot complete interrupted bundle publish: "},
      {"manifest backup cannot return",
       bundleSetAside,
       bundleSetAside,
       {"rename", ".manifest.bak"},
       "cannot restore bundle manifest backup: "},
      {"files backup cannot return",
       bundleSetAside,
       join({stagedFull(),
             {{".files.bak", kDir}, {".files.bak/old.bin", "old"}},
             {{"manifest.json", "old-manifest"}}}),
       {"rename", ".files.bak"},
       "cannot restore bundle files backup: "},
      {"uncompleted new files cannot be removed",
       join({newFiles(), previousBundleAside()}),
       join({newFiles(), previousBundleAside()}),
       {"removeAll", "files"},
       "cannot restore bundle files backup: "},
  });
}

}  // namespace
}  // namespace veltis
