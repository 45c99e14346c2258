/*
 * Publishes staged bundles in real temporary directories and compares the whole tree that results
 * with an expected one. A publication moves the old `files` and manifest aside, then moves the
 * staged `files` in and the staged manifest last; a failed step rolls back what was done. Failures
 * come from a file system seam that refuses chosen operations by name and path, and the seam and
 * the commit window can write to one log, which shows their order. What a broken publication
 * leaves is then given to recoverInterruptedPublish, as a next run would do. The flush tests check
 * the order and the error handling of the step that makes the staged files durable.
 */
#include "run/bundle/bundle_publication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/bundle/publish_recovery.h"
#include "run/bundle/test/fault_seam.h"
#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::join;
using testing::kDir;
using testing::Tree;

// Thrown by a commit window standing in for a watchdog whose deadline has passed: it ends the
// publication where the real one ends the process.
struct DeadlineReached {};

// Only builds the paths and creates nothing, so the tree must already hold the staged bundle under
// this name. The fixed name lets faults and expected log lines be written as literals.
StagingPaths stagingPathsIn(const fs::path& outputDir) {
  StagingPaths paths;
  paths.outputDir = outputDir;
  paths.stagingDir = outputDir / ".staging-5-0";
  paths.stagingFilesDir = paths.stagingDir / "files";
  paths.stagingManifestPath = paths.stagingDir / "manifest.json";
  return paths;
}

// The window keeps a reference to `log`, which must outlive it. Handing the same vector to
// faultySeam puts window calls and file operations into one sequence.
CommitWindow loggingWindow(std::vector<std::string>& log) {
  return {[&log] { log.push_back("beginCommit"); }, [&log] { log.push_back("endCommit"); }};
}

// One row of the table: a starting tree, the operations that fail, and the complete tree expected
// afterwards, so a stray leftover fails the case as well as a missing file.
struct PublishCase {
  const char* name;
  Tree before;  // the staged bundle stagedFull() is added
  std::vector<testing::Fault> faults;
  Tree after;
  std::string messagePrefix;  // empty: publication succeeds
};

TEST(PublishBundle, SucceedsOrPutsThePreviousBundleBack) {
  using namespace testing;
  const Tree previous = previousBundle();
  const Tree oldManifestOnly = {{"manifest.json", testing::bundleManifest("old")}};
  const Tree oldFilesAside = {{".files.bak", kDir}, {".files.bak/old.bin", "old"}};
  // A rename fault names either its source or both ends. `files` is the source here and again in
  // `moveBack`, so both ends are needed to tell the two apart; the others are told apart by their
  // source alone.
  const Fault stepThree{"rename", "files -> .files.bak"};
  const Fault stepFour{"rename", "manifest.json"};
  const Fault stepFive{"rename", ".staging-5-0/files"};
  const Fault stepSix{"rename", ".staging-5-0/manifest.json"};
  const Fault moveBack{"rename", "files -> .staging-5-0/files"};
  const Fault filesBack{"rename", ".files.bak"};
  const Fault manifestBack{"rename", ".manifest.bak"};
  const Fault removeNewFiles{"remove", "files"};
  // The expected trees hold no staging directory, so success and rollback must both remove it.
  // When step 6 fails, the new `files` first has to leave its place; if moving it back to staging
  // fails too, its content is deleted there, and the backups can still return. A files backup that
  // cannot return leaves the old manifest back in place, while a manifest backup that cannot
  // return keeps the files aside as well.
  const std::vector<PublishCase> cases = {
      {"over a previous bundle", previous, {}, newBundle(), ""},
      {"first publication", {}, {}, newBundle(), ""},
      {"over a lone manifest", oldManifestOnly, {}, newBundle(), ""},
      {"stale backups removed first", join({previous, previousBundleAside()}), {}, newBundle(), ""},
      {"step 3 fails", previous, {stepThree}, previous, "cannot stage previous files: "},
      {"step 4 fails", previous, {stepFour}, previous, "cannot stage previous manifest: "},
      {"step 5 fails", previous, {stepFive}, previous, "cannot publish bundle files: "},
      {"step 5 fails, no previous bundle", {}, {stepFive}, {}, "cannot publish bundle files: "},
      {"step 6 fails", previous, {stepSix}, previous, "cannot publish bundle manifest: "},
      {"step 6 fails, no previous bundle", {}, {stepSix}, {}, "cannot publish bundle manifest: "},
      {"step 6 and the move back fail",
       previous,
       {stepSix, moveBack},
       previous,
       "cannot publish bundle manifest: "},
      {"step 6 and the move back fail, no previous files",
       oldManifestOnly,
       {stepSix, moveBack},
       oldManifestOnly,
       "cannot publish bundle manifest: "},
      {"files backup cannot return",
       previous,
       {stepFive, filesBack},
       join({oldManifestOnly, oldFilesAside}),
       "cannot publish bundle files: "},
      // Previous files back beside no manifest would pass for new files: both backups stay.
      {"manifest backup cannot return",
       previous,
       {stepFive, manifestBack},
       previousBundleAside(),
       "cannot publish bundle files: "},
      {"step 6 and the move back fail, no previous bundle",
       {},
       {stepSix, moveBack},
       {},
       "cannot publish bundle manifest: "},
      // Only the staged names are taken out; the emptied `files` that will not go keeps both
      // backups for the next run's recovery.
      {"new files cannot be removed: both backups stay",
       previous,
       {stepSix, moveBack, removeNewFiles},
       join({{{"files", kDir}}, previousBundleAside()}),
       "cannot publish bundle manifest: "},
  };
  for (const PublishCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::buildTree(dir.path(), join({c.before, stagedFull()}));
    std::vector<std::string> log;
    // A marker value: success must not write to `error` at all, not even clear it.
    std::string error = "untouched";
    const bool ok = publishBundle(stagingPathsIn(dir.path()), loggingWindow(log), error,
                                  faultySeam(dir.path(), c.faults, &log));
    if (c.messagePrefix.empty()) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(error, "untouched");
    } else {
      EXPECT_FALSE(ok);
      // rfind with position 0 matches only at the start, so this is a prefix test. The text after
      // the prefix is the cause and is only required to be there.
      EXPECT_EQ(error.rfind(c.messagePrefix, 0), 0u) << error;
      EXPECT_GT(error.size(), c.messagePrefix.size());
    }
    EXPECT_EQ(snapshotTree(dir.path()), c.after);
    // The commit window is opened once, before the first rename, and closed after the last.
    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < log.size(); ++i) {
      // Log lines are the operation, a space and the path, so the trailing space keeps to the
      // rename operation itself.
      if (log[i].rfind("rename ", 0) == 0) renames.push_back(i);
    }
    const auto begin = std::find(log.begin(), log.end(), "beginCommit");
    const auto end = std::find(log.begin(), log.end(), "endCommit");
    // Without these checks a missing entry would give the position log.size(), and the comparisons
    // below would test against a meaningless bound.
    ASSERT_NE(begin, log.end());
    ASSERT_NE(end, log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), "beginCommit"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "endCommit"), 1);
    // Rollback renames are in the log too, so in the failing cases the window must stay open until
    // the rollback has made its last one.
    for (std::size_t i : renames) {
      EXPECT_GT(i, static_cast<std::size_t>(begin - log.begin()));
      EXPECT_LT(i, static_cast<std::size_t>(end - log.begin()));
    }
  }
}

// What a failure leaves for the next run: both backups whenever the previous bundle did not
// return, or (a backup that would not go after the commit point) the new bundle with both.
TEST(PublishBundle, LeftBackupsAreRecoveredByTheNextRun) {
  using namespace testing;
  // `left` is the tree after the broken publication, `recovered` the tree after the recovery that
  // follows it.
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Tree left;
    Tree recovered;
  };
  // In the first case only an emptied `files` stands in the output with no manifest beside it, so
  // recovery brings the previous bundle back. In the second the new manifest is already in place,
  // so the new bundle stays and the backups go.
  const Case cases[] = {
      {"new files that will not go",
       {{"rename", ".staging-5-0/manifest.json"},
        {"rename", "files -> .staging-5-0/files"},
        {"remove", "files"}},
       join({{{"files", kDir}}, previousBundleAside()}),
       previousBundle()},
      {"files backup that will not go",
       {{"removeAll", ".files.bak"}},
       join({newBundle(), previousBundleAside()}),
       newBundle()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    buildTree(dir.path(), join({previousBundle(), stagedFull()}));
    std::vector<std::string> log;
    std::string error;
    (void)publishBundle(stagingPathsIn(dir.path()), loggingWindow(log), error,
                        faultySeam(dir.path(), c.faults));
    EXPECT_EQ(snapshotTree(dir.path()), c.left);
    // Recovery gets nothing but the output directory: a new run does not know the staging name of
    // the broken one and has to find the leftovers itself.
    StagingPaths next;
    next.outputDir = dir.path();
    ASSERT_TRUE(recoverInterruptedPublish(next, error)) << error;
    EXPECT_EQ(snapshotTree(dir.path()), c.recovered);
  }
}

// A second run's recovery that comes in between the renames puts the previous files back and
// removes this run's staging directory, so the new files cannot move in. The rollback then keeps
// the `files` it did not put there, whichever rename the recovery followed.
TEST(PublishBundle, ARecoveryBetweenTheRenamesKeepsThePreviousFiles) {
  using namespace testing;
  // The first point has only the files aside, the second both files and manifest. After the first,
  // the publication still moves the restored bundle's manifest aside before it fails on the
  // missing staged files, and the rollback must return that manifest.
  for (const char* after : {"files -> .files.bak", "manifest.json -> .manifest.bak"}) {
    SCOPED_TRACE(std::string("recovery after ") + after);
    TempDir dir;
    buildTree(dir.path(), join({previousBundle(), stagedFull()}));
    // A separate seam with the real operations: the replacement below calls its rename, since
    // calling seam.rename there would recurse without end.
    const FileSystemSeam real;
    FileSystemSeam seam = real;
    const fs::path out = dir.path();
    seam.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
      real.rename(from, to, ec);
      const std::string done = from.lexically_relative(out).generic_u8string() + " -> " +
                               to.lexically_relative(out).generic_u8string();
      // Recovery runs only after the chosen rename succeeded, and `ec` stays clear, so the
      // publication carries on as if nothing had happened. Recovery uses its own default seam and
      // does not come back through this function.
      if (!ec && done == after) {
        StagingPaths other;
        other.outputDir = out;
        std::string otherError;
        // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
        ASSERT_TRUE(recoverInterruptedPublish(other, otherError)) << otherError;
      }
    };
    std::vector<std::string> log;
    std::string error;
    EXPECT_FALSE(publishBundle(stagingPathsIn(out), loggingWindow(log), error, seam));
    // This prefix shows that the publication got as far as moving the new files in, and failed
    // there rather than at an earlier rename.
    EXPECT_EQ(error.rfind("cannot publish bundle files: ", 0), 0u) << error;
    EXPECT_EQ(snapshotTree(out), previousBundle());
  }
}

TEST(PublishBundle, DeadlineAtBeginLeavesEverythingAsStaged) {
  using namespace testing;
  TempDir dir;
  const Tree before = join({previousBundle(), stagedFull()});
  buildTree(dir.path(), before);
  std::vector<std::string> log;
  std::string error;
  // The exception leaves publishBundle at the moment the window opens, so neither the renames nor
  // any cleanup of the staging directory may have happened.
  const CommitWindow window{[]() { throw DeadlineReached{}; }, [&log] { log.push_back("end"); }};
  EXPECT_THROW((void)publishBundle(stagingPathsIn(dir.path()), window, error,
                                   faultySeam(dir.path(), Fault{}, &log)),
               DeadlineReached);
  EXPECT_EQ(snapshotTree(dir.path()), before);
  // An unchanged tree alone could hide renames that were made and then undone; the log rules that
  // out.
  for (const std::string& call : log) EXPECT_EQ(call.rfind("rename", 0), std::string::npos) << call;
}

// The window closes after the last rename but before the cleanup. Throwing there leaves the new
// bundle complete, with both backups and the emptied staging directory still beside it.
TEST(PublishBundle, DeadlineDuringTheRenamesLeavesTheNewBundleInPlace) {
  using namespace testing;
  TempDir dir;
  buildTree(dir.path(), join({previousBundle(), stagedFull()}));
  std::string error;
  const CommitWindow window{[] {}, []() { throw DeadlineReached{}; }};
  EXPECT_THROW((void)publishBundle(stagingPathsIn(dir.path()), window, error), DeadlineReached);
  EXPECT_EQ(snapshotTree(dir.path()), join({newBundle(), previousBundleAside(), stagedEmpty()}));
  // The next run's recovery keeps the new bundle and clears the rest.
  StagingPaths next;
  next.outputDir = dir.path();
  ASSERT_TRUE(recoverInterruptedPublish(next, error));
  EXPECT_EQ(snapshotTree(dir.path()), newBundle());
}

TEST(FlushStagedBundle, FlushesFilesThenTheirDirectoryThenManifestThenStaging) {
  using namespace testing;
  TempDir dir;
  // The second file makes the test cover a whole directory of files, not just one.
  buildTree(dir.path(), join({stagedFull(), {{".staging-5-0/files/more.json", "{}"}}}));
  std::vector<std::string> log;
  std::string error = "untouched";
  ASSERT_TRUE(
      flushStagedBundle(stagingPathsIn(dir.path()), error, faultySeam(dir.path(), Fault{}, &log)));
  EXPECT_EQ(error, "untouched");
  ASSERT_EQ(log.size(), 5u);
  // Directory iteration has no fixed order, so the two file flushes are sorted before comparing;
  // the three flushes after them must come in exactly this order.
  std::vector<std::string> firstTwo(log.begin(), log.begin() + 2);
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, (std::vector<std::string>{"flushFile .staging-5-0/files/more.json",
                                                "flushFile .staging-5-0/files/new.bin"}));
  EXPECT_EQ(log[2], "flushDirectory .staging-5-0/files");
  EXPECT_EQ(log[3], "flushFile .staging-5-0/manifest.json");
  EXPECT_EQ(log[4], "flushDirectory .staging-5-0");

  // One fault for each stage of the sequence; a failure at any of them must fail the whole flush.
  for (const Fault& fault : {Fault{"flushFile", ".staging-5-0/files/new.bin"},
                             Fault{"flushDirectory", ".staging-5-0/files"},
                             Fault{"flushFile", ".staging-5-0/manifest.json"},
                             Fault{"flushDirectory", ".staging-5-0"}}) {
    SCOPED_TRACE(fault.operation + " " + fault.path);
    // Cleared so that a message from the round before cannot satisfy the prefix check.
    error.clear();
    EXPECT_FALSE(
        flushStagedBundle(stagingPathsIn(dir.path()), error, faultySeam(dir.path(), fault)));
    EXPECT_EQ(error.rfind("cannot flush staged bundle: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot flush staged bundle: ").size());
  }
}

// Some file systems refuse to flush a directory (EINVAL, ENOTSUP): the bundle is still staged
// and its files flushed, so the publication goes on. The same refusal of a file flush fails it.
TEST(FlushStagedBundle, ARefusedDirectoryFlushIsNoFailureButARefusedFileFlushIs) {
  using namespace testing;
  TempDir dir;
  buildTree(dir.path(), stagedFull());
  // `onDirectory` picks which flush operation is refused, and `flushed` is the result expected
  // from flushStagedBundle.
  struct Case {
    const char* name;
    bool onDirectory;
    std::errc refusal;
    bool flushed;
  };
  // Only codes that mean the operation is not available are excused. EIO and EACCES are real
  // failures even on a directory. ENOTSUP and EOPNOTSUPP share a number on some platforms and
  // differ on others, so both are listed.
  const Case cases[] = {
      {"directory, EINVAL", true, std::errc::invalid_argument, true},
      {"directory, ENOTSUP", true, std::errc::not_supported, true},
      {"directory, EOPNOTSUPP", true, std::errc::operation_not_supported, true},
      {"directory, EIO", true, std::errc::io_error, false},
      {"directory, EACCES", true, std::errc::permission_denied, false},
      {"file, EINVAL", false, std::errc::invalid_argument, false},
      {"file, ENOTSUP", false, std::errc::not_supported, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    FileSystemSeam seam;
    // Replaces one of the two flush operations and leaves the other real. It refuses every call,
    // so the calls it recorded show whether the flush went on after the first refusal.
    const FileSystemSeam::PathOperation refuse = [&calls, &c](const fs::path& p,
                                                              std::error_code& ec) {
      calls.push_back(p.filename().u8string());
      ec = std::make_error_code(c.refusal);
    };
    (c.onDirectory ? seam.flushDirectory : seam.flushFile) = refuse;
    std::string error = "untouched";
    const bool ok = flushStagedBundle(stagingPathsIn(dir.path()), error, seam);
    EXPECT_EQ(ok, c.flushed) << error;
    if (c.flushed) {
      EXPECT_EQ(error, "untouched");
      // Both directories were asked, and the manifest between them was flushed for real.
      EXPECT_EQ(calls, (std::vector<std::string>{"files", ".staging-5-0"}));
    } else {
      // The error code is known here, so the full message can be compared: the prefix followed by
      // the system's text for that code.
      EXPECT_EQ(error, "cannot flush staged bundle: " + std::make_error_code(c.refusal).message());
    }
  }
}

// No seam is passed, so the platform's own file and directory flushes run.
TEST(FlushStagedBundle, RealFlushOfARealStagingSucceeds) {
  using namespace testing;
  TempDir dir;
  buildTree(dir.path(), stagedFull());
  std::string error;
  EXPECT_TRUE(flushStagedBundle(stagingPathsIn(dir.path()), error)) << error;
}

}  // namespace
}  // namespace veltis
