/*
 * Checks how an output directory is brought back to a usable state after a publication was cut
 * off, and which contents are refused as foreign. The tests build a directory tree, run recovery
 * alone or the preparation and publication that rely on it, and compare the complete tree
 * afterwards. Across the tables a manifest.json in place decides which bundle is current. Files
 * without one are completed by a staged manifest if a suitable one exists, and otherwise give way
 * to the backups.
 */
#include "run/bundle/publish_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "run/bundle/bundle_publication.h"
#include "run/bundle/bundle_staging.h"
#include "run/bundle/test/fault_seam.h"
#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::join;
using testing::kDir;
using testing::Tree;

// Rows are filled by position, so a row that sets ageSeconds has to spell out the empty fault and
// the empty message before it.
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
    // Taken once per case so that the ages are exact relative to each other: 100 and 10 lie 90
    // seconds apart however long building the tree took.
    const auto now = fs::file_time_type::clock::now();
    // Runs after the tree is built, because writing a file sets its time to the present.
    for (const auto& [path, age] : c.ageSeconds) {
      fs::last_write_time(dir.path() / fs::u8path(path), now - std::chrono::seconds(age));
    }
    StagingPaths paths;
    // Recovery works from the output directory alone; the other paths belong to a staging
    // directory that does not exist yet.
    paths.outputDir = dir.path();
    std::string error = "untouched";
    const bool ok =
        recoverInterruptedPublish(paths, error, testing::faultySeam(dir.path(), c.fault));
    if (c.messagePrefix.empty()) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(error, "untouched");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind(c.messagePrefix, 0), 0u) << error;
      EXPECT_GT(error.size(), c.messagePrefix.size());
    }
    // Compared after failures as well, so the state that a failed recovery leaves for the next run
    // is fixed too.
    EXPECT_EQ(testing::snapshotTree(dir.path()), c.after);
  }
}

// A staging directory that still has its own files folder. Its manifest text differs from the
// others, so the resulting tree would show it if recovery took it for files that are already in
// place.
const Tree kStagingFilesCutOff = {{".staging-9-0", kDir},
                                  {".staging-9-0/files", kDir},
                                  {".staging-9-0/files/cut.bin", "cut"},
                                  {".staging-9-0/manifest.json", "cut-manifest"}};

TEST(RecoverInterruptedPublish, EveryPublicationStateEndsInACompleteBundleOrNone) {
  using namespace testing;
  // The rows follow a publication step by step. Until the new files are in place the previous
  // bundle comes back, or nothing if there was none; from then on the new bundle is completed.
  // Backups and staging directories are gone at the end in either case.
  runCases({
      {"staged", join({previousBundle(), stagedFull()}), previousBundle()},
      {"staged, no previous bundle", stagedFull(), {}},
      {"files set aside",
       join({{{"manifest.json", testing::bundleManifest("old")},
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
  // Neither directory has a files folder, so both manifests are candidates and only their age
  // separates them.
  const Tree twoStagedManifests = {{".staging-1-0", kDir},
                                   {".staging-1-0/manifest.json", "first"},
                                   {".staging-2-0", kDir},
                                   {".staging-2-0/manifest.json", "second"}};
  // The last-write time decides, not the directory name: with ages 100 and 10 the manifest of
  // .staging-2-0 wins, with 5 and 50 that of .staging-1-0. The last row has a plain file under a
  // staging name, which is removed like a directory.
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
      {"only backups", previousBundleAside(), previousBundle()},
      {"manifest and files backup",
       {{"manifest.json", testing::bundleManifest("old")},
        {".files.bak", kDir},
        {".files.bak/old.bin", "old"}},
       previousBundle()},
      {"manifest alone stays",
       {{"manifest.json", testing::bundleManifest("m")}, {".staging-3-1", "file"}},
       {{"manifest.json", testing::bundleManifest("m")}}},
  });
}

// Files without a manifest and without a staged manifest that completes them are the new files
// of a publication cut off before its commit point: with a backup to restore they must go, and a
// staging directory still holding its own files never lends its manifest to other files.
TEST(RecoverInterruptedPublish, FilesWithoutCompletingManifestYieldToTheBackups) {
  using namespace testing;
  // When only the manifest backup exists, the new files are still removed and the manifest returns
  // alone. In the last row the staging directory with its own files is newer, 1 second against
  // 100, and still loses, so unsuitable candidates must be dropped before ages are compared.
  runCases({
      {"new files, both backups, staging gone", join({newFiles(), previousBundleAside()}),
       previousBundle()},
      {"new files, manifest backup only",
       join({newFiles(), {{".manifest.bak", testing::bundleManifest("old")}}}),
       {{"manifest.json", testing::bundleManifest("old")}}},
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
  const Tree newFilesInPlace = join({newFiles(), previousBundleAside(), stagedManifestOnly()});
  const Tree bundleSetAside = join({previousBundleAside(), stagedFull()});
  // The expected trees fix the order of the steps. Uncompleted new files are removed first, then
  // the manifest backup returns, then the files backup. If that last rename fails, manifest.json
  // is already back beside .files.bak, which is the "files set aside" state that a later run can
  // recover. Staging directories remain after a failure, so they may be removed only once the
  // bundle is whole.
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
             {{"manifest.json", testing::bundleManifest("old")}}}),
       {"rename", ".files.bak"},
       "cannot restore bundle files backup: "},
      {"uncompleted new files cannot be removed",
       join({newFiles(), previousBundleAside()}),
       join({newFiles(), previousBundleAside()}),
       {"removeAll", "files"},
       "cannot restore bundle files backup: "},
  });
}

// What --out may hold when a run starts: entries of this program's own publications are
// recovered and replaced by the new bundle; an entry that fits none of the states they leave is
// named, and nothing at all is changed, staging directories included. Other names stay as they
// are either way.
TEST(ForeignEntries, AreRefusedUnchangedAndOwnBundlesAreReplaced) {
  using namespace testing;
  const Tree userFolder = {{"files", kDir}, {"files/holiday.jpg", "jpeg"}};
  const Tree manifestDirectory = {{"manifest.json", kDir}, {"manifest.json/inner.txt", "x"}};
  const Tree bundleSetAside = previousBundleAside();
  struct Case {
    const char* name;
    Tree before;
    std::string refused;  // the entry named; empty: the new bundle replaces what was there
  };
  // A name alone does not make an entry this program's own. A manifest is known by its opening, so
  // another kind or a text cut off within it is refused. A .files.bak is accepted beside a
  // manifest whose files are missing, but refused beside a complete bundle with no manifest
  // backup. Where several entries are present, the message names just one.
  const std::vector<Case> cases = {
      // Not this program's.
      {"user folder named files", userFolder, "files"},
      {"user folder and a foreign manifest",
       join({userFolder, {{"manifest.json", "{\"name\":\"app\"}"}}}), "manifest.json"},
      {"manifest.json is a directory beside files", join({previousBundle(), manifestDirectory}),
       "manifest.json"},
      {"manifest.json is a directory", manifestDirectory, "manifest.json"},
      {"manifest of another kind",
       join({newFiles(), {{"manifest.json", "{\"schemaVersion\":1,\"kind\":\"other\"}"}}}),
       "manifest.json"},
      {"manifest cut short of its opening",
       join({newFiles(), {{"manifest.json", "{\"schemaVersion\":1,\"kind\":"}}}), "manifest.json"},
      {"files is a regular file", {{"files", "plain"}}, "files"},
      {"lone files backup", {{".files.bak", kDir}, {".files.bak/thesis.tex", "tex"}}, ".files.bak"},
      {"files backup beside a complete bundle",
       join({previousBundle(), {{".files.bak", kDir}, {".files.bak/x", "x"}}}), ".files.bak"},
      {"files backup beside files without a manifest", join({userFolder, {{".files.bak", kDir}}}),
       "files"},
      {"files backup is a regular file",
       join({previousBundle(), {{".files.bak", "plain"}, {".manifest.bak", bundleManifest("o")}}}),
       ".files.bak"},
      {"foreign manifest backup", join({previousBundle(), {{".manifest.bak", "notes"}}}),
       ".manifest.bak"},
      {"manifest backup is a directory", join({bundleSetAside, {{".manifest.bak", kDir}}}),
       ".manifest.bak"},
      {"files beside a staging directory that still holds its own",
       join({userFolder, kStagingFilesCutOff}), "files"},
      {"files beside a staging manifest that is a directory",
       join({newFiles(), {{".staging-9-0", kDir}, {".staging-9-0/manifest.json", kDir}}}), "files"},
      // This program's own.
      {"empty", {}, ""},
      {"a published bundle", previousBundle(), ""},
      {"a published bundle whose files folder is empty",
       {{"files", kDir}, {"manifest.json", bundleManifest("old")}},
       ""},
      {"a lone manifest", {{"manifest.json", bundleManifest("old")}}, ""},
      {"files set aside",
       join({{{"manifest.json", bundleManifest("old")}, {".files.bak", kDir}}, stagedFull()}), ""},
      {"bundle set aside", join({bundleSetAside, kStagingFilesCutOff}), ""},
      {"lone manifest backup", {{".manifest.bak", bundleManifest("old")}}, ""},
      {"new files in place", join({newFiles(), bundleSetAside, stagedManifestOnly()}), ""},
      {"new files in place, staging removed", join({newFiles(), bundleSetAside}), ""},
      {"new bundle in place", join({newBundle(), bundleSetAside, stagedEmpty()}), ""},
      {"new files being withdrawn", join({newFiles(), stagedEmpty()}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Two names that recovery must not touch. The name .stagingX resembles a staging directory but
    // lacks the dash that follows in the real ones, so a looser prefix test would delete it.
    const Tree before = join({c.before, {{"notes.txt", "kept"}, {".stagingX", kDir}}});
    buildTree(dir.path(), before);
    FileSystemSeam seam;
    // Fixes the staging name at .staging-5-0, the directory that the staged tree is written into
    // further down.
    seam.monotonicNanoseconds = [] { return std::int64_t{5}; };
    StagingPaths paths;
    std::string error;
    const bool prepared = prepareOutputDirectory(dir.path().u8string(), paths, error, seam);
    if (!c.refused.empty()) {
      EXPECT_FALSE(prepared);
      // The preparation reports the resolved path, so the expected text is resolved as well.
      EXPECT_EQ(error, "--out holds an unrecognised entry: " +
                           (fs::weakly_canonical(dir.path()) / c.refused).u8string() +
                           "; move it away and run again");
      EXPECT_EQ(snapshotTree(dir.path()), before);
      // A refused directory has nothing to publish into, so the case ends here.
      continue;
    }
    ASSERT_TRUE(prepared) << error;
    // Fills the staging directory by hand, in place of collecting artifacts and building a
    // manifest.
    buildTree(dir.path(), stagedFull());
    ASSERT_TRUE(publishBundle(paths, {[] {}, [] {}}, error, seam)) << error;
    EXPECT_EQ(snapshotTree(dir.path()),
              join({newBundle(), {{"notes.txt", "kept"}, {".stagingX", kDir}}}));
  }
}

#if !defined(_WIN32)
// A link under a bundle name is nothing this program makes, even one that leads nowhere.
TEST(ForeignEntries, ALinkToNothingIsRefused) {
  testing::TempDir dir;
  // fs::exists follows links and reports false for this one, so a check built on it would take the
  // name for free. The entry itself has to be examined.
  fs::create_symlink(dir.path() / "gone", dir.path() / "files");
  StagingPaths paths;
  // Set directly, without the preparation step that resolves the path, so the message is expected
  // to carry dir.path() as it stands.
  paths.outputDir = dir.path();
  std::string error;
  EXPECT_FALSE(recoverInterruptedPublish(paths, error));
  EXPECT_EQ(error, "--out holds an unrecognised entry: " + (dir.path() / "files").u8string() +
                       "; move it away and run again");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "files"));
}
#endif

}  // namespace
}  // namespace veltis
