/*
 * Publishes small sets of files into a temporary directory and checks that a set is replaced as a
 * whole or left as it was. A publication has the write step fill .tmp staging files, renames
 * existing targets to .bak, then installs the new files, with the document last. The tests break
 * this path at different points: before any write, inside the write step, during an install rename
 * and during the rollback. Afterwards they compare directory listings and, where old files exist,
 * contents.
 */
#include "artifacts/artifact_publication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "artifacts/artifact_files.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

// The listing includes any leftover .tmp or .bak file, so comparing the whole set also checks the
// clean-up.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

std::string readAll(const fs::path& p) { return testing::readFileBytes(p); }

void writeFile(const fs::path& p, const std::string& text) { testing::writeFileBytes(p, text); }

struct Artifact {
  testing::TempDir dir;
  std::vector<std::string> paths;

  explicit Artifact(std::initializer_list<const char*> names) {
    for (const char* n : names) paths.push_back((dir.path() / n).u8string());
  }
  // The step writes the tag plus the index to each staging path, so "new" gives new0, new1, new2
  // in the order of paths. It throws on reaching index failAfter, with that many files already
  // written; the default 99 is beyond the two or three files used here.
  ArtifactWriteStep writer(const std::string& tag, std::size_t failAfter = 99) const {
    return [tag, failAfter](const std::vector<std::string>& staging) {
      for (std::size_t i = 0; i < staging.size(); ++i) {
        if (i == failAfter) throw std::runtime_error("writer failed");
        writeArtifactTextFile(staging[i], tag + std::to_string(i));
      }
    };
  }
};

// Returns an empty string when nothing is thrown, so a comparison with an expected message then
// fails.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ArtifactPublication, InstallsAndReplaces) {
  Artifact a({"doc.json", "p.bin", "q.bin"});
  publishArtifactFiles(a.paths, a.writer("old"));
  EXPECT_EQ(namesIn(a.dir.path()), (std::set<std::string>{"doc.json", "p.bin", "q.bin"}));
  // A staging file left by an earlier run is overwritten, whereas an existing backup makes the
  // publication refuse.
  writeFile(a.dir.path() / "p.bin.tmp", "stale");
  publishArtifactFiles(a.paths, a.writer("new"));
  EXPECT_EQ(namesIn(a.dir.path()), (std::set<std::string>{"doc.json", "p.bin", "q.bin"}));
  EXPECT_EQ(readAll(a.paths[0]), "new0");
  EXPECT_EQ(readAll(a.paths[2]), "new2");
}

TEST(ArtifactPublication, RefusesBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::function<void(Artifact&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"backup file exists", [](Artifact& a) { writeFile(a.paths[1] + ".bak", "x"); },
       "artifact backup already exists"},
      {"directory at a backup path",
       [](Artifact& a) { fs::create_directory(fs::u8path(a.paths[0] + ".bak")); },
       "artifact output target is not a regular file"},
      {"directory at a staging path",
       [](Artifact& a) { fs::create_directory(fs::u8path(a.paths[1] + ".tmp")); },
       "artifact output target is not a regular file"},
      {"same path through ./",
       [](Artifact& a) { a.paths[1] = (a.dir.path() / "." / "doc.json").u8string(); },
       "artifact output paths must be distinct"},
      {"same path through a .. detour",
       [](Artifact& a) {
         fs::create_directory(a.dir.path() / "sub");
         a.paths[1] = (a.dir.path() / "sub" / ".." / "doc.json").u8string();
       },
       "artifact output paths must be distinct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Artifact a({"doc.json", "p.bin"});
    publishArtifactFiles(a.paths, a.writer("old"));
    c.arrange(a);
    // Taken after arrange, so the planted file or directory counts as part of the state that must
    // survive the refusal.
    const std::set<std::string> before = namesIn(a.dir.path());
    EXPECT_EQ(messageOf([&] { publishArtifactFiles(a.paths, a.writer("new")); }), c.message);
    EXPECT_EQ(namesIn(a.dir.path()), before);
    EXPECT_EQ(readAll(a.dir.path() / "doc.json"), "old0");
  }
}

TEST(ArtifactPublication, WriterFailureLeavesNothing) {
  Artifact a({"doc.json", "p.bin", "q.bin"});
  EXPECT_EQ(messageOf([&] { publishArtifactFiles(a.paths, a.writer("new", 2)); }), "writer failed");
  EXPECT_TRUE(namesIn(a.dir.path()).empty());
}

TEST(ArtifactPublication, FailedInstallRestoresTheOldFiles) {
  Artifact a({"doc.json", "p.bin", "q.bin"});
  publishArtifactFiles(a.paths, a.writer("old"));
  // Renames go: three backups, then q.bin, p.bin, doc.json installed; fail the doc install.
  ArtifactFileOps ops = defaultArtifactFileOps();
  int renames = 0;
  // Keeps the real operation, since calling ops.rename from inside its replacement would recurse.
  const auto realRename = ops.rename;
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    if (++renames == 6) {
      throw fs::filesystem_error("rename", from, to,
                                 std::make_error_code(std::errc::permission_denied));
    }
    realRename(from, to);
  };
  const std::string message =
      messageOf([&] { publishArtifactFiles(a.paths, a.writer("new"), ops); });
  EXPECT_NE(message.find("rename"), std::string::npos) << message;
  EXPECT_EQ(namesIn(a.dir.path()), (std::set<std::string>{"doc.json", "p.bin", "q.bin"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(readAll(a.paths[i]), "old" + std::to_string(i));
  // A refused rename is the file system's failure, not the artifact's.
  renames = 0;
  // The injected filesystem_error must come out as ArtifactWriteError. Rename 6 is the document
  // again only because the first rollback put the three old files back and left no backups.
  EXPECT_THROW(publishArtifactFiles(a.paths, a.writer("new"), ops), ArtifactWriteError);

  // When a restore fails as well, the rollback failure replaces the first error.
  renames = 0;
  // The rollback restores through renameQuietly, which reports by error code; setting the code
  // without moving anything makes the restore fail.
  ops.renameQuietly = [](const fs::path&, const fs::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::io_error);
  };
  try {
    publishArtifactFiles(a.paths, a.writer("new"), ops);
    ADD_FAILURE() << "no exception";
  } catch (const ArtifactWriteError& e) {
    EXPECT_STREQ(e.what(), "artifact publication rollback failed");
  }
}

}  // namespace
}  // namespace veltis
