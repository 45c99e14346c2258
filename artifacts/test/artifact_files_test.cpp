#include "artifacts/artifact_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

std::string readAll(const std::filesystem::path& p) { return testing::readFileBytes(p); }

TEST(BinaryOutput, BlockArithmetic) {
  testing::TempDir dir;
  struct Case {
    std::size_t values;
    std::uint64_t callsBeforeClose;
    std::uint64_t callsAfterClose;
  };
  for (const Case c : {Case{0, 0, 0}, Case{32767, 0, 1}, Case{32768, 1, 1}, Case{32769, 1, 2},
                       Case{65536, 2, 2}}) {
    SCOPED_TRACE(c.values);
    const std::string path = (dir.path() / "b.bin").u8string();
    BinaryOutput out;
    out.open(path);
    for (std::size_t i = 0; i < c.values; ++i) out.appendUint32(static_cast<std::uint32_t>(i));
    EXPECT_EQ(out.writeCalls(), c.callsBeforeClose);
    out.close();
    EXPECT_EQ(out.writeCalls(), c.callsAfterClose);
    const std::string bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 4 * c.values);
    if (c.values > 32768) {
      // Value 32768 starts the second block, little-endian.
      EXPECT_EQ(bytes.substr(4 * 32768, 4), std::string("\x00\x80\x00\x00", 4));
    }
  }
}

// A two-byte head shifts every value by two, so one value straddles each block's end (as in a
// binary STL, whose 50-byte records follow an 84-byte head).
TEST(BinaryOutput, ValuesStraddlingTheBlockEnd) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "s.bin").u8string();
  BinaryOutput out;
  out.open(path);
  const unsigned char head[2] = {0xAB, 0xCD};
  out.append(head, 2);
  const std::size_t values = 65536;
  for (std::size_t i = 0; i < values; ++i) {
    out.appendUint32(static_cast<std::uint32_t>(i * 2654435761u));
  }
  EXPECT_EQ(out.writeCalls(), 2u);
  out.close();
  EXPECT_EQ(out.writeCalls(), 3u);
  std::string expected("\xAB\xCD", 2);
  for (std::size_t i = 0; i < values; ++i) {
    const auto v = static_cast<std::uint32_t>(i * 2654435761u);
    for (int k = 0; k < 4; ++k) expected.push_back(static_cast<char>((v >> (8 * k)) & 0xffu));
  }
  EXPECT_EQ(readAll(path), expected);
}

TEST(BinaryOutput, FilesAndPaths) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "nope" / "x.bin").u8string();
  BinaryOutput out;
  try {
    out.open(missing);
    FAIL();
  } catch (const ArtifactWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open artifact output: " + missing);
  }

  // An unset spec takes no staging path; a set one with no values makes an empty file.
  BufferCursor cursor;
  for (const char* name : {"doc.json.tmp", "a.bin.tmp", "b.bin.tmp"}) {
    cursor.stagingPaths.push_back((dir.path() / name).u8string());
  }
  cursor.next = 1;
  cursor.writeFloat32Buffer(BufferSpec{}, {1.0f});
  cursor.writeFloat32Buffer({"a.bin", "files/a.bin"}, {1.0f, -2.0f});
  cursor.writeUint32Buffer({"b.bin", "files/b.bin"}, {});
  EXPECT_EQ(cursor.next, 3u);
  EXPECT_EQ(readAll(dir.path() / "a.bin.tmp"), std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "b.bin.tmp"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "b.bin.tmp"), 0u);

  const std::string doc = (dir.path() / "d.json").u8string();
  writeArtifactTextFile(doc, "{\"first\":\"longer text\"}");
  writeArtifactTextFile(doc, "{}");
  EXPECT_EQ(readAll(doc), "{}");
}

// A refusal of the file system at any write, whether the bytes go out by a full block, by the
// close or as a text file, is an ArtifactWriteError naming the file.
TEST(ArtifactOutputGate, ARefusedWriteIsAFileSystemFailure) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "v.bin.tmp").u8string();
  const struct {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"a full block", [&] { writeFloat32BufferFile(path, std::vector<float>(40000, 1.0f)); }},
      {"the last bytes at close", [&] { writeFloat32BufferFile(path, {1.0f}); }},
      {"an empty buffer", [&] { writeFloat32BufferFile(path, {}); }},
      {"a document", [&] { writeArtifactTextFile(path, "{}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    {
      const ScopedArtifactOutputGate gate([&](const std::string& p) {
        asked.push_back(p);
        return false;
      });
      try {
        c.write();
        ADD_FAILURE() << "no exception";
      } catch (const ArtifactWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "failed to write artifact output: " + path);
      }
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], path);
    c.write();  // the gate is gone with its scope
  }
}

}  // namespace
}  // namespace veltis
