// Hostile inputs given to the real programs, each in its own process: every one is answered with
// its exit code and one clear standard-error line, and the output directory, which already holds
// a previous bundle, is left exactly as it was.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/process_run.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"
#include "testing/veltis_fixture.h"
#include "thumbnail/test/memory_source.h"
#include "thumbnail/thumbnail_entry.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;

const char* const kTools[][2] = {{"tarvo-cli", VELTIS_TARVO_CLI}, {"quisk-cli", VELTIS_QUISK_CLI}};

// Every entry under `root`: relative path -> "<dir>" or the file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_u8string();
    tree[name] = entry.is_directory() ? "<dir>" : testing::readFileBytes(entry.path());
  }
  return tree;
}

// A bundle from an earlier run that no rejected input may touch.
void writePreviousBundle(const fs::path& out) {
  fs::create_directories(out / "files");
  testing::writeBytes(out / "files" / "old.bin", "previous");
  testing::writeBytes(out / "manifest.json", "{\"previous\":true}\n");
}

ProcessResult runTool(const char* program, const std::string& input, const fs::path& out) {
#if defined(_WIN32)
  return runProcess(program, {"--input", input, "--out", out.u8string()});
#else
  // A program that blocked on its input would hang the test; 124 says it did.
  return runProcess("timeout", {"20", program, "--input", input, "--out", out.u8string()});
#endif
}

std::vector<testing::StlTriangle> cubeWithCorner(double x) {
  std::vector<testing::StlTriangle> cube = testing::cubeTriangles(10.0);
  cube[4].corners[1].x = x;
  return cube;
}

std::string asciiCubeWithVertexLine(const std::string& line) {
  std::string text = testing::asciiStl(testing::cubeTriangles(10.0));
  const std::size_t at = text.find("vertex");
  const std::size_t end = text.find('\n', at);
  return text.replace(at, end - at, line);
}

struct HostileCase {
  const char* name;
  // Makes the input under `dir` and returns the --input text.
  std::function<std::string(const fs::path& dir)> input;
  int exitCode;
  std::string message;  // the standard-error line without the tool name
};

std::function<std::string(const fs::path&)> fileOf(const std::string& bytes) {
  return [bytes](const fs::path& dir) {
    testing::writeBytes(dir / "input.stl", bytes);
    return (dir / "input.stl").u8string();
  };
}

TEST(HostileInput, EachIsRefusedWithItsMessageAndTheBundleStays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string longLine = "solid long\nfacet normal ";
  longLine += std::string(10000000, '9');
  longLine += " 0 0\n";
  const std::vector<HostileCase> cases = {
    {"empty file", fileOf(""), 2, "empty STL"},
    {"directory as input",
     [](const fs::path& dir) {
       fs::create_directories(dir / "input.stl");
       return (dir / "input.stl").u8string();
     },
     2, "failed to open STL"},
#if !defined(_WIN32)
    // Opening a FIFO for reading waits for a writer that never comes; a device may never end.
    {"FIFO as input",
     [](const fs::path& dir) {
       const fs::path fifo = dir / "input.stl";
       EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
       return fifo.u8string();
     },
     2, "failed to open STL"},
    {"character device as input", [](const fs::path&) { return std::string("/dev/zero"); }, 2,
     "failed to open STL"},
    {"path with bytes that are not UTF-8",
     [](const fs::path& dir) {
       const std::string name = (dir / "part-\xff\xfe.stl").u8string();
       testing::writeBytes(fs::path(name), "");
       return name;
     },
     2, "empty STL"},
#endif
    {"binary count of 1,000,000 in 84 bytes",
     fileOf(testing::binaryStl({}, {"header", 'h', 1000000u})), 2, "malformed binary STL length"},
    {"50 MiB and one byte",
     [](const fs::path& dir) {
       testing::writeBytes(dir / "input.stl", "");
       fs::resize_file(dir / "input.stl", 52428801);
       return (dir / "input.stl").u8string();
     },
     2, "source exceeds 50 MiB"},
    {"ASCII with a 10 MB line", fileOf(longLine), 2, "malformed ASCII STL facet"},
    {"binary NaN corner", fileOf(testing::binaryStl(cubeWithCorner(nan))), 2,
     "non-finite binary STL vertex"},
    {"binary infinite corner", fileOf(testing::binaryStl(cubeWithCorner(-inf))), 2,
     "non-finite binary STL vertex"},
    {"ASCII nan corner", fileOf(asciiCubeWithVertexLine("vertex nan 0 0")), 2,
     "malformed ASCII STL vertex"},
    {"ASCII corner beyond the double range", fileOf(asciiCubeWithVertexLine("vertex 1e400 0 0")), 2,
     "malformed ASCII STL vertex"},
    {"ASCII 1e308 coordinates", fileOf(asciiCubeWithVertexLine("vertex 1e308 -1e308 1e308")), 2,
     "STL weld grid coordinate out of range"},
    {"binary coordinates at the float limit",
     fileOf(testing::binaryStl(
         cubeWithCorner(static_cast<double>(std::numeric_limits<float>::max())))),
     2, "STL weld grid coordinate out of range"},
  };
  for (const HostileCase& c : cases) {
    for (const auto& [tool, program] : kTools) {
      SCOPED_TRACE(std::string(c.name) + ", " + tool);
      const testing::TempDir temp;
      const std::string input = c.input(temp.path());
      const fs::path out = temp.path() / "out";
      writePreviousBundle(out);
      const auto before = snapshot(out);
      const ProcessResult result = runTool(program, input, out);
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string(tool) + ": " + c.message + "\n");
      EXPECT_EQ(snapshot(out), before);
    }
  }
}

std::string cubeStl() { return testing::binaryStl(testing::cubeTriangles(10.0)); }

// Output directories that cannot take a bundle are refused and left as they were; a previous
// bundle of the wrong shape is replaced.
TEST(HostileInput, OutputDirectoriesThatCannotTakeABundle) {
  for (const auto& [tool, program] : kTools) {
    SCOPED_TRACE(tool);
    const testing::TempDir temp;
    testing::writeBytes(temp.path() / "part.stl", cubeStl());
    const std::string input = (temp.path() / "part.stl").u8string();

    // --out naming a regular file.
    const fs::path file = temp.path() / "not-a-directory";
    testing::writeBytes(file, "keep");
    ProcessResult result = runTool(program, input, file);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.err, std::string(tool) + ": --out path is not a directory: " +
                              fs::weakly_canonical(file).u8string() + "\n");
    EXPECT_EQ(testing::readFileBytes(file), "keep");

    // --out inside the input's directory, holding a folder named files and a directory named
    // manifest.json, neither of them a bundle: refused by name, and nothing is changed.
    const fs::path out = temp.path() / "bundle";
    fs::create_directories(out / "files");
    fs::create_directories(out / "manifest.json");
    testing::writeBytes(out / "files" / "old.bin", "previous");
    testing::writeBytes(out / "manifest.json" / "inner.txt", "not a manifest");
    const auto before = snapshot(out);
    result = runTool(program, input, out);
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(tool) + ": --out holds an unrecognised entry: " +
                              (fs::weakly_canonical(out) / "manifest.json").u8string() +
                              "; move it away and run again\n");
    EXPECT_EQ(snapshot(out), before);
  }
}

// ".veltis" documents whose entry sizes overflow 32-bit arithmetic: the first-entry reader refuses
// each before it allocates, whether or not the stream knows its length.
TEST(HostileInput, DocumentSizesThatOverflowThirtyTwoBits) {
  using testing::Bytes;
  using testing::EntryFields;
  const Bytes png = testing::makePng(2, 2, testing::Rgba{});
  struct SizeCase {
    const char* name;
    std::int64_t compressed;
    std::int64_t uncompressed;
    std::size_t extraBytes;
  };
  const SizeCase cases[] = {
      {"both sizes 0xFFFFFFFF (a ZIP64 entry)", 0xFFFFFFFF, 0xFFFFFFFF, 20},
      {"header, name and size past 2^32", 0xFFFFFFF0, 0xFFFFFFF0, 0},
      {"size past 2^32 with the longest extra field", 0xFFFFFF00, 0xFFFFFF00, 0xFFFF},
      {"sizes that differ only above 32 bits' reach", 0xFFFFFFFF, 0x7FFFFFFF, 0},
  };
  for (const SizeCase& c : cases) {
    for (const bool lengthKnown : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (lengthKnown ? ", length known" : ", length unknown"));
      EntryFields fields;
      fields.compressedSize = c.compressed;
      fields.uncompressedSize = c.uncompressed;
      fields.extra = Bytes(c.extraBytes, 0x01);
      const Bytes document = testing::makeVeltis(png, fields);
      testing::MemorySource memory;
      memory.bytes = document.data();
      memory.size = document.size();
      memory.lengthKnown = lengthKnown;
      const ThumbnailEntry entry = readThumbnailEntry(memory.source());
      EXPECT_EQ(entry.status, ThumbnailEntryStatus::failed);
      EXPECT_EQ(entry.data, nullptr);
      EXPECT_EQ(memory.allocations, 0);
    }
  }
}

}  // namespace
}  // namespace veltis
