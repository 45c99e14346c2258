/*
 * Checks how an output directory is made ready for a run: staging leftovers are removed, then a
 * new staging directory with an empty `files` inside is created under a name built from a clock
 * value and an attempt number. Tests run against real temporary directories, with a seam that
 * fixes the clock so the names are known and that can refuse single operations. Name building and
 * name matching are tested on their own first, since the removal of leftovers relies on the
 * prefix. The last test covers taking the staging directory away again.
 */
#include "run/bundle/bundle_staging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::kDir;
using testing::Tree;

// Only the clock is replaced; every other operation of the seam stays real unless a test overrides
// it.
FileSystemSeam fixedClockSeam(std::int64_t clock) {
  FileSystemSeam seam;
  seam.monotonicNanoseconds = [clock] { return clock; };
  return seam;
}

TEST(StagingName, IsPrefixClockHyphenAttempt) {
  // The prefix ends in a hyphen itself, so the negative clock -5 gives two in a row. The last line
  // has the largest 64-bit value.
  EXPECT_EQ(stagingDirectoryName(812, 3), ".staging-812-3");
  EXPECT_EQ(stagingDirectoryName(-5, 0), ".staging--5-0");
  EXPECT_EQ(stagingDirectoryName(9223372036854775807, 99), ".staging-9223372036854775807-99");
}

TEST(IsStagingEntry, MatchesTheNinePrefixBytesOfTheLastComponent) {
  struct Case {
    const char* path;
    bool staging;
  };
  // The prefix ".staging-" is nine bytes and enough on its own, while ".staging" is one short. A
  // path with a trailing slash has an empty last component and so does not match. Case counts.
  const Case cases[] = {
      {"out/.staging-1-0", true},   {"out/.staging-", true},     {".staging-x", true},
      {"out/.staging", false},      {"out/.stagingX", false},    {"out/x.staging-1", false},
      {"out/.staging-1-0/", false}, {"out/.Staging-1-0", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isStagingEntry(fs::u8path(c.path)), c.staging);
  }
}

TEST(PrepareOutputDirectory, CreatesMissingNestedOutputAndEmptyStaging) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "a" / "b" / "c";
  StagingPaths paths;
  std::string error = "untouched";
  ASSERT_TRUE(prepareOutputDirectory(out.u8string(), paths, error, fixedClockSeam(812)));
  EXPECT_EQ(error, "untouched");
  // canonical needs an existing path, so it can be called only after the directory was made. It
  // also resolves links in the temporary directory's own path.
  EXPECT_EQ(paths.outputDir, fs::canonical(out));
  EXPECT_EQ(paths.stagingDir, paths.outputDir / ".staging-812-0");
  EXPECT_EQ(paths.stagingFilesDir, paths.stagingDir / "files");
  EXPECT_EQ(paths.stagingManifestPath, paths.stagingDir / "manifest.json");
  EXPECT_EQ(testing::snapshotTree(out),
            (Tree{{".staging-812-0", kDir}, {".staging-812-0/files", kDir}}));
}

TEST(PrepareOutputDirectory, RemovesStagingLeftoversButNothingElse) {
  testing::TempDir dir;
  // The bare ".staging-" is a plain file and still goes, as the name alone decides; ".stagingX"
  // lacks the hyphen and stays.
  testing::buildTree(dir.path(), {{".staging-1-0", kDir},
                                  {".staging-1-0/files/a.bin", "x"},
                                  {".staging-", "file"},
                                  {".stagingX", kDir},
                                  {"notes.txt", "kept"}});
  StagingPaths paths;
  std::string error;
  ASSERT_TRUE(prepareOutputDirectory(dir.path().u8string(), paths, error, fixedClockSeam(7)));
  EXPECT_EQ(testing::snapshotTree(dir.path()), (Tree{{".stagingX", kDir},
                                                     {"notes.txt", "kept"},
                                                     {".staging-7-0", kDir},
                                                     {".staging-7-0/files", kDir}}));
}

TEST(PrepareOutputDirectory, FailedAttemptsChangeOnlyTheAttemptNumber) {
  testing::TempDir dir;
  // Attempt 0 exists already (taken over it would not be empty), attempt 1 is refused by the seam.
  FileSystemSeam seam = fixedClockSeam(44);
  std::vector<std::string> tried;
  // The replacement calls this unmodified seam for the real work, which avoids calling itself.
  const FileSystemSeam real;
  seam.createDirectory = [&](const fs::path& p, std::error_code& ec) {
    tried.push_back(p.filename().u8string());
    // The directory is made just before the real call, which then finds the name taken. Such a
    // name must be passed over, not used, because another run may own it.
    if (p.filename() == ".staging-44-0") {
      fs::create_directory(p);  // appears between recovery and creation
      return real.createDirectory(p, ec);
    }
    if (p.filename() == ".staging-44-1") {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    return real.createDirectory(p, ec);
  };
  StagingPaths paths;
  std::string error;
  ASSERT_TRUE(prepareOutputDirectory(dir.path().u8string(), paths, error, seam));
  // Both kinds of failure, a name already taken and a refused creation, lead to the next number,
  // and the third try succeeds.
  EXPECT_EQ(tried, (std::vector<std::string>{".staging-44-0", ".staging-44-1", ".staging-44-2"}));
  EXPECT_EQ(paths.stagingDir.filename(), ".staging-44-2");
}

TEST(PrepareOutputDirectory, Failures) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "plain", "x");
  const FileSystemSeam real;

  FileSystemSeam noStaging = fixedClockSeam(1);
  int attempts = 0;
  // Refuses every name, so the loop over attempts has to end by its own limit; the counter shows
  // where.
  noStaging.createDirectory = [&](const fs::path&, std::error_code& ec) {
    ++attempts;
    ec = std::make_error_code(std::errc::permission_denied);
    return false;
  };
  FileSystemSeam noStagingFiles = fixedClockSeam(1);
  // createDirectories serves both the output directory and the staging `files`, so the last
  // component decides which call fails.
  noStagingFiles.createDirectories = [&](const fs::path& p, std::error_code& ec) {
    if (p.filename() == "files") {
      ec = std::make_error_code(std::errc::no_space_on_device);
    } else {
      real.createDirectories(p, ec);
    }
  };
  FileSystemSeam noOutput = fixedClockSeam(1);
  noOutput.createDirectories = [](const fs::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::permission_denied);
  };

  struct Case {
    const char* name;
    std::string out;
    // Points to one of the seams above, which must live as long as the table.
    const FileSystemSeam* seam;
    std::string message;  // exact, or a prefix when `prefix` is set
    bool prefix;
  };
  const std::string plain = (dir.path() / "plain").u8string();
  // Each failing row uses its own output name, so the final snapshot shows what each one left
  // behind.
  const Case cases[] = {
      {"empty", "", &real, "--out path is empty", false},
      {"regular file", plain, &real,
       "--out path is not a directory: " + fs::canonical(dir.path() / "plain").u8string(), false},
      {"cannot create", (dir.path() / "new").u8string(), &noOutput,
       "cannot create --out directory: ", true},
      {"no staging name", (dir.path() / "s1").u8string(), &noStaging,
       "cannot create staging directory under --out", false},
      {"no staging files", (dir.path() / "s2").u8string(), &noStagingFiles,
       "cannot create staging files directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagingPaths paths;
    // An old message must be replaced on every failure, so that the caller never reports a stale
    // one.
    std::string error = "old";
    EXPECT_FALSE(prepareOutputDirectory(c.out, paths, error, *c.seam));
    if (c.prefix) {
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
      EXPECT_GT(error.size(), c.message.size());
    } else {
      EXPECT_EQ(error, c.message);
    }
  }
  // Only the "no staging name" row uses the counting seam, so all 100 attempts come from that one
  // call.
  EXPECT_EQ(attempts, 100);
  // Nothing was created for the regular file or the refused creation; the failed staging files
  // directory leaves its new staging directory for the next run's recovery.
  EXPECT_EQ(testing::snapshotTree(dir.path()),
            (Tree{{"plain", "x"}, {"s1", kDir}, {"s2", kDir}, {"s2/.staging-1-0", kDir}}));
}

TEST(PrepareOutputDirectory, RelativeOutIsResolvedToAnAbsolutePath) {
  testing::TempDir dir;
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could otherwise leave the test with it changed.
  fs::current_path(dir.path());
  StagingPaths paths;
  std::string error;
  const bool ok = prepareOutputDirectory("rel/../out", paths, error, fixedClockSeam(3));
  fs::current_path(before);
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(paths.outputDir.is_absolute());
  EXPECT_EQ(paths.outputDir, fs::canonical(dir.path() / "out"));
}

TEST(RemoveStagingDirectory, RemovesOnlyWhenSetAndIgnoresAGoneDirectory) {
  testing::TempDir dir;
  testing::buildTree(dir.path(), {{".staging-1-0/files/a.bin", "x"}});
  StagingPaths paths;
  paths.outputDir = dir.path();
  // stagingDir is still empty here, as when preparation failed early, and the call must remove
  // nothing: the three entries are the staging directory, its `files` and a.bin.
  removeStagingDirectory(paths);
  EXPECT_EQ(testing::snapshotTree(dir.path()).size(), 3u);
  paths.stagingDir = dir.path() / ".staging-1-0";
  removeStagingDirectory(paths);
  EXPECT_TRUE(testing::snapshotTree(dir.path()).empty());
  // A second removal finds nothing and must pass quietly, so callers may clean up without checking
  // first.
  removeStagingDirectory(paths);
  EXPECT_TRUE(testing::snapshotTree(dir.path()).empty());
}

}  // namespace
}  // namespace veltis
