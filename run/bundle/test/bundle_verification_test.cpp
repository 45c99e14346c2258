/*
 * Checks two functions that guard a bundle before it is published. verifyBundleFiles compares a
 * staged files directory and its manifest with a list of declarations, and checkBundleReferences
 * looks up the names a manifest refers to in such a list. The Staging fixture creates files and
 * their declarations together, so they agree until a test breaks that agreement in one way. Both
 * functions leave the error string alone on success, which the tests show by filling it with
 * "untouched" beforehand.
 */
#include "run/bundle/bundle_verification.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;

// A staging directory whose files are sparse files of the sizes asked for: the limits are tested
// at their real sizes without writing hundreds of megabytes.
class Staging {
 public:
  Staging() : filesDir_(dir_.path() / "files"), manifest_(dir_.path() / "manifest.json") {
    fs::create_directories(filesDir_);
    // Verification needs a manifest to measure, so there is one from the start. Its 2 bytes count
    // towards the total: a mesh copy of exactly 256 MiB comes to 256 MiB plus 2 and is refused.
    setManifestSize(2);
  }
  // Adds a file and, unless `declare` is false, its declaration.
  void add(const std::string& name, std::uint64_t bytes, bool declare = true) {
    const fs::path p = filesDir_ / fs::u8path(name);
    // resize_file works only on an existing file, so an empty one is created first and then
    // extended with zeros.
    testing::writeFile(p, "");
    fs::resize_file(p, bytes);
    // Size and kind are recorded as they are now. A later change to the file or to the entry makes
    // the two disagree, which is how the mismatch tests work.
    if (declare) declared.push_back({"files/" + name, bytes, artifactFileKind(p)});
  }
  // May be called again: the old manifest is emptied before the new size is set.
  void setManifestSize(std::uint64_t bytes) {
    testing::writeFile(manifest_, "");
    fs::resize_file(manifest_, bytes);
  }
  bool verify(std::string& error) const {
    return verifyBundleFiles(filesDir_, manifest_, declared, error);
  }
  const fs::path& filesDir() const { return filesDir_; }

  // Open to the tests, which add, repeat or alter entries here without touching the files on disk.
  std::vector<DeclaredBundleFile> declared;

 private:
  // Must stay the first of the private members, because members are initialised in declaration
  // order and both paths below are built from it.
  testing::TempDir dir_;
  fs::path filesDir_;
  fs::path manifest_;
};

constexpr std::uint64_t kMiB = 1048576;

TEST(VerifyBundleFiles, SizeLimitsAreInclusive) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: only the staged manifest is sized
    std::uint64_t bytes;
    const char* message;  // empty: passes
  };
  // The mesh copy one byte over its own limit breaks the total as well, yet the message about the
  // mesh is expected, so the limit for a single file has to be tested before the sum. An oversized
  // manifest is reported with the same words as an oversized json artifact.
  const Case cases[] = {
      {"json at limit", "a.json", 8 * kMiB, ""},
      {"json over", "a.json", 8 * kMiB + 1, "artifact json exceeds 8 MiB"},
      {"manifest at limit", nullptr, 8 * kMiB, ""},
      {"manifest over", nullptr, 8 * kMiB + 1, "artifact json exceeds 8 MiB"},
      {"buffer at limit", "a.f32", 32 * kMiB, ""},
      {"buffer over", "a.f32", 32 * kMiB + 1, "artifact binary exceeds 32 MiB"},
      {"mesh copy over", "acceptedMesh.stl", 256 * kMiB + 1, "source mesh exceeds 256 MiB"},
      // A mesh copy at its own limit leaves no room in the total for the manifest.
      {"mesh copy at limit", "analysisMesh.stl", 256 * kMiB,
       "bundle file count or total bytes exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staging staging;
    if (c.file != nullptr) {
      staging.add(c.file, c.bytes);
    } else {
      staging.setManifestSize(c.bytes);
    }
    std::string error = "untouched";
    EXPECT_EQ(staging.verify(error), std::string(c.message).empty());
    EXPECT_EQ(error, std::string(c.message).empty() ? "untouched" : c.message);
  }
}

TEST(VerifyBundleFiles, CountAndTotalIncludeTheManifest) {
  struct Case {
    const char* name;
    int files;
    std::uint64_t manifestBytes;
    bool passes;
  };
  // The files are 1 byte each, so only the count can fail: 63 and the manifest make 64, which
  // passes, and 64 and the manifest make 65, which does not.
  const Case cases[] = {
      {"63 files and the manifest", 63, 2, true},
      {"64 files and the manifest", 64, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staging staging;
    for (int i = 0; i < c.files; ++i) staging.add("f" + std::to_string(i) + ".bin", 1);
    staging.setManifestSize(c.manifestBytes);
    std::string error;
    EXPECT_EQ(staging.verify(error), c.passes);
    EXPECT_EQ(error, c.passes ? "" : "bundle file count or total bytes exceeded");
  }
  // Three 32 MiB buffers and a mesh copy that leave exactly 100 bytes for the manifest.
  for (const std::uint64_t manifestBytes : {std::uint64_t{100}, std::uint64_t{101}}) {
    SCOPED_TRACE(manifestBytes);
    Staging staging;
    for (int i = 0; i < 3; ++i) staging.add("b" + std::to_string(i) + ".f32", 32 * kMiB);
    // The buffers take 3 x 32 = 96 MiB and the mesh copy 160 MiB less 100 bytes. No file exceeds
    // its own limit, so a manifest of 101 bytes fails through the total alone.
    staging.add("acceptedMesh.stl", 160 * kMiB - 100);
    staging.setManifestSize(manifestBytes);
    std::string error;
    const bool passes = manifestBytes == 100;  // exactly 256 MiB in all
    EXPECT_EQ(staging.verify(error), passes);
    EXPECT_EQ(error, passes ? "" : "bundle file count or total bytes exceeded");
  }
}

TEST(VerifyBundleFiles, ListingMustMatchTheDeclarations) {
  {
    SCOPED_TRACE("undeclared file");
    Staging staging;
    staging.add("a.json", 2);
    staging.add("x.bin", 4, false);
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error, "undeclared bundle file: files/x.bin");
  }
  {
    SCOPED_TRACE("undeclared subdirectory");
    Staging staging;
    // Directories count as entries of the listing too; skipping them would let undeclared content
    // through inside one.
    fs::create_directory(staging.filesDir() / "sub");
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error, "undeclared bundle file: files/sub");
  }
  {
    SCOPED_TRACE("declared subdirectory");
    Staging staging;
    fs::create_directory(staging.filesDir() / "sub");
    // The name is declared, so the entry passes the name check and fails only because a directory
    // is not a file that can be measured.
    staging.declared.push_back({"files/sub", 0, "artifactBuffer"});
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error, "cannot stat bundle file: " + (staging.filesDir() / "sub").u8string());
  }
  {
    SCOPED_TRACE("declared file absent");
    Staging staging;
    staging.add("a.json", 2);
    staging.declared.push_back({"files/b.bin", 16, "artifactBuffer"});
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error, "missing bundle file");
  }
  {
    SCOPED_TRACE("declaration listed twice");
    Staging staging;
    staging.add("a.json", 2);
    // One file on disk satisfies one declaration. The second copy finds nothing left to match and
    // is reported like an absent file.
    staging.declared.push_back(staging.declared.front());
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error, "missing bundle file");
  }
  {
    SCOPED_TRACE("file grown after listing");
    Staging staging;
    staging.add("a.json", 2);
    // The declaration still says 2 bytes while the disk now has 3, so sizes must be read again and
    // not taken from the list.
    fs::resize_file(staging.filesDir() / "a.json", 3);
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error,
              "bundle file declaration mismatch: " + (staging.filesDir() / "a.json").u8string());
  }
  {
    SCOPED_TRACE("declared with another kind");
    Staging staging;
    staging.add("a.json", 2);
    // Name and size still agree; only the kind differs from the one that the file name a.json
    // gives.
    staging.declared.front().kind = "artifactBuffer";
    std::string error;
    EXPECT_FALSE(staging.verify(error));
    EXPECT_EQ(error.rfind("bundle file declaration mismatch: ", 0), 0u);
  }
  {
    SCOPED_TRACE("empty directory, no declarations");
    Staging staging;
    std::string error = "untouched";
    EXPECT_TRUE(staging.verify(error));
    EXPECT_EQ(error, "untouched");
  }
}

TEST(VerifyBundleFiles, MissingStagingFilesDirectoryOrManifestFails) {
  testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(verifyBundleFiles(dir.path() / "absent", dir.path() / "manifest.json", {}, error));
  EXPECT_EQ(error.rfind("cannot list bundle files: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("cannot list bundle files: ").size());
  // With the directory in place the listing succeeds, so the second call gets as far as the
  // missing manifest.
  fs::create_directory(dir.path() / "files");
  EXPECT_FALSE(verifyBundleFiles(dir.path() / "files", dir.path() / "manifest.json", {}, error));
  EXPECT_EQ(error, "cannot stat bundle file: " + (dir.path() / "manifest.json").u8string());
}

TEST(CheckBundleReferences, EveryNamedFileMustBeDeclared) {
  const std::vector<DeclaredBundleFile> declared = {
      {"files/acceptedMesh.json", 10, BundleFileKind(kArtifactJsonKind)},
      {"files/acceptedMesh.positions.f32.bin", 8, BundleFileKind(kArtifactBufferKind)}};
  // Where two names are unlisted, the message gives the first in the order of the references:
  // files/analysisMesh.json and not files/x.bin. Names are compared by exact case, even where the
  // file system would treat them as equal.
  const struct {
    const char* name;
    std::vector<std::string> referenced;
    bool ok;
    const char* error;
  } cases[] = {
      {"nothing named", {}, true, "untouched"},
      {"all declared",
       {"files/acceptedMesh.json", "files/acceptedMesh.positions.f32.bin"},
       true,
       "untouched"},
      {"a mesh reference not listed",
       {"files/acceptedMesh.json", "files/analysisMesh.json", "files/x.bin"},
       false,
       "manifest references an unlisted file: files/analysisMesh.json"},
      {"a name that differs in case",
       {"files/AcceptedMesh.json"},
       false,
       "manifest references an unlisted file: files/AcceptedMesh.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "untouched";
    EXPECT_EQ(checkBundleReferences(c.referenced, declared, error), c.ok);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace veltis
