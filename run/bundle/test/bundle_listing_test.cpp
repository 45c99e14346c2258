/*
 * Checks the file list of a bundle: the kind chosen for a path, and the path, size, digest and
 * order of the listed entries. The kind cases pass bare paths and need no disk, while the listing
 * cases write a real tree to a temporary directory. The "files/" in front of each listed path
 * comes from the listing, as the trees have no such directory.
 */
#include "run/bundle/bundle_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "run/bundle/sha256.h"
#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;

TEST(ArtifactFileKind, ByExactExtensionThenExactMeshName) {
  struct Case {
    const char* path;
    const char* kind;
  };
  // Only the last extension counts, so a.b.json is JSON; ".json" alone is a name without an
  // extension.
  const Case cases[] = {
      {"files/mesh.json", "artifactJson"},      {"files/a.b.json", "artifactJson"},
      {"files/acceptedMesh.stl", "sourceMesh"}, {"files/analysisMesh.stl", "sourceMesh"},
      {"files/mesh.JSON", "artifactBuffer"},    {"files/acceptedmesh.stl", "artifactBuffer"},
      {"files/other.stl", "artifactBuffer"},    {"files/positions.f32", "artifactBuffer"},
      {"files/.json", "artifactBuffer"},        {"files/json", "artifactBuffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(artifactFileKind(fs::u8path(c.path)), c.kind);
  }
}

TEST(ListBundleFiles, ListsRegularFilesSortedBytewiseWithSizeDigestAndKind) {
  testing::TempDir dir;
  testing::buildTree(dir.path(), {{"b.json", "{}"},
                                  {"a.bin", std::string(16, '\x01')},
                                  {"Z.bin", ""},
                                  {"sub", testing::kDir},
                                  {"sub/inner.json", "{}"}});
  const std::vector<BundleFileEntry> files = listBundleFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  // Uppercase Z (0x5A) sorts before a (0x61); `sub` and its file are left out.
  EXPECT_EQ(files[0].path, "files/Z.bin");
  EXPECT_EQ(files[0].bytes, 0u);
  EXPECT_EQ(files[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(files[0].kind, "artifactBuffer");
  EXPECT_EQ(files[1].path, "files/a.bin");
  EXPECT_EQ(files[1].bytes, 16u);
  EXPECT_EQ(files[1].sha256, sha256Text(std::string(16, '\x01')));
  EXPECT_EQ(files[2].path, "files/b.json");
  EXPECT_EQ(files[2].bytes, 2u);
  EXPECT_EQ(files[2].kind, "artifactJson");
}

TEST(ListBundleFiles, NonAsciiNamesSortAfterAsciiAsUnsignedBytes) {
  testing::TempDir dir;
  // The first byte 0xEB is 235 unsigned, above z (122), but -21 as a signed char, which would sort
  // first.
  testing::buildTree(dir.path(), {{"\xEB\xA9\x94\xEC\x8B\x9C.bin", "x"}, {"z.bin", "y"}});
  const std::vector<BundleFileEntry> files = listBundleFiles(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "files/z.bin");
  EXPECT_EQ(files[1].path, "files/\xEB\xA9\x94\xEC\x8B\x9C.bin");
}

// An absent directory and an empty one look the same to the caller.
TEST(ListBundleFiles, MissingDirectoryGivesAnEmptyList) {
  testing::TempDir dir;
  EXPECT_TRUE(listBundleFiles(dir.path() / "absent").empty());
  EXPECT_TRUE(listBundleFiles(dir.path()).empty());
}

}  // namespace
}  // namespace veltis
