#include "mesh/stl_reader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using testing::asciiStl;
using testing::AsciiStlOptions;
using testing::binaryStl;
using testing::BinaryStlOptions;
using testing::cubeTriangles;
using testing::StlTriangle;

struct ReadResult {
  StageOutcome outcome;
  Mesh mesh;
};

// Reads from a buffer of exactly the input's size, so that a read past the end shows under
// AddressSanitizer.
ReadResult readBytes(const std::string& bytes, double epsilon = 1e-5) {
  std::unique_ptr<char[]> buffer(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  ReadResult r;
  r.outcome = readStlBytes(buffer.get(), bytes.size(), epsilon, r.mesh.points, r.mesh.faces);
  return r;
}

void expectSamePoints(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << "point " << i;
    EXPECT_EQ(a[i].y, b[i].y) << "point " << i;
    EXPECT_EQ(a[i].z, b[i].z) << "point " << i;
  }
}

void expectSameFaces(const std::vector<Face>& a, const std::vector<Face>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].a, b[i].a) << "face " << i;
    EXPECT_EQ(a[i].b, b[i].b) << "face " << i;
    EXPECT_EQ(a[i].c, b[i].c) << "face " << i;
  }
}

// Reads `bytes` from memory and from a file (which takes a binary file a block of records at a
// time): both must give the same outcome and mesh, which is returned.
ReadResult readBytesAndFile(const std::string& bytes, double epsilon) {
  ReadResult fromMemory = readBytes(bytes, epsilon);
  const testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "input.stl";
  testing::writeBytes(path, bytes);
  ReadResult fromFile;
  fromFile.outcome = readStl(path, epsilon, fromFile.mesh.points, fromFile.mesh.faces);
  EXPECT_EQ(fromFile.outcome.ok, fromMemory.outcome.ok);
  EXPECT_EQ(fromFile.outcome.message, fromMemory.outcome.message);
  expectSamePoints(fromFile.mesh.points, fromMemory.mesh.points);
  expectSameFaces(fromFile.mesh.faces, fromMemory.mesh.faces);
  return fromMemory;
}

StlTriangle tri(Point3 a, Point3 b, Point3 c) { return {{a, b, c}, {}}; }

TEST(StlReaderTest, CubeBinaryAndAsciiGiveTheSameMesh) {
  const std::vector<StlTriangle> cube = cubeTriangles(2.0);
  ASSERT_EQ(cube.size(), 12u);
  const ReadResult binary = readBytes(binaryStl(cube));
  ASSERT_TRUE(binary.outcome.ok) << binary.outcome.message;
  EXPECT_TRUE(binary.outcome.message.empty());

  // The cube's corners in order of first appearance in the file.
  const std::vector<Point3> expected = {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {2, 2, 0},
                                        {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}};
  expectSamePoints(binary.mesh.points, expected);
  ASSERT_EQ(binary.mesh.faces.size(), 12u);
  EXPECT_EQ(binary.mesh.faces[0].a, 0u);
  EXPECT_EQ(binary.mesh.faces[0].b, 1u);
  EXPECT_EQ(binary.mesh.faces[0].c, 2u);
  for (std::size_t f = 0; f < cube.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const Point3& p = binary.mesh.points[binary.mesh.faces[f][k]];
      EXPECT_EQ(p.x, cube[f].corners[static_cast<std::size_t>(k)].x);
      EXPECT_EQ(p.z, cube[f].corners[static_cast<std::size_t>(k)].z);
    }
  }

  AsciiStlOptions crlf;
  crlf.lineEnd = "\r\n\r\n \t\r\n";  // every line end followed by blank lines
  const ReadResult ascii = readBytes("\r\n" + asciiStl(cube, crlf));
  ASSERT_TRUE(ascii.outcome.ok) << ascii.outcome.message;
  expectSamePoints(ascii.mesh.points, binary.mesh.points);
  expectSameFaces(ascii.mesh.faces, binary.mesh.faces);
}

TEST(StlReaderTest, FormatsAndMessages) {
  const std::vector<StlTriangle> cube = cubeTriangles();
  const std::string cubeBinary = binaryStl(cube);
  const std::string cubeAscii = asciiStl(cube);
  const std::string facet = testing::asciiFacet(cube[0]);
  const double inf = std::numeric_limits<double>::infinity();

  BinaryStlOptions solidHeader;
  solidHeader.header = "solid cube";
  BinaryStlOptions overLimit;
  overLimit.header = "no zero byte here";
  overLimit.headerPad = ' ';
  overLimit.count = 1000001;
  std::vector<StlTriangle> nonFinite = cube;
  nonFinite[5].corners[1].y = inf;
  // An ASCII file whose only facet collapses in the weld.
  const std::string collapsed =
      "solid c\nfacet normal 0 0 0\nouter loop\nvertex 1 1 1\nvertex 1 1 1\nvertex 2 2 2\n"
      "endloop\nendfacet\nendsolid c\n";

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // empty: the read succeeds with `points` and `faces`
    std::size_t points;
    std::size_t faces;
  };
  const Case cases[] = {
      {"binary count 0", binaryStl({}), "STL has no valid triangles", 0, 0},
      {"binary with a solid header", binaryStl(cube, solidHeader), "", 8, 12},
      {"binary header solid, only 84 bytes", binaryStl({}, solidHeader),
       "STL has no valid triangles", 0, 0},
      {"count above the limit, any length", binaryStl(cube, overLimit),
       "binary STL triangle limit exceeded", 0, 0},
      {"count above the limit, 84 bytes", binaryStl({}, overLimit),
       "binary STL triangle limit exceeded", 0, 0},
      {"length mismatch, zero byte in header", cubeBinary + "x", "malformed binary STL length", 0,
       0},
      {"length mismatch, short by one", cubeBinary.substr(0, cubeBinary.size() - 1),
       "malformed binary STL length", 0, 0},
      {"non-finite binary vertex", binaryStl(nonFinite), "non-finite binary STL vertex", 0, 0},
      {"under 84 bytes is ASCII", "hello", "ASCII STL must start with solid", 0, 0},
      {"under 84 bytes, header and trailer", "solid a\nendsolid a\n", "STL has no valid triangles",
       0, 0},
      {"long header and trailer", "solid " + std::string(100, 'n') + "\nendsolid\n",
       "STL has no valid triangles", 0, 0},
      {"text that is not STL", std::string(100, 'x'), "binary STL triangle limit exceeded", 0, 0},
      {"keyword solidx", "solidx\n" + cubeAscii.substr(cubeAscii.find('\n') + 1),
       "ASCII STL must start with solid", 0, 0},
      {"blank text", std::string(60, ' '), "ASCII STL must start with solid", 0, 0},
      {"long blank text", std::string(90, ' '), "binary STL triangle limit exceeded", 0, 0},
      {"CRLF", asciiStl(cube, {"p", "\r\n", ""}), "", 8, 12},
      {"tabs as indent", asciiStl(cube, {"p", "\n", "\t"}), "", 8, 12},
      {"text after endsolid on its line", "solid\n" + facet + "endsolid x y z\n", "", 3, 1},
      {"endsolid without newline", "solid\n" + facet + "endsolid", "", 3, 1},
      {"line after endsolid", "solid\n" + facet + "endsolid\nx\n", "malformed ASCII STL ending", 0,
       0},
      {"second solid after endsolid", cubeAscii + cubeAscii, "malformed ASCII STL ending", 0, 0},
      {"no endsolid", "solid\n" + facet, "malformed ASCII STL ending", 0, 0},
      {"facet start with several blanks",
       "solid\nfacet   normal \t 0  0   1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
       "endloop\nendfacet\nendsolid\n",
       "", 3, 1},
      {"facet normal nan", "solid\nfacet normal nan 0 0\n" + facet.substr(facet.find('\n') + 1),
       "malformed ASCII STL facet", 0, 0},
      {"facet keyword only", "solid\nfacet\nendsolid\n", "malformed ASCII STL facet", 0, 0},
      {"outer loop with two blanks", "solid\nfacet normal 0 0 1\nouter  loop\n",
       "malformed ASCII STL outer loop", 0, 0},
      {"missing outer loop", "solid\nfacet normal 0 0 1\n", "malformed ASCII STL outer loop", 0, 0},
      {"upper-case vertex", "solid\nfacet normal 0 0 1\nouter loop\nVERTEX 0 0 0\n",
       "malformed ASCII STL vertex", 0, 0},
      {"vertex with a fourth number",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0 0\n",
       "malformed ASCII STL vertex", 0, 0},
      {"two vertices",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
       "malformed ASCII STL vertex", 0, 0},
      {"four vertices",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
       "vertex 1 1 0\nendloop\nendfacet\nendsolid\n",
       "malformed ASCII STL facet ending", 0, 0},
      {"missing endfacet",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
       "endloop\nendsolid\n",
       "malformed ASCII STL facet ending", 0, 0},
      {"only facet collapses", collapsed, "STL has no valid triangles", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = readBytesAndFile(c.bytes, 1e-5);
    EXPECT_EQ(r.outcome.message, c.message);
    EXPECT_EQ(r.outcome.ok, std::string(c.message).empty());
    EXPECT_EQ(r.mesh.points.size(), c.points);
    EXPECT_EQ(r.mesh.faces.size(), c.faces);
  }
}

TEST(StlReaderTest, FilesAndEpsilonChecks) {
  const testing::TempDir dir;
  const std::filesystem::path cube = dir.path() / std::filesystem::u8path(u8"큐브 ☠.stl");
  testing::writeBytes(cube, binaryStl(cubeTriangles()));
  const std::filesystem::path empty = dir.path() / "empty.stl";
  testing::writeBytes(empty, "");
  const std::filesystem::path huge = dir.path() / "huge.stl";
  testing::writeBytes(huge, "");
  std::filesystem::resize_file(huge, kStlByteLimit + 1);  // sparse: nothing is read
#if !defined(_WIN32)
  // Neither is opened: a FIFO without a writer would block the open, a device never ends.
  const std::filesystem::path fifo = dir.path() / "fifo.stl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path link = dir.path() / "link.stl";
  std::filesystem::create_symlink(cube, link);
#endif

  struct Case {
    const char* name;
    std::filesystem::path path;
    double epsilon;
    const char* message;
  };
  const Case cases[] = {
    {"UTF-8 file name", cube, 1e-5, ""},
    {"missing file", dir.path() / "missing.stl", 1e-5, "failed to open STL"},
    {"directory", dir.path(), 1e-5, "failed to open STL"},
    {"empty file", empty, 1e-5, "empty STL"},
#if !defined(_WIN32)
    {"FIFO", fifo, 1e-5, "failed to open STL"},
    {"character device", "/dev/zero", 1e-5, "failed to open STL"},
    {"link to a file", link, 1e-5, ""},
#endif
    {"over the byte limit", huge, 1e-5, "STL byte limit exceeded"},
    {"negative epsilon", cube, -1.0, "invalid STL weld epsilon"},
    {"NaN epsilon", cube, std::nan(""), "invalid STL weld epsilon"},
    {"infinite epsilon", cube, std::numeric_limits<double>::infinity(), "invalid STL weld epsilon"},
    {"epsilon checked before the file", dir.path() / "missing.stl", -1.0,
     "invalid STL weld epsilon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stale contents must go even when the read fails.
    Mesh mesh{{{1, 2, 3}}, {{0, 0, 0}}};
    const StageOutcome r = readStl(c.path, c.epsilon, mesh.points, mesh.faces);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.ok, std::string(c.message).empty());
    EXPECT_EQ(mesh.faces.size(), r.ok ? 12u : 0u);
    EXPECT_EQ(mesh.points.size(), r.ok ? 8u : 0u);
  }
}

// Two triangles whose first corners are `offset` apart; the other corners are far from them.
std::string twoTriangles(const Point3& offset) {
  const Point3 a{1.0, 2.0, 3.0};
  const Point3 b{a.x + offset.x, a.y + offset.y, a.z + offset.z};
  return asciiStl({tri(a, {5, 0, 0}, {0, 5, 0}), tri(b, {-5, 0, 0}, {0, -5, 0})});
}

TEST(StlReaderTest, WeldDistances) {
  struct Case {
    const char* name;
    double epsilon;
    Point3 offset;
    std::size_t points;
  };
  const double e = 1e-5;
  const Case cases[] = {
      {"half epsilon on every axis", e, {0.5 * e, 0.5 * e, 0.5 * e}, 5},
      {"half epsilon below", e, {-0.5 * e, -0.5 * e, -0.5 * e}, 5},
      {"one and a half epsilon on one axis", e, {0, 1.5 * e, 0}, 6},
      {"epsilon 0 welds with 1e-6", 0.0, {0.5e-6, -0.5e-6, 0.5e-6}, 5},
      {"epsilon 0 keeps 1.5e-6 apart", 0.0, {1.5e-6, 0, 0}, 6},
      {"exact repeat", e, {0, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = readBytes(twoTriangles(c.offset), c.epsilon);
    ASSERT_TRUE(r.outcome.ok) << r.outcome.message;
    EXPECT_EQ(r.mesh.points.size(), c.points);
    ASSERT_EQ(r.mesh.faces.size(), 2u);
    EXPECT_EQ(r.mesh.points[0].x, 1.0) << "a welded vertex keeps its first corner";
  }
}

TEST(StlReaderTest, DroppedTriangleKeepsItsVertices) {
  const double e = 1e-5;
  const ReadResult r = readBytes(asciiStl(
      {tri({1, 1, 1}, {1 + 0.5 * e, 1, 1}, {4, 4, 4}), tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}));
  ASSERT_TRUE(r.outcome.ok) << r.outcome.message;
  ASSERT_EQ(r.mesh.points.size(), 5u);
  EXPECT_EQ(r.mesh.points[1].x, 4.0);
  ASSERT_EQ(r.mesh.faces.size(), 1u);
  EXPECT_EQ(r.mesh.faces[0].a, 2u);
}

TEST(StlReaderTest, WeldGridRange) {
  // With e = 1e-5 the cell index of 1e14 is beyond the signed 64-bit range, that of 1e13 is not;
  // with e = 1 the lowest index, -2^63, is in range and welds like any other.
  const double low = -9223372036854775808.0;
  struct Case {
    double x;
    double epsilon;
    const char* message;
  };
  const Case cases[] = {{1e14, 1e-5, "STL weld grid coordinate out of range"},
                        {-1e14, 1e-5, "STL weld grid coordinate out of range"},
                        {1e13, 1e-5, ""},
                        {-1e13, 1e-5, ""},
                        {low, 1.0, ""},
                        {-low, 1.0, "STL weld grid coordinate out of range"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const std::vector<StlTriangle> t = {tri({c.x, 0, 0}, {0, 0, 0}, {0, 10, 0}),
                                        tri({c.x, 0, 0}, {0, 10, 0}, {0, 0, 10})};
    const ReadResult r = readBytes(binaryStl(t), c.epsilon);
    EXPECT_EQ(r.outcome.message, c.message);
    EXPECT_EQ(r.mesh.points.size(), r.outcome.ok ? 4u : 0u);
  }
}

TEST(StlReaderTest, WeldTakesTheFirstVertexInSearchOrderNotTheNearest) {
  // With e = 1: A lies in cell x - 1 of the corner, B in the corner's own cell and nearer; A and B
  // are more than e apart, so both are vertices. The search meets A first.
  WeldTable table = makeWeldTable(1.0, 0);
  std::vector<Face> faces;
  const Point3 a{0.6, 0.5, 0.5};
  const Point3 b{1.65, 0.5, 0.5};
  const Point3 corner{1.5, 0.5, 0.5};
  ASSERT_TRUE(weldStlTriangle(a, {10, 10, 10}, {20, 10, 10}, table, faces).ok);
  ASSERT_TRUE(weldStlTriangle(b, {10, 20, 10}, {20, 20, 10}, table, faces).ok);
  ASSERT_EQ(table.points.size(), 6u);
  ASSERT_TRUE(weldStlTriangle(corner, {10, 30, 10}, {20, 30, 10}, table, faces).ok);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[2].a, 0u);
  EXPECT_EQ(table.points.size(), 8u);
}

TEST(StlReaderTest, ARepeatedCornerIsSearchedAgainUnlessItsVertexIsItself) {
  // With e = 1: corner P welds to V in its own cell, which is not P itself. The next triangle
  // brings W, in the cell before P's in search order, within e of P but not of V. When P comes
  // again it must meet W first; only a vertex equal to P would have stayed its answer. The
  // binary reader, which answers repeats of the last two records from its own plans, must agree.
  const Point3 v{0.875, 0.5, 0.5};
  const Point3 p{0.125, 0.5, 0.5};
  const Point3 w{-0.75, 0.5, 0.5};
  const std::vector<StlTriangle> triangles = {
      tri(v, {10, 10, 10}, {20, 10, 10}), tri(p, {10, 20, 10}, {20, 20, 10}),
      tri(w, {10, 30, 10}, {20, 30, 10}), tri(p, {10, 40, 10}, {20, 40, 10})};
  WeldTable table = makeWeldTable(1.0, 0);
  std::vector<Face> faces;
  for (const StlTriangle& t : triangles) {
    ASSERT_TRUE(weldStlTriangle(t.corners[0], t.corners[1], t.corners[2], table, faces).ok);
  }
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_EQ(faces[1].a, 0u);  // P took V
  EXPECT_EQ(faces[3].a, 5u);  // and then W
  const ReadResult read = readBytesAndFile(binaryStl(triangles), 1.0);
  ASSERT_TRUE(read.outcome.ok) << read.outcome.message;
  expectSamePoints(read.mesh.points, table.points);
  expectSameFaces(read.mesh.faces, faces);
}

TEST(StlReaderTest, DefaultConstructedTableWeldsAsAFreshOne) {
  // Enough corners to grow the table several times, half of them within epsilon of an earlier
  // one or equal to it.
  std::mt19937 random(102);
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
  std::uniform_real_distribution<double> nudge(-0.9e-6, 0.9e-6);
  WeldTable plain;
  WeldTable made = makeWeldTable(plain.epsilon, 0);
  std::vector<Face> plainFaces;
  std::vector<Face> madeFaces;
  std::vector<Point3> earlier;
  for (int t = 0; t < 2000; ++t) {
    Point3 corner[3];
    for (Point3& p : corner) {
      if (!earlier.empty() && random() % 2 == 0) {
        const Point3& q = earlier[random() % earlier.size()];
        p = random() % 2 == 0 ? q : Point3{q.x + nudge(random), q.y + nudge(random), q.z};
      } else {
        p = {coordinate(random), coordinate(random), coordinate(random)};
      }
      earlier.push_back(p);
    }
    ASSERT_TRUE(weldStlTriangle(corner[0], corner[1], corner[2], plain, plainFaces).ok);
    ASSERT_TRUE(weldStlTriangle(corner[0], corner[1], corner[2], made, madeFaces).ok);
  }
  ASSERT_LT(made.points.size(), earlier.size());  // some corners welded
  expectSamePoints(plain.points, made.points);
  expectSameFaces(plainFaces, madeFaces);
}

// The weld as the rules state it, with an ordered map of cells: the reference for the table.
struct ReferenceWeld {
  double e;
  std::vector<Point3> points;
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::size_t> cells;

  std::size_t weld(const Point3& p) {
    const auto kx = static_cast<std::int64_t>(std::floor(p.x / e));
    const auto ky = static_cast<std::int64_t>(std::floor(p.y / e));
    const auto kz = static_cast<std::int64_t>(std::floor(p.z / e));
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto it = cells.find({kx + dx, ky + dy, kz + dz});
          if (it == cells.end()) continue;
          const Point3& q = points[it->second];
          if (std::fabs(q.x - p.x) <= e && std::fabs(q.y - p.y) <= e && std::fabs(q.z - p.z) <= e) {
            return it->second;
          }
        }
      }
    }
    points.push_back(p);
    cells.emplace(std::make_tuple(kx, ky, kz), points.size() - 1);
    return points.size() - 1;
  }
};

TEST(StlReaderTest, WeldMatchesTheReferenceOnCrowdedCorners) {
  // Clusters of corners a few epsilon wide, scattered over a range that spans many blocks of
  // cells on both sides of zero, so that lone corners, crowded cells and block edges all occur;
  // the table starts small and grows on the way. Where `repeat` is set, half the corners are
  // exact copies of earlier corners, whether these became vertices that own their cell, vertices
  // whose cell was taken, or welded to another vertex: the recent-vertex cache must answer each
  // as the search would. With `repeatRecent` the copies come from the last two triangles, which
  // the binary reader answers from its own plans. Corners are floats, so the same triangles also
  // go through the binary reader, from memory and from a file.
  std::mt19937 random(12345);
  struct Case {
    double range;   // cluster centres in [-range, range]
    double spread;  // corners within [-spread, spread] of their centre
    bool repeat;
    bool repeatRecent;
  };
  for (const Case c :
       {Case{0.0, 0.5, false, false}, Case{0.0, 6.0, false, false}, Case{300.0, 2.0, false, false},
        Case{5000.0, 1.5, false, false}, Case{0.0, 1.5, true, false}, Case{0.0, 6.0, true, false},
        Case{300.0, 2.0, true, false}, Case{0.0, 1.5, true, true}, Case{300.0, 2.0, true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.range << " " << c.spread << " " << c.repeat << " " << c.repeatRecent);
    std::uniform_real_distribution<double> centre(-c.range, c.range);
    std::uniform_real_distribution<double> offset(-c.spread, c.spread);
    std::vector<Point3> centres(40);
    for (Point3& p : centres) p = {centre(random), centre(random), centre(random)};
    std::uniform_int_distribution<std::size_t> pick(0, centres.size() - 1);
    const double e = 1.0;
    WeldTable table = makeWeldTable(e, 0);
    ReferenceWeld reference{e, {}, {}};
    std::vector<Face> faces;
    std::vector<Face> expected;
    std::vector<Point3> emitted;
    std::vector<StlTriangle> triangles;
    const auto asFloat = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    for (int t = 0; t < 4000; ++t) {
      Point3 corner[3];
      std::size_t r[3];
      for (int k = 0; k < 3; ++k) {
        if (c.repeat && !emitted.empty() && random() % 2 == 0) {
          const std::size_t back =
              c.repeatRecent ? std::min<std::size_t>(emitted.size(), 6) : emitted.size();
          corner[k] = emitted[emitted.size() - 1 - random() % back];
        } else {
          const Point3& m = centres[pick(random)];
          corner[k] = {asFloat(m.x + offset(random)), asFloat(m.y + offset(random)),
                       asFloat(m.z + offset(random))};
        }
        emitted.push_back(corner[k]);
        r[k] = reference.weld(corner[k]);
      }
      if (r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) expected.push_back({r[0], r[1], r[2]});
      ASSERT_TRUE(weldStlTriangle(corner[0], corner[1], corner[2], table, faces).ok);
      triangles.push_back(tri(corner[0], corner[1], corner[2]));
    }
    expectSamePoints(table.points, reference.points);
    expectSameFaces(faces, expected);
    const ReadResult read = readBytesAndFile(binaryStl(triangles), e);
    if (expected.empty()) {  // every triangle collapsed
      EXPECT_EQ(read.outcome.message, "STL has no valid triangles");
      continue;
    }
    ASSERT_TRUE(read.outcome.ok) << read.outcome.message;
    expectSamePoints(read.mesh.points, reference.points);
    expectSameFaces(read.mesh.faces, expected);
  }
}

// A closed torus of u x v float vertices in file order row by row, the layout of the benchmark
// input; `jitter` moves the corners of every seventh vertex, as written in some of its faces, by
// up to that much, so that near copies weld by distance and not by equality.
std::vector<StlTriangle> torusTriangles(int u, int v, double jitter) {
  const double kPi = 3.14159265358979323846;
  struct Vec3f {
    float x, y, z;
  };
  std::vector<Vec3f> vertices;
  for (int i = 0; i < u; ++i) {
    for (int j = 0; j < v; ++j) {
      const double a = 2.0 * kPi * i / u, b = 2.0 * kPi * j / v;
      const double ring = 40.0 + 15.0 * std::cos(b);
      vertices.push_back({static_cast<float>(ring * std::cos(a)),
                          static_cast<float>(ring * std::sin(a)),
                          static_cast<float>(15.0 * std::sin(b))});
    }
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> shift(-jitter, jitter);
  auto at = [&](int i, int j) {
    const int index = (i % u) * v + (j % v);
    Vec3f f = vertices[static_cast<std::size_t>(index)];
    if (jitter > 0.0 && index % 7 == 0 && random() % 2 == 0) {
      f.x = static_cast<float>(f.x + shift(random));
      f.y = static_cast<float>(f.y + shift(random));
      f.z = static_cast<float>(f.z + shift(random));
    }
    return Point3{f.x, f.y, f.z};
  };
  std::vector<StlTriangle> triangles;
  for (int i = 0; i < u; ++i) {
    for (int j = 0; j < v; ++j) {
      const Point3 p00 = at(i, j), p10 = at(i + 1, j), p11 = at(i + 1, j + 1);
      triangles.push_back(tri(p00, p10, p11));
      const Point3 q00 = at(i, j), q11 = at(i + 1, j + 1), q01 = at(i, j + 1);
      triangles.push_back(tri(q00, q11, q01));
    }
  }
  return triangles;
}

TEST(StlReaderTest, BinaryReadMatchesTheReferenceOnTheBenchmarkTorus) {
  // The binary reader plans corners ahead of the weld; on the benchmark's torus, exact and with
  // near copies within and beyond epsilon, it must give the reference's points and faces, also
  // when it reads the file in blocks (10,000 records: three of them).
  struct Case {
    const char* name;
    double jitter;  // mm
  };
  const double e = 1e-5;
  for (const Case c : {Case{"exact", 0.0}, Case{"within epsilon", 0.6 * e},
                       Case{"around epsilon", 2.0 * e}, Case{"damaged", 1e-4}}) {
    SCOPED_TRACE(c.name);
    const std::vector<StlTriangle> triangles = torusTriangles(100, 50, c.jitter);
    ReferenceWeld reference{e, {}, {}};
    std::vector<Face> expected;
    for (const StlTriangle& t : triangles) {
      std::size_t r[3];
      for (int k = 0; k < 3; ++k) r[k] = reference.weld(t.corners[static_cast<std::size_t>(k)]);
      if (r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) expected.push_back({r[0], r[1], r[2]});
    }
    const ReadResult read = readBytesAndFile(binaryStl(triangles), e);
    ASSERT_TRUE(read.outcome.ok) << read.outcome.message;
    if (c.jitter == 0.0) {
      ASSERT_EQ(read.mesh.points.size(), 5000u);
    }
    expectSamePoints(read.mesh.points, reference.points);
    expectSameFaces(read.mesh.faces, expected);
  }
}

// What formatted stream extraction in the classic locale makes of a number line.
bool streamReads(const std::string& line, const std::string& first, const std::string& second,
                 double out[3]) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  std::string word;
  if (!(in >> word) || word != first) return false;
  if (!second.empty() && (!(in >> word) || word != second)) return false;
  if (!(in >> out[0] >> out[1] >> out[2])) return false;
  in >> std::ws;
  if (!in.eof()) return false;
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

TEST(StlReaderTest, NumberLinesReadAsClassicStreamExtraction) {
  const char* numbers[] = {
      "+1",
      "-0",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1e400",
      "1e-400",
      "-1e-400",
      "0x10",
      "inf",
      "nan",
      "1,5",
      "-",
      "+",
      ".",
      "+.5e-3",
      "1E5",
      "1e5.5",
      "1.2.3",
      "00012.50",
      "--1",
      "+-1",
      "e5",
      ".e5",
      "1ee5",
      "1e5e5",
      "1e-",
      "1e+07",
      "4e-320",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "2.4703282292062327e-324",
      "1d5",
      "１",
      "0.1f",
      "5-",
      "123456789012345678901234567890",
      "1e99999999999999999999",
      "1e-99999999999999999999",
  };
  std::vector<std::string> lines;
  for (const char* n : numbers) {
    lines.push_back(std::string("vertex ") + n + " 0 0");
    lines.push_back(std::string("vertex 0 0 ") + n);
  }
  const char* whole[] = {
      "vertex 1-2 3",    "vertex 1 2",     "vertex 1 2 3 4", "vertex\t1\t2\t3",    "vertex1 2 3",
      "vertex 1 2 3x",   "vertex 1.5.5 2", "vertex",         "vertex  1   2    3", "vertex 1e5-2 3",
      "vertex -.5+.5 1", "vertex 1 2 3\v", "vertex\f1 2 3",
  };
  for (const char* w : whole) lines.push_back(w);

  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    double expected[3] = {0, 0, 0};
    double got[3] = {0, 0, 0};
    const bool streamOk = streamReads(line, "vertex", "", expected);
    const bool readerOk = parseStlNumberLine(line, "vertex", {}, got[0], got[1], got[2]);
    ASSERT_EQ(readerOk, streamOk);
    if (!streamOk) continue;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::signbit(got[i]), std::signbit(expected[i]));
      EXPECT_EQ(got[i], expected[i]);
    }
  }

  const char* facets[] = {"facet normal 0 0 1",   "facet  normal\t0 0 1", "facet normal1 0 0",
                          "facetnormal 0 0 1",    "facet normal 0 0",     "facet 0 0 1",
                          "facet normal 0 0 inf", "normal facet 0 0 1"};
  for (const char* line : facets) {
    SCOPED_TRACE(line);
    double expected[3];
    double got[3];
    EXPECT_EQ(parseStlNumberLine(line, "facet", "normal", got[0], got[1], got[2]),
              streamReads(line, "facet", "normal", expected));
  }
}

TEST(StlReaderTest, KeywordsAndLines) {
  EXPECT_TRUE(matchStlKeyword("solid", "solid"));
  EXPECT_TRUE(matchStlKeyword("solid\tname", "solid"));
  EXPECT_FALSE(matchStlKeyword("solidname", "solid"));
  EXPECT_FALSE(matchStlKeyword("soli", "solid"));
  EXPECT_FALSE(matchStlKeyword("SOLID", "solid"));

  const std::string text = " \r\n\tfirst line \r\n\n\v\f\nsecond\nlast";
  StlText in{text.data(), text.size(), 0};
  std::string_view line;
  ASSERT_TRUE(readStlLine(in, line));
  EXPECT_EQ(line, "first line");
  ASSERT_TRUE(readStlLine(in, line));
  EXPECT_EQ(line, "second");
  ASSERT_TRUE(readStlLine(in, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(readStlLine(in, line));
}

TEST(StlReaderTest, EveryPrefixGivesAMessage) {
  BinaryStlOptions solidHeader;
  solidHeader.header = "solid\nfacet normal 0 0 1\nouter loop\n";
  const std::vector<StlTriangle> cube = cubeTriangles();
  const std::string inputs[] = {binaryStl(cube), binaryStl(cube, solidHeader),
                                asciiStl(cube, {"c", "\r\n", " "})};
  for (const std::string& full : inputs) {
    const ReadResult whole = readBytes(full);
    ASSERT_TRUE(whole.outcome.ok) << whole.outcome.message;
    for (std::size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(n);
      const ReadResult r = readBytes(full.substr(0, n));
      if (r.outcome.ok) {
        // Only an ASCII prefix that already holds the trailer keyword reads in full.
        EXPECT_NE(full.substr(0, n).find("endsolid"), std::string::npos);
        EXPECT_EQ(r.mesh.faces.size(), whole.mesh.faces.size());
      } else {
        EXPECT_FALSE(r.outcome.message.empty());
        EXPECT_TRUE(r.mesh.points.empty());
        EXPECT_TRUE(r.mesh.faces.empty());
      }
    }
  }
}

// The shared corpus of real files, when it is present beside the repository.
std::filesystem::path corpusDir() {
  for (std::filesystem::path p = VELTIS_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    const std::filesystem::path candidate = p / "shared" / "corpus";
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    if (p == p.parent_path()) break;
  }
  return {};
}

TEST(StlReaderTest, CorpusFiles) {
  const std::filesystem::path dir = corpusDir();
  if (dir.empty()) GTEST_SKIP() << "shared STL corpus not found beside the source tree";
  struct Case {
    const char* file;
    const char* message;
    std::size_t faces;
  };
  const Case cases[] = {
      {"admesh_hourglass_fill-holes-bad.stl", "", 2145},
      {"cura_ctrlV_3D_test.stl", "", 6746},
      {"openscad_cubes-touching.stl", "", 24},
      {"openscad_issue1580-zero-area-triangle.stl", "", 14},
      {u8"openscad_☠-3D.stl", "", 12},
      {"prusa_PSU-cover-MK3.stl", "", 4552},
      {"prusa_x-end-motor.stl", "", 8202},
      {"prusa_y-belt-idler.stl", "", 2464},
      {"slic3r_20mmbox_empty.stl", "STL has no valid triangles", 0},
      {"stlmodels_broken_quad.ascii.stl", "malformed ASCII STL facet ending", 0},
      {"stlmodels_broken_wrongHeader.bin.stl", "", 12},
      {"stlmodels_gearwheel.bin.stl", "", 2444},
      {"trimesh_1002_tray_bottom.stl", "", 4520},
      {"trimesh_multibody.stl", "malformed ASCII STL ending", 0},
      {"trimesh_soup.stl", "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Mesh mesh;
    const StageOutcome r =
        readStl(dir / std::filesystem::u8path(c.file), 1e-5, mesh.points, mesh.faces);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(mesh.faces.size(), c.faces);
    for (const Face& f : mesh.faces) {
      ASSERT_LT(f.a, mesh.points.size());
      ASSERT_LT(f.b, mesh.points.size());
      ASSERT_LT(f.c, mesh.points.size());
    }
  }
}

}  // namespace
}  // namespace veltis
