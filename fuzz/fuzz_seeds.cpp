// Writes the seed corpora of the fuzz targets with the test tree's builders, so that no seed is a
// checked-in binary:  fuzz_seeds <dir>  makes <dir>/<target>/<seed> for every target.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/stl_builder.h"
#include "testing/veltis_fixture.h"

namespace {

namespace fs = std::filesystem;
using veltis::testing::StlTriangle;

// The directory is made on demand; repeating that for the next seed does nothing.
void seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  veltis::testing::writeBytes(dir / name, bytes);
}

// Copying by iterator pair keeps zero bytes, where a C string would end.
std::string text(const veltis::testing::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

void stlSeeds(const fs::path& dir) {
  using namespace veltis::testing;
  const std::vector<StlTriangle> cube = cubeTriangles(10.0);
  // A lone facet, whose three edges are all open.
  const std::vector<StlTriangle> one(cube.begin(), cube.begin() + 1);
  seed(dir, "cube-binary.stl", binaryStl(cube));
  // A binary file that begins with the word ASCII files start with, so that word alone cannot
  // decide the format.
  seed(dir, "cube-binary-solid-header.stl", binaryStl(cube, {"solid part", ' ', std::nullopt}));
  seed(dir, "cube-ascii.stl", asciiStl(cube));
  seed(dir, "cube-ascii-crlf.stl", asciiStl(cube, {"part", "\r\n", "\t"}));
  seed(dir, "open-binary.stl", binaryStl(one));
  // Declares a million triangles but carries none.
  seed(dir, "count-too-large.stl", binaryStl({}, {"", '\0', 1000000}));
  AsciiStlOptions plain;
  plain.indent = "";
  seed(dir, "one-facet-ascii.stl", asciiStl(one, plain));
}

void numberSeeds(const fs::path& dir) {
  seed(dir, "vertex", "vertex 1 2.5 -3e2");
  seed(dir, "normal", "facet normal 0 0 1");
  // Values near both ends of the double range, then hex, inf and nan, then one number too many.
  seed(dir, "corners", "vertex 1e308 -4.9e-324 +.5\nvertex 0x10 inf nan\nvertex 1 2 3 4\n");
  seed(dir, "spaces", "facet  \t normal\v1.\f-0.e+1 \r 7E-3");
}

void documentSeeds(const fs::path& dir) {
  using namespace veltis::testing;
  const Bytes png = makePng(4, 3, Rgba{200, 10, 10, 255}, Rgba{10, 10, 200, 255});
  seed(dir, "thumbnail.veltis", text(makeVeltis(png)));
  EntryFields deflated;
  deflated.method = 8;
  seed(dir, "deflated.veltis", text(makeVeltis(png, deflated)));
  EntryFields otherName;
  otherName.name = "Thumbnail.PNG";
  // With a 13-byte name and 4 extra bytes, the entry's data starts at 30 + 13 + 4 = 47.
  otherName.extra = Bytes{1, 2, 3, 4};
  seed(dir, "other-name.veltis", text(makeVeltis(png, otherName)));
  EntryFields huge;
  // The largest value a 32-bit size field holds, far beyond the few bytes present.
  huge.compressedSize = 0xFFFFFFFF;
  huge.uncompressedSize = 0xFFFFFFFF;
  seed(dir, "huge-sizes.veltis", text(makeVeltis(png, huge)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_seeds <dir>\n", stderr);
    return 2;
  }
  const fs::path root = argv[1];
  stlSeeds(root / "fuzz_stl_reader");
  // Both targets read a whole STL file, so they share the same seeds.
  stlSeeds(root / "fuzz_analysis");
  numberSeeds(root / "fuzz_stl_numbers");
  documentSeeds(root / "fuzz_thumbnail_entry");
  return 0;
}
