/*
 * Runs the undercut grid validator and the two artifact writers, one for points and one for faces,
 * on small hand-built grids and compares the error texts, JSON and binary buffers with literal
 * values. Helpers fill a VolumeGrid by setting cells and then deriving its volume, and build
 * requests that point into a temporary directory. The tests publish there and read the files back.
 * The error tables start from a good input, change it just before the call and expect one message,
 * so a case with two faults also fixes the order of the checks. A last test feeds a grid made by
 * adoptVolumeGrid through both writers.
 */
#include "artifacts/undercut_artifacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"
#include "volumegrid/test/grid_fixtures.h"
#include "volumegrid/volume_grid_adoption.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

// Turns a throw into a comparable string. An empty result means that f returned normally, which is
// why the tables use "" for cases that must pass. An exception not derived from std::exception is
// not caught here and fails the test by itself.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string readAll(const fs::path& p) { return testing::readFileBytes(p); }

// Reinterprets the file as float32 in the host's byte order. The division drops a trailing partial
// value, so tests that care about the exact length check fs::file_size or the element count as
// well.
std::vector<float> readFloats(const fs::path& p) {
  const std::string bytes = readAll(p);
  std::vector<float> values(bytes.size() / 4);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Works as readFloats does, for index buffers; uint32 values are compared exactly, with no float
// rounding in between.
std::vector<std::uint32_t> readUints(const fs::path& p) {
  const std::string bytes = readAll(p);
  std::vector<std::uint32_t> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Sorted because directory_iterator gives no defined order. The tests use the list to show which
// files a publication leaves behind, and that a refused one adds none.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

// Marks one cell and keeps the count and the bounds in step with the bits. gridDim must be set
// before the first call, and undercutVol is not touched, so callers finish with matchVolume or set
// the volume themselves.
void setCell(VolumeGrid& grid, int x, int y, int z) {
  const std::uint64_t cells = static_cast<std::uint64_t>(grid.gridDim[0]) *
                              static_cast<std::uint64_t>(grid.gridDim[1]) *
                              static_cast<std::uint64_t>(grid.gridDim[2]);
  // One bit per cell, rounded up to whole 64-bit words: 120 cells need (120 + 63) / 64 = 2 words.
  // A grid on which setCell was never called keeps an empty vector, which is the form the
  // validator accepts for a count of zero.
  if (grid.undercutBits.empty()) grid.undercutBits.assign((cells + 63) / 64, 0);
  const std::uint64_t cell = cellIndex(grid.gridDim, x, y, z);
  // A cell set twice would raise the count without adding a bit. The fatal assertion returns from
  // this helper before anything changes, although the calling test goes on.
  ASSERT_FALSE(testCellBit(grid.undercutBits, cell));
  grid.undercutBits[cell / 64] |= std::uint64_t{1} << (cell % 64);
  ++grid.undercutCellCount;
  const int c[3] = {x, y, z};
  for (std::size_t a = 0; a < 3; ++a) {
    // A negative minimum means that no cell has been recorded yet, so the first cell replaces it;
    // a plain min would keep the -1 for good. The maximum needs no such case, because -1 is below
    // every cell coordinate.
    grid.undercutMin[a] = grid.undercutMin[a] < 0 ? c[a] : std::min(grid.undercutMin[a], c[a]);
    grid.undercutMax[a] = std::max(grid.undercutMax[a], c[a]);
  }
}

// An axis without a positive edge of its own falls back to gridSize. The comparison is also false
// for NaN, so NaN, zero and negative edges take the same path.
double edgeOf(const VolumeGrid& grid, std::size_t a) {
  return grid.gridCellSize[a] > 0 ? grid.gridCellSize[a] : grid.gridSize;
}

// The volume that validateUndercutGrid expects of the grid's count.
void matchVolume(VolumeGrid& grid) {
  // Edges are in millimetres and the volume in cubic centimetres, hence the 1000. The two
  // face-frame cells of smallGrid give 2 * 0.5 * 0.25 * 1 / 1000 = 0.00025. It must be called
  // again whenever the count or an edge changes.
  grid.undercutVol =
      grid.undercutCellCount * edgeOf(grid, 0) * edgeOf(grid, 1) * edgeOf(grid, 2) / 1000.0;
}

// Two cells of a 2 x 2 x 2 grid, (1, 0, 0) and (0, 1, 1): at the grid points (1.5, 2, 3) and
// (1, 2.25, 4) with the face-frame edges, at (1.5, 2, 3) and (1, 2.5, 3.5) with the directional
// grid's 0.5 on every axis. The display transform turns x into y and y into -x, then translates.
VolumeGrid smallGrid(bool faceFrame) {
  VolumeGrid grid;
  // In the face-frame grid gridSize differs from all three cell edges. The document reports
  // gridSize as "size" while the points step by the edges, so mixing up the two changes the
  // expected output.
  grid.gridSize = faceFrame ? 0.1 : 0.5;
  grid.gridDim = {2, 2, 2};
  grid.gridOrigin = {1, 2, 3};
  if (faceFrame) grid.gridCellSize = {0.5, 0.25, 1};
  // Row-major 3 x 4 matrix with the translation in the fourth column. Grid point (1.5, 2, 3)
  // becomes (-2 + 10.1, 1.5 + 20, 3 + 30) = (8.1, 21.5, 33), the first point of the golden
  // documents.
  grid.gridToDisplayTransform = {0, -1, 0, 10.1, 1, 0, 0, 20, 0, 0, 1, 30};
  grid.faceFrameGrid = faceFrame;
  setCell(grid, 1, 0, 0);
  setCell(grid, 0, 1, 1);
  matchVolume(grid);
  return grid;
}

// Builds a request whose buffers are pairs: a path where the bytes are written and a ref which the
// document quotes. A pair left empty asks for no such buffer; without the positions pair the
// points go inline into the JSON.
PointCloudArtifactRequest pointRequest(const fs::path& dir, bool positions, bool volume) {
  PointCloudArtifactRequest r;
  r.path = (dir / "undercut.json").u8string();
  r.meshRef = "files/analysisMesh.json";
  if (positions) {
    r.positions = {(dir / "undercut.positions.f32.bin").u8string(),
                   "files/undercut.positions.f32.bin"};
  }
  if (volume) {
    r.volumePositions = {(dir / "undercut.volumePositions.f32.bin").u8string(),
                         "files/undercut.volumePositions.f32.bin"};
    r.volumeIndices = {(dir / "undercut.volumeIndices.u32.bin").u8string(),
                       "files/undercut.volumeIndices.u32.bin"};
  }
  return r;
}

// Without the geometry pair the vertices are written inline, as with the positions in
// pointRequest.
OverlayArtifactRequest surfaceRequest(const fs::path& dir, bool buffered) {
  OverlayArtifactRequest r;
  r.path = (dir / "undercutSurface.json").u8string();
  r.meshRef = "files/analysisMesh.json";
  if (buffered) {
    r.geometry = {(dir / "undercutSurface.vertices.f32.bin").u8string(),
                  "files/undercutSurface.vertices.f32.bin"};
  }
  return r;
}

// Maps face i to face i, for tests where display and test mesh list their faces in the same order.
// The two identities differ from each other, and publishSurface passes them on from the map
// itself, so they agree with what the writer is given.
FaceOrdinalMap identityMap(const Mesh& mesh) {
  FaceOrdinalMap map;
  map.displayIdentity = {1, 1};
  map.metricIdentity = {1, 2};
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    map.ordinals.push_back(static_cast<std::int64_t>(i));
  }
  return map;
}

// Argument order matters: faces are selected on the test mesh in grid coordinates, while the
// exported vertices come from the display mesh. Both are plain Mesh values, so the compiler would
// not notice a swap.
void publishSurface(const Mesh& display, const Mesh& test, const FaceOrdinalMap& map,
                    const VolumeGrid& grid, const OverlayArtifactRequest& request) {
  publishUndercutSurfaceArtifact(display, test, map.displayIdentity, map.metricIdentity, map, grid,
                                 request);
}

// A small triangle with its first corner at p.
void appendTriangle(Mesh& mesh, const Point3& p, double size = 0.01) {
  // Read before the points are added, so it is the index of the new first corner. Corners are not
  // shared between triangles, which lets the tests compute the vertices of a face without looking
  // at its neighbours.
  const std::uint64_t base = mesh.points.size();
  mesh.points.push_back(p);
  mesh.points.push_back({p.x + size, p.y, p.z});
  mesh.points.push_back({p.x, p.y + size, p.z});
  mesh.faces.push_back({base, base + 1, base + 2});
}

// Each row changes a grid that is valid as built and names the message expected first. The rows
// follow the validator's sequence: geometry, dimensions, volume, word count, number of set bits,
// bounds.
TEST(UndercutGridValidation, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(VolumeGrid&)> change;
    const char* message;  // empty: passes
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"valid", [](VolumeGrid&) {}, ""},
      {"a NaN cell edge reads as gridSize",
       [&](VolumeGrid& g) {
         // The y edge falls from 2 to gridSize 0.5, so the expected volume falls from 0.002 to
         // 0.0005 and has to be derived again. The negative z edge in the next row needs no such
         // step: that axis was already using gridSize, its edge being 0.
         g.gridCellSize[1] = nan;
         matchVolume(g);
       },
       ""},
      {"a negative cell edge reads as gridSize", [](VolumeGrid& g) { g.gridCellSize[2] = -1; }, ""},
      {"gridSize 0", [](VolumeGrid& g) { g.gridSize = 0; }, "undercut grid geometry is invalid"},
      {"gridSize NaN", [&](VolumeGrid& g) { g.gridSize = nan; },
       "undercut grid geometry is invalid"},
      {"origin infinite", [&](VolumeGrid& g) { g.gridOrigin[2] = -inf; },
       "undercut grid geometry is invalid"},
      {"transform NaN", [&](VolumeGrid& g) { g.gridToDisplayTransform[11] = nan; },
       "undercut grid geometry is invalid"},
      {"positive cell edge infinite", [&](VolumeGrid& g) { g.gridCellSize[0] = inf; },
       "undercut grid geometry is invalid"},
      {"geometry before dimensions",
       [](VolumeGrid& g) {
         // Both the geometry and a dimension are bad here, so the message tells which check runs
         // first.
         g.gridSize = -1;
         g.gridDim[0] = 0;
       },
       "undercut grid geometry is invalid"},
      {"dimension 0", [](VolumeGrid& g) { g.gridDim[1] = 0; },
       "undercut grid dimensions are invalid"},
      {"dimension negative", [](VolumeGrid& g) { g.gridDim[2] = -4; },
       "undercut grid dimensions are invalid"},
      {"cell count overflows",
       [](VolumeGrid& g) {
         // Two of these factors still fit in 64 bits (about 4.6e18), but the third takes the
         // product to about 9.9e27. The check therefore has to guard the multiplication itself,
         // not just look at its result.
         g.gridDim = {2147483647, 2147483647, 2147483647};
       },
       "undercut grid dimensions are invalid"},
      {"volume NaN", [&](VolumeGrid& g) { g.undercutVol = nan; },
       "undercut coordinate evidence is malformed"},
      {"volume negative", [](VolumeGrid& g) { g.undercutVol = -1e-9; },
       "undercut coordinate evidence is malformed"},
      {"volume off by 1e-6 relative", [](VolumeGrid& g) { g.undercutVol *= 1.000001; },
       "undercut coordinate evidence does not match its scalar volume"},
      {"volume within 1e-10 relative", [](VolumeGrid& g) { g.undercutVol *= 1.0000000001; }, ""},
      {"one word too many", [](VolumeGrid& g) { g.undercutBits.push_back(0); },
       "undercut occupancy evidence is unavailable"},
      {"words without a count",
       [](VolumeGrid& g) {
         // Two words are the right number for 120 cells and everything else agrees with an empty
         // grid. It is refused because a count of zero must come with no words at all.
         g.undercutBits.assign(2, 0);
         g.undercutCellCount = 0;
         g.undercutVol = 0;
         g.undercutMin = g.undercutMax = {-1, -1, -1};
       },
       "undercut occupancy evidence is unavailable"},
      {"count above the bits",
       [](VolumeGrid& g) {
         // The volume is made to fit the false count of 3; otherwise the volume check would answer
         // first and the comparison with the two set bits would not be reached.
         g.undercutCellCount = 3;
         matchVolume(g);
       },
       "undercut occupancy count is inconsistent"},
      {"max -1 with a min", [](VolumeGrid& g) { g.undercutMax[1] = -1; },
       "undercut occupancy bounds are inconsistent"},
      {"min -1 with a count", [](VolumeGrid& g) { g.undercutMin[0] = -1; },
       "undercut occupancy bounds are inconsistent"},
      {"min above max", [](VolumeGrid& g) { g.undercutMax[2] = 2; },
       "undercut occupancy bounds are inconsistent"},
      {"max at the dimension", [](VolumeGrid& g) { g.undercutMax[0] = 4; },
       "undercut occupancy bounds are inconsistent"},
      {"bounds are not compared with the bits",
       [](VolumeGrid& g) {
         // The set cells span (1, 2, 3) to (3, 4, 5), so this minimum is wider than the truth yet
         // passes. Bounds are held to be ordered and inside the grid, and not to be tight; readers
         // of the bounds may rely on no more than that.
         g.undercutMin = {0, 0, 0};
         g.undercutMax = {3, 4, 5};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeGrid grid;
    grid.gridSize = 0.5;
    grid.gridDim = {4, 5, 6};  // 120 cells, 2 words
    // The z edge of 0 makes that axis use gridSize, so the valid row already covers the fallback.
    // The volume is 2 * 1 * 2 * 0.5 / 1000 = 0.002.
    grid.gridCellSize = {1, 2, 0};
    setCell(grid, 1, 2, 3);
    setCell(grid, 3, 4, 5);
    matchVolume(grid);
    // Runs after the volume has been matched. A row that alters the count or an edge must match it
    // again itself, unless the mismatch is what it tests.
    c.change(grid);
    EXPECT_EQ(messageOf([&] { validateUndercutGrid(grid); }), c.message);
  }
}

TEST(UndercutGridValidation, OccupancyRows) {
  // No words, no count and the default volume: a grid without undercut cells is valid and not an
  // error.
  VolumeGrid empty;
  empty.gridSize = 1;
  empty.gridDim = {3, 3, 3};
  EXPECT_EQ(messageOf([&] { validateUndercutGrid(empty); }), "");

  // 1000 cells of 1 mm and 1.0 cm3; one cell more does not match the volume.
  VolumeGrid full;
  full.gridSize = 1;
  full.gridDim = {10, 10, 10};
  for (int z = 0; z < 10; ++z)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) setCell(full, x, y, z);
  full.undercutVol = 1.0;
  // 1000 cells fill 15 words and 40 bits of a sixteenth.
  ASSERT_EQ(full.undercutBits.size(), 16u);
  EXPECT_EQ(messageOf([&] { validateUndercutGrid(full); }), "");
  // Only the count changes, so 1.001 is derived against a stored 1.0. The bits also disagree with
  // 1001, which shows that the volume is compared before the bits are counted.
  full.undercutCellCount = 1001;
  EXPECT_EQ(messageOf([&] { validateUndercutGrid(full); }),
            "undercut coordinate evidence does not match its scalar volume");

  // 100 cells in 2 words: bits 36 and up of the second word lie past the last cell.
  for (const int bit : {36, 63}) {
    SCOPED_TRACE(bit);
    VolumeGrid grid;
    grid.gridSize = 1;
    grid.gridDim = {10, 10, 1};
    setCell(grid, 9, 9, 0);  // cell 99: bit 35 of word 1
    // Count and volume are raised along with the stray bit, so the totals agree and only its
    // position is wrong. Without this check a reader walking the words would produce cell 100 or
    // 127 of a grid that ends at cell 99.
    grid.undercutBits[1] |= std::uint64_t{1} << bit;
    ++grid.undercutCellCount;
    matchVolume(grid);
    EXPECT_EQ(messageOf([&] { validateUndercutGrid(grid); }),
              "undercut occupancy extends beyond the grid");
  }
}

// Fixes the documents byte for byte, including key order and number format. The schema version
// follows the payload: 2 for inline points, 3 with a positions buffer, 4 when a volume mesh is
// added. All four publications share one directory, so each must replace the undercut.json of the
// one before.
TEST(UndercutArtifact, GoldenDocuments) {
  testing::TempDir dir;
  // The size is 0.1 printed with 17 significant digits, the format in force from the start of a
  // document until an inline list changes it.
  const std::string head =
      "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":0.10000000000000001,";
  const std::string faceFrame =
      "\"artifactType\":\"undercut\",\"payloadKind\":\"pointCloud\","
      "\"source\":\"volume_grid_face_frame_v1\",\"sourceCoordinateSpace\":\"volume_grid\","
      "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"files/analysisMesh.json\"";
  const std::string positionsBuffer =
      ",\"buffers\":{\"positions\":{\"ref\":\"files/undercut.positions.f32.bin\","
      "\"componentType\":\"float32\",\"count\":6}}";
  // With the points in a buffer no list has been written before the summary, so it keeps 17 digits
  // and 8.1 appears as 8.0999999999999996. The bounds enclose the sample points, not whole cells:
  // x spans 7.85 to 8.1, a size of 0.25.
  const std::string summary17 =
      ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,"
      "\"focusTargets\":[{\"key\":\"undercut:0\",\"source\":\"undercut:positions\",\"bounds\":{"
      "\"center\":{\"x\":7.9749999999999996,\"y\":21.25,\"z\":33.5},"
      "\"min\":{\"x\":7.8499999999999996,\"y\":21,\"z\":33},"
      "\"max\":{\"x\":8.0999999999999996,\"y\":21.5,\"z\":34},"
      "\"size\":{\"x\":0.25,\"y\":0.5,\"z\":1},\"maxSize\":1,\"pointCount\":2}}]}}";
  const VolumeGrid grid = smallGrid(true);

  // Inline: the list sets 9 digits, which the display summary keeps.
  publishUndercutArtifact(grid, pointRequest(dir.path(), false, false));
  // List elements are float32 values, so 8.1 shows as 8.10000038 at nine digits. The summary
  // prints 8.1 at the same nine digits because its bounds are held as doubles and not taken from
  // the narrowed points.
  EXPECT_EQ(readAll(dir.path() / "undercut.json"),
            head + "\"schemaVersion\":2," + faceFrame +
                ",\"positions\":[8.10000038,21.5,33,7.8499999,21,34],\"pointCount\":2"
                ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,"
                "\"focusTargets\":[{\"key\":\"undercut:0\",\"source\":\"undercut:positions\","
                "\"bounds\":{\"center\":{\"x\":7.975,\"y\":21.25,\"z\":33.5},"
                "\"min\":{\"x\":7.85,\"y\":21,\"z\":33},\"max\":{\"x\":8.1,\"y\":21.5,\"z\":34},"
                "\"size\":{\"x\":0.25,\"y\":0.5,\"z\":1},\"maxSize\":1,\"pointCount\":2}}]}}");
  // With no buffer pairs in the request the document is the only output, and no staging file is
  // left over.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"undercut.json"});

  publishUndercutArtifact(grid, pointRequest(dir.path(), true, false));
  EXPECT_EQ(readAll(dir.path() / "undercut.json"), head + "\"schemaVersion\":3," + faceFrame +
                                                       positionsBuffer + ",\"pointCount\":2" +
                                                       summary17);
  // Points follow cell order: (1, 0, 0) is cell 1 and (0, 1, 1) is cell 6. The second lies at (1,
  // 2.25, 4) in the grid and becomes (-2.25 + 10.1, 1 + 20, 4 + 30).
  EXPECT_EQ(readFloats(dir.path() / "undercut.positions.f32.bin"),
            (std::vector<float>{8.1f, 21.5f, 33.0f, 7.85f, 21.0f, 34.0f}));

  VolumeGrid withMesh = grid;
  // These vertices are already in display coordinates. They reach the buffer without the
  // transform, narrowed to float32 only, as the unchanged values read back below show.
  withMesh.volumeMeshPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1, 0, 1};
  withMesh.volumeMeshIndices = {0, 1, 2, 0, 2, 3};
  publishUndercutArtifact(withMesh, pointRequest(dir.path(), true, true));
  // Twelve values make 4 vertices. The summary is the same as without the mesh, since its bounds
  // and point count come from the occupied cells.
  EXPECT_EQ(readAll(dir.path() / "undercut.json"),
            head + "\"schemaVersion\":4," + faceFrame + positionsBuffer +
                ",\"pointCount\":2,\"volumeMesh\":{\"payloadKind\":\"triangleMesh\","
                "\"coordinateSpace\":\"viewer_mesh\",\"vertexCount\":4,\"indexCount\":6,"
                "\"buffers\":{\"positions\":{\"ref\":\"files/undercut.volumePositions.f32.bin\","
                "\"componentType\":\"float32\",\"count\":12},\"indices\":{\"ref\":"
                "\"files/undercut.volumeIndices.u32.bin\",\"componentType\":\"uint32\","
                "\"count\":6}}}" +
                summary17);
  EXPECT_EQ(readFloats(dir.path() / "undercut.volumePositions.f32.bin"),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1f, 0, 1}));
  EXPECT_EQ(readUints(dir.path() / "undercut.volumeIndices.u32.bin"),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));

  // The directional grid: gridSize on every axis and the grid_volume texts.
  publishUndercutArtifact(smallGrid(false), pointRequest(dir.path(), true, false));
  // With 0.5 on each axis the second cell moves to (1, 2.5, 3.5), which gives (7.6, 21, 33.5) and
  // a summary box of 0.5 on each side.
  EXPECT_EQ(readAll(dir.path() / "undercut.json"),
            "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":0.5,"
            "\"schemaVersion\":3,\"artifactType\":\"undercut\",\"payloadKind\":\"pointCloud\","
            "\"source\":\"grid_volume\",\"sourceCoordinateSpace\":\"grid_volume\","
            "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"files/analysisMesh.json\"" +
                positionsBuffer +
                ",\"pointCount\":2,\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,"
                "\"defectCount\":1,\"focusTargets\":[{\"key\":\"undercut:0\",\"source\":"
                "\"undercut:positions\",\"bounds\":{\"center\":{\"x\":7.8499999999999996,"
                "\"y\":21.25,\"z\":33.25},\"min\":{\"x\":7.5999999999999996,\"y\":21,\"z\":33},"
                "\"max\":{\"x\":8.0999999999999996,\"y\":21.5,\"z\":33.5},\"size\":{\"x\":0.5,"
                "\"y\":0.5,\"z\":0.5},\"maxSize\":0.5,\"pointCount\":2}}]}}");
}

// An undercut-free part still gets complete artifacts: the document says that nothing can be
// displayed and why, and the buffer file exists with zero bytes so that its ref resolves.
TEST(UndercutArtifact, EmptyOccupancy) {
  testing::TempDir dir;
  VolumeGrid grid;
  grid.gridSize = 2;
  grid.gridDim = {3, 3, 3};
  publishUndercutArtifact(grid, pointRequest(dir.path(), true, false));
  EXPECT_EQ(readAll(dir.path() / "undercut.json"),
            "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":2,"
            "\"schemaVersion\":3,\"artifactType\":\"undercut\",\"payloadKind\":\"pointCloud\","
            "\"source\":\"grid_volume\",\"sourceCoordinateSpace\":\"grid_volume\","
            "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"files/analysisMesh.json\","
            "\"buffers\":{\"positions\":{\"ref\":\"files/undercut.positions.f32.bin\","
            "\"componentType\":\"float32\",\"count\":0}},\"pointCount\":0,\"displaySummary\":{"
            "\"schemaVersion\":1,\"displayable\":false,\"defectCount\":0,"
            "\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]}}");
  EXPECT_EQ(fs::file_size(dir.path() / "undercut.positions.f32.bin"), 0u);

  Mesh mesh;
  appendTriangle(mesh, {0, 0, 0});
  // The triangle starts at a corner of the grid, but there is no occupied cell to be near, so the
  // face count is zero and the vertex buffer is empty too.
  publishSurface(mesh, mesh, identityMap(mesh), grid, surfaceRequest(dir.path(), true));
  const std::string surface = readAll(dir.path() / "undercutSurface.json");
  EXPECT_NE(surface.find("\"totalFaceCount\":0,\"exportedFaceCount\":0,\"truncated\":false"),
            std::string::npos);
  EXPECT_NE(surface.find("\"displayable\":false,\"defectCount\":0"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir.path() / "undercutSurface.vertices.f32.bin"), 0u);
}

// A 4 x 5 x 6 grid under a rotation about a skew axis and a translation, through both writers;
// the expected points are formed here from the grid's own definition.
TEST(UndercutArtifact, RotatedGridThroughBothWriters) {
  // The rotation mixes all three axes with unequal weights and signs, so a swapped axis, a
  // transposed matrix or a wrong edge changes the points.
  const double s = std::sqrt(0.5);
  const double h = 0.5;
  // Rotation by 90 degrees about (1, 1, 0) / sqrt(2), then a translation.
  const std::array<double, 12> transform = {h, h, s, -3.25, h, h, -s, 7.5, -s, s, 0, 12.0};
  for (const bool faceFrame : {true, false}) {
    SCOPED_TRACE(faceFrame ? "face-frame grid" : "directional grid");
    testing::TempDir dir;
    VolumeGrid grid;
    grid.gridSize = 0.75;
    grid.gridDim = {4, 5, 6};
    grid.gridOrigin = {-1.25, 0.5, 2.0};
    if (faceFrame) grid.gridCellSize = {0.5, 1.5, 0.25};
    grid.gridToDisplayTransform = transform;
    grid.faceFrameGrid = faceFrame;
    const int cells[][3] = {{0, 0, 0}, {3, 0, 0}, {1, 2, 3}, {2, 4, 1}, {3, 4, 5}};
    // Cell order: x fastest, then y, then z.
    const int order[] = {0, 1, 3, 2, 4};
    for (const auto& c : cells) setCell(grid, c[0], c[1], c[2]);
    matchVolume(grid);

    // Stated as literals and not taken from edgeOf, so the expectation does not depend on the
    // helper that also fed the volume.
    const double ex = faceFrame ? 0.5 : 0.75;
    const double ey = faceFrame ? 1.5 : 0.75;
    const double ez = faceFrame ? 0.25 : 0.75;
    std::vector<float> expected;
    Point3 lo = {1e9, 1e9, 1e9};
    Point3 hi = {-1e9, -1e9, -1e9};
    for (const int i : order) {
      const double g[3] = {-1.25 + cells[i][0] * ex, 0.5 + cells[i][1] * ey,
                           2.0 + cells[i][2] * ez};
      double d[3];
      for (std::size_t r = 0; r < 3; ++r) {
        // Computed in double and narrowed once at the end. The comparison with the file is exact,
        // so narrowing an intermediate result in the writer could show up as a failure.
        d[r] = transform[4 * r] * g[0] + transform[4 * r + 1] * g[1] + transform[4 * r + 2] * g[2] +
               transform[4 * r + 3];
        expected.push_back(static_cast<float>(d[r]));
      }
      lo = {std::min(lo.x, d[0]), std::min(lo.y, d[1]), std::min(lo.z, d[2])};
      hi = {std::max(hi.x, d[0]), std::max(hi.y, d[1]), std::max(hi.z, d[2])};
    }
    publishUndercutArtifact(grid, pointRequest(dir.path(), true, false));
    EXPECT_EQ(readFloats(dir.path() / "undercut.positions.f32.bin"), expected);
    const std::string doc = readAll(dir.path() / "undercut.json");
    EXPECT_NE(doc.find(faceFrame ? "\"source\":\"volume_grid_face_frame_v1\","
                                   "\"sourceCoordinateSpace\":\"volume_grid\""
                                 : "\"source\":\"grid_volume\",\"sourceCoordinateSpace\":"
                                   "\"grid_volume\""),
              std::string::npos);
    EXPECT_NE(doc.find("\"count\":15}},\"pointCount\":5,"), std::string::npos);

    // The surface: one face at each occupied cell's grid point (test mesh, grid coordinates)
    // is selected, a face two cells away from every occupied cell is not. The display mesh is
    // the test mesh moved by (100, 0, 0) and the map reverses the faces.
    Mesh test;
    // The triangles measure 0.01 while the smallest cell edge is 0.25, so each one stays close to
    // the grid point where it starts.
    for (const auto& c : cells) {
      appendTriangle(test, {-1.25 + c[0] * ex, 0.5 + c[1] * ey, 2.0 + c[2] * ez});
    }
    appendTriangle(test, {-1.25 + 0 * ex, 0.5 + 3 * ey, 2.0 + 5 * ez});  // 2+ cells from all
    Mesh display = test;
    // The shift puts the display mesh far outside the grid. Selecting on display points would find
    // nothing, and exporting test points would be off by 100 in x, so each mesh must be used for
    // its own purpose.
    for (Point3& p : display.points) p.x += 100.0;
    std::reverse(display.faces.begin(), display.faces.end());
    // With six faces the reversed map sends display face f to test face 5 - f. Display face 0 is
    // then the test face that touches no occupied cell.
    FaceOrdinalMap map = identityMap(display);
    std::reverse(map.ordinals.begin(), map.ordinals.end());
    publishSurface(display, test, map, grid, surfaceRequest(dir.path(), true));
    const std::string surface = readAll(dir.path() / "undercutSurface.json");
    // For the directional grid the surface names "analysis_mesh" as its source where the point
    // document says "grid_volume"; the face-frame name is the same in both.
    EXPECT_NE(surface.find(faceFrame ? "\"source\":\"volume_grid_face_frame_v1\","
                                       "\"sourceCoordinateSpace\":\"analysis_mesh\""
                                     : "\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":"
                                       "\"analysis_mesh\""),
              std::string::npos);
    EXPECT_NE(surface.find("\"totalFaceCount\":5,\"exportedFaceCount\":5,\"truncated\":false"),
              std::string::npos);
    // Display faces in display order: the reversed list without the unselected (now first) one.
    std::vector<float> corners;
    // Five faces of three corners give 45 values. They keep the display mesh's face order, which
    // is the reverse of the order in which the cells were set.
    for (std::size_t f = 1; f < display.faces.size(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const Point3& p = display.points[display.faces[f][k]];
        corners.insert(corners.end(),
                       {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
      }
    }
    EXPECT_EQ(readFloats(dir.path() / "undercutSurface.vertices.f32.bin"), corners);
  }
}

// Each row must fail with its message and leave the directory empty, so the checks, including the
// float32 conversion, have to finish before the first file appears.
TEST(UndercutArtifact, RequestAndVolumeMeshErrors) {
  struct Case {
    const char* name;
    // These flags choose which buffer pairs the request carries, so a row can ask for one half of
    // the volume mesh without the other.
    bool positions;
    bool volumePositions;
    bool volumeIndices;
    // May be null when the flags alone cause the error; the loop tests it before the call.
    std::function<void(VolumeGrid&, PointCloudArtifactRequest&)> change;
    const char* message;
  };
  // The first row asks for volume positions without indices as well as breaking the grid, so its
  // message shows that the grid is validated before the request.
  const Case cases[] = {
      {"grid checks first", true, true, false,
       [](VolumeGrid& g, PointCloudArtifactRequest&) { g.gridSize = 0; },
       "undercut grid geometry is invalid"},
      {"positions pair", true, false, false,
       [](VolumeGrid&, PointCloudArtifactRequest& r) { r.positions.ref.clear(); },
       "undercut positions binary path/ref pair is invalid"},
      {"volume positions pair", true, true, true,
       [](VolumeGrid&, PointCloudArtifactRequest& r) { r.volumePositions.path.clear(); },
       "undercut volume positions binary path/ref pair is invalid"},
      {"volume indices pair", true, true, true,
       [](VolumeGrid&, PointCloudArtifactRequest& r) { r.volumeIndices.ref.clear(); },
       "undercut volume indices binary path/ref pair is invalid"},
      {"meshRef", true, false, false,
       [](VolumeGrid&, PointCloudArtifactRequest& r) { r.meshRef.clear(); },
       "undercut point artifact path and meshRef are required"},
      {"volume positions alone", true, true, false, nullptr,
       "undercut volume mesh buffers must be paired"},
      {"volume indices alone", true, false, true, nullptr,
       "undercut volume mesh buffers must be paired"},
      {"no volume mesh", true, true, true,
       [](VolumeGrid& g, PointCloudArtifactRequest&) {
         // The request stays complete and the grid has no mesh to fill it. Asking for a volume
         // mesh that does not exist is an error and not an empty buffer.
         g.volumeMeshPositions.clear();
         g.volumeMeshIndices.clear();
       },
       "undercut volume mesh is unavailable"},
      {"indices not triangles", true, true, true,
       [](VolumeGrid& g, PointCloudArtifactRequest&) { g.volumeMeshIndices.pop_back(); },
       "undercut volume mesh is unavailable"},
      {"index at the vertex count", true, true, true,
       [](VolumeGrid& g, PointCloudArtifactRequest&) { g.volumeMeshIndices[4] = 3; },
       "undercut volume mesh index is out of range"},
      {"display point beyond float32", true, false, false,
       [](VolumeGrid& g, PointCloudArtifactRequest&) { g.gridToDisplayTransform[3] = 1e39; },
       "artifact float32 value is non-finite or overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    VolumeGrid grid = smallGrid(true);
    grid.volumeMeshPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Two triangles over vertices 0 to 2. Replacing entry 4 with 3 gives the smallest index that
    // is out of range, and removing the last entry leaves five, which is not a multiple of three.
    grid.volumeMeshIndices = {0, 1, 2, 0, 2, 1};
    PointCloudArtifactRequest request = pointRequest(dir.path(), c.positions, true);
    if (!c.volumePositions) request.volumePositions = {};
    if (!c.volumeIndices) request.volumeIndices = {};
    if (c.change) c.change(grid, request);
    EXPECT_EQ(messageOf([&] { publishUndercutArtifact(grid, request); }), c.message);
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
}

TEST(UndercutArtifact, OversizedBuffersAreRefusedBeforeAnyFile) {
  // 2,796,203 cells need 8,388,609 position values: one more than a 32 MiB buffer holds.
  VolumeGrid grid;
  grid.gridSize = 1;
  grid.gridDim = {2796203, 1, 1};
  grid.undercutBits.assign((2796203 + 63) / 64, ~std::uint64_t{0});
  // The count leaves a remainder of 43 modulo 64, so the last word keeps its low 43 bits. Bits
  // past the grid would make validation fail first. The mask works because the remainder is not
  // zero; for a multiple of 64 it would clear the whole word.
  grid.undercutBits.back() = (std::uint64_t{1} << (2796203 % 64)) - 1;
  grid.undercutCellCount = 2796203;
  grid.undercutMin = {0, 0, 0};
  grid.undercutMax = {2796202, 0, 0};
  matchVolume(grid);
  testing::TempDir dir;
  // A stale staging file shows that publication never started.
  testing::writeFileBytes(dir.path() / "undercut.json.tmp", "stale");
  // The size limit holds for inline positions too, and with the same exception type, so leaving
  // out the buffer is no way around it.
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "positions buffer" : "inline positions");
    EXPECT_THROW(publishUndercutArtifact(grid, pointRequest(dir.path(), buffered, false)),
                 ArtifactTooLargeError);
  }
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"undercut.json.tmp"});

  // A volume mesh over the limit is refused the same way; the point buffer alone fits.
  VolumeGrid meshGrid = smallGrid(true);
  // The value count is divisible by three and the indices are in range, so the mesh passes the
  // structural checks and only its size is refused. 8388609 values of 4 bytes are 4 bytes more
  // than 32 MiB.
  meshGrid.volumeMeshPositions.assign(8388609, 0.0);
  meshGrid.volumeMeshIndices = {0, 1, 2};
  EXPECT_THROW(publishUndercutArtifact(meshGrid, pointRequest(dir.path(), true, true)),
               ArtifactTooLargeError);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"undercut.json.tmp"});
}

// A face counts as undercut when the cell of a corner, an edge midpoint or the centroid is an
// occupied cell or next to one. Before that lookup, a face outside the occupied bounds widened by
// 1.5 cells is dropped. The first rows isolate the sample points, the later ones the filter.
TEST(UndercutSurfaceArtifact, SelectionTests) {
  // One occupied cell (10, 10, 10) of a 1 mm grid at the origin.
  VolumeGrid grid;
  grid.gridSize = 1;
  grid.gridDim = {20, 20, 20};
  grid.faceFrameGrid = true;
  setCell(grid, 10, 10, 10);
  matchVolume(grid);
  struct Case {
    const char* name;
    Point3 p0, p1, p2;
    bool lieBounds;  // the occupied bounds claim cell (5, 5, 5) only
    bool selected;
  };
  const Case cases[] = {
      // Corners (7, 7), (13, 7), (10, 16) and midpoints (10, 7), (11.5, 11.5), (8.5, 11.5) are all
      // two or more cells from (10, 10); the centroid is (10, 10).
      {"centroid only", {7, 7, 10}, {13, 7, 10}, {10, 16, 10}, false, true},
      {"a midpoint only", {7, 10, 10}, {13, 10, 10}, {10, 16, 10}, false, true},
      {"nothing near", {14, 14, 10}, {16, 14, 10}, {14, 16, 10}, false, false},
      // The same faces with bounds that lie: a face beyond 1.5 cells of (5, 5, 5) is skipped
      // without looking at its cells, one within them is looked up (and finds nothing).
      {"filtered without a lookup", {7, 7, 10}, {13, 7, 10}, {10, 16, 10}, true, false},
      {"beyond the widened bounds", {10, 10, 10}, {10.5, 10, 10}, {10, 10.5, 10}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    VolumeGrid g = grid;
    // The bits still mark (10, 10, 10), but the widened box now ends at 5 + 1.5 = 6.5, while the
    // two faces start at 7 and at 10. Even the face with a corner right on the occupied cell is
    // dropped, so bounds that are too small lose faces.
    if (c.lieBounds) g.undercutMin = g.undercutMax = {5, 5, 5};
    Mesh mesh;
    mesh.points = {c.p0, c.p1, c.p2};
    mesh.faces = {{0, 1, 2}};
    publishSurface(mesh, mesh, identityMap(mesh), g, surfaceRequest(dir.path(), true));
    const std::string doc = readAll(dir.path() / "undercutSurface.json");
    // The comma closes the number, so a count of 10 or more could not match the text for 1.
    EXPECT_NE(doc.find(c.selected ? "\"totalFaceCount\":1," : "\"totalFaceCount\":0,"),
              std::string::npos);
  }

  // The interval filter's edge: 1.5 cells plus the tolerance beyond the occupied bounds. With
  // lying bounds at cell 12 in x, a face whose largest x is 12 - 1.5 passes the filter and its
  // corner at x = 10.5 rounds to cell 11 next to the occupied cell; a hair less is filtered.
  for (const double x : {10.5, 10.5 - 1e-6}) {
    SCOPED_TRACE(x);
    testing::TempDir dir;
    VolumeGrid g = grid;
    g.undercutMin = {12, 10, 10};
    g.undercutMax = {12, 10, 10};
    Mesh mesh;
    // The first corner has the largest x, the value the filter compares with 12 - 1.5 = 10.5. The
    // other two lie 0.1 lower, so they do not decide the filter. Lowering x by 1e-6 is enough to
    // fail, which places the tolerance below that.
    mesh.points = {{x, 10, 10}, {x - 0.1, 10, 10}, {x - 0.1, 10.1, 10}};
    mesh.faces = {{0, 1, 2}};
    publishSurface(mesh, mesh, identityMap(mesh), g, surfaceRequest(dir.path(), true));
    EXPECT_NE(readAll(dir.path() / "undercutSurface.json")
                  .find(x == 10.5 ? "\"totalFaceCount\":1," : "\"totalFaceCount\":0,"),
              std::string::npos);
  }
}

// Fixes the surface documents in full, buffered (schema 3) and inline (schema 2), then the number
// format, then the order of the checks.
TEST(UndercutSurfaceArtifact, GoldenDocumentsAndOrder) {
  VolumeGrid grid;
  grid.gridSize = 1;
  grid.gridDim = {4, 4, 4};
  setCell(grid, 1, 1, 1);
  matchVolume(grid);
  Mesh test;
  appendTriangle(test, {1, 1, 1}, 0.5);
  Mesh display;
  // These points differ from those of the test mesh, so the vertices and bounds in the document
  // can only come from the display mesh. The y range 2 to 2.5 gives the centre 2.25, and the flat
  // z range gives a size of 0.
  display.points = {{0.1, 2, 3}, {1, 2, 3}, {0, 2.5, 3}};
  display.faces = {{0, 1, 2}};
  testing::TempDir dir;
  const std::string head =
      "{\"type\":\"undercutSurface\",\"name\":\"undercutSurface\",\"schemaVersion\":";
  const std::string middle =
      ",\"artifactType\":\"undercutSurface\",\"payloadKind\":\"faceSet\",\"source\":"
      "\"analysis_mesh\",\"sourceCoordinateSpace\":\"analysis_mesh\",\"coordinateSpace\":"
      "\"viewer_mesh\",\"totalFaceCount\":1,\"exportedFaceCount\":1,\"truncated\":false,"
      "\"meshRef\":\"files/analysisMesh.json\"";
  // Only the x texts vary between uses. The other bounds are fixed because y and z of the display
  // points stay the same.
  const auto summary = [](const char* center, const char* min) {
    return std::string(
               ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,"
               "\"focusTargets\":[{\"key\":\"undercutSurface:0\",\"source\":"
               "\"undercutSurface:vertices\",\"tone\":\"warning\",\"bounds\":{\"center\":"
               "{\"x\":") +
           center + ",\"y\":2.25,\"z\":3},\"min\":{\"x\":" + min +
           ",\"y\":2,\"z\":3},\"max\":{\"x\":1,\"y\":2.5,\"z\":3},\"size\":{\"x\":1,\"y\":0.5,"
           "\"z\":0},\"maxSize\":1,\"pointCount\":3}}]}}";
  };
  publishSurface(display, test, identityMap(display), grid, surfaceRequest(dir.path(), true));
  EXPECT_EQ(readAll(dir.path() / "undercutSurface.json"),
            head + "3" + middle +
                ",\"buffers\":{\"vertices\":{\"ref\":\"files/undercutSurface.vertices.f32.bin\","
                "\"componentType\":\"float32\",\"count\":9}},\"vertexCount\":3" +
                summary("0.5", "0"));
  EXPECT_EQ(readFloats(dir.path() / "undercutSurface.vertices.f32.bin"),
            (std::vector<float>{0.1f, 2, 3, 1, 2, 3, 0, 2.5f, 3}));

  // A separate directory keeps the inline document apart from the vertex buffer written above.
  testing::TempDir inlineDir;
  publishSurface(display, test, identityMap(display), grid,
                 surfaceRequest(inlineDir.path(), false));
  EXPECT_EQ(
      readAll(inlineDir.path() / "undercutSurface.json"),
      head + "2" + middle + ",\"vertices\":[0.100000001,2,3,1,2,3,0,2.5,3]" + summary("0.5", "0"));
  // The 17 digits hold until a list element is written: (0.1 + 1) / 2 needs them.
  display.points[2].x = 0.1;
  // The corner formerly at x = 0 is now at 0.1, so the minimum is 0.1 and the centre 0.55. Both
  // need 17 digits to show their double values, and the buffered form writes no list ahead of them
  // that would shorten the format.
  publishSurface(display, test, identityMap(display), grid, surfaceRequest(dir.path(), true));
  const std::string digits = readAll(dir.path() / "undercutSurface.json");
  EXPECT_NE(digits.find("\"center\":{\"x\":0.55000000000000004,"), std::string::npos);
  EXPECT_NE(digits.find("\"min\":{\"x\":0.10000000000000001,"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void(Mesh&, VolumeGrid&, OverlayArtifactRequest&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"ordinal map first",
       [](Mesh& m, VolumeGrid& g, OverlayArtifactRequest&) {
         // Adds a face to the display mesh alone: two display faces against one ordinal. The grid
         // is broken too, so the message shows that the map is checked before the grid.
         appendTriangle(m, {0, 0, 0});
         g.gridSize = 0;
       },
       "artifact face ordinal count does not match display and metric meshes"},
      {"grid second",
       [](Mesh&, VolumeGrid& g, OverlayArtifactRequest& r) {
         // The grid and the vertices pair are both wrong here, which places grid validation ahead
         // of the request checks.
         g.gridSize = 0;
         r.geometry.ref.clear();
       },
       "undercut grid geometry is invalid"},
      {"vertices pair",
       [](Mesh&, VolumeGrid&, OverlayArtifactRequest& r) { r.geometry.ref.clear(); },
       "undercut surface vertices binary path/ref pair is invalid"},
      {"path", [](Mesh&, VolumeGrid&, OverlayArtifactRequest& r) { r.path.clear(); },
       "undercut surface artifact path and meshRef are required"},
      {"exported vertex beyond float32",
       [](Mesh& m, VolumeGrid&, OverlayArtifactRequest&) { m.points[1].y = -1e39; },
       "artifact float32 value is non-finite or overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir errorDir;
    Mesh d = display;
    VolumeGrid g = grid;
    OverlayArtifactRequest r = surfaceRequest(errorDir.path(), true);
    c.change(d, g, r);
    // The map is built from the unchanged test mesh. Building it from d would add an ordinal for
    // the extra face and change what the first row tests.
    EXPECT_EQ(messageOf([&] { publishSurface(d, test, identityMap(test), g, r); }), c.message);
    EXPECT_TRUE(filesIn(errorDir.path()).empty());
  }
}

// The export is cut at 50000 faces, but the totals and the bounds cover every selected face. A
// viewer can therefore frame the whole undercut region even when the vertex buffer is truncated.
TEST(UndercutSurfaceArtifact, ExportStopsAtFiftyThousandFaces) {
  VolumeGrid grid;
  grid.gridSize = 1;
  grid.gridDim = {4, 4, 4};
  setCell(grid, 1, 1, 1);
  matchVolume(grid);
  Mesh mesh;
  // The faces coincide exactly and still count one by one: nothing merges duplicates. They are all
  // near cell (1, 1, 1), so each of them is selected.
  for (int i = 0; i < 50000; ++i) appendTriangle(mesh, {1, 1, 1});
  appendTriangle(mesh, {1.25, 0.75, 1.5});  // the last selected face widens the bounds
  testing::TempDir dir;
  publishSurface(mesh, mesh, identityMap(mesh), grid, surfaceRequest(dir.path(), true));
  const std::string doc = readAll(dir.path() / "undercutSurface.json");
  EXPECT_NE(doc.find("\"totalFaceCount\":50001,\"exportedFaceCount\":50000,\"truncated\":true"),
            std::string::npos);
  // 50000 faces of 3 vertices and 3 coordinates make 450000 values, or 1800000 bytes in the
  // buffer.
  EXPECT_NE(doc.find("\"count\":450000}},\"vertexCount\":150000"), std::string::npos);
  EXPECT_NE(doc.find("\"defectCount\":50001"), std::string::npos);
  // The minimum y of 0.75 and the maxima 1.26 and 1.5 come from the face that is not exported,
  // while 1.01 comes from the exported ones.
  EXPECT_NE(doc.find("\"min\":{\"x\":1,\"y\":0.75,\"z\":1},\"max\":{\"x\":1.26,\"y\":1.01,"
                     "\"z\":1.5}"),
            std::string::npos);
  // Counts the corners behind the bounds, 50001 * 3, and so exceeds the vertexCount of the
  // truncated buffer.
  EXPECT_NE(doc.find("\"pointCount\":150003"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir.path() / "undercutSurface.vertices.f32.bin"), 1800000u);
}

// The adopted grid of a 10 mm cube with a 4 mm cavity, 1 mm cells: the cavity's 4 x 4 x 4 cells
// less the layer next to its walls leave cells 4 and 5 on every axis.
TEST(UndercutArtifact, AdoptedGridEndToEnd) {
  FrameMesh mesh;
  const double lo[3] = {0, 0, 0};
  const double hi[3] = {10, 10, 10};
  const double cavityLo[3] = {3, 3, 3};
  const double cavityHi[3] = {7, 7, 7};
  testing::appendBox(mesh, lo, hi);
  testing::appendBox(mesh, cavityLo, cavityHi, true);
  VolumeGridOptions options;
  options.cellSize = 1.0;
  options.toolUnreachableCells = true;
  options.undercutSurface = true;
  VolumeGridAdoption adoption;
  StageOutcome outcome;
  // Turns (x, y) into (-y, x) with no translation, so a display coordinate shows at once which
  // grid axis it came from.
  const FrameTransform transform = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  outcome =
      adoptVolumeGrid(outcome, mesh, testing::boundsOf(mesh), transform, true, options, adoption);
  // Fatal, because the grid built next would have nothing valid to work on; the stage's own
  // message is printed with the failure.
  ASSERT_TRUE(outcome.ok) << outcome.message;
  const VolumeGrid grid = makeVolumeGrid(adoption.grid);
  // Cells 4 and 5 on three axes: 2 * 2 * 2.
  ASSERT_EQ(grid.undercutCellCount, 8u);
  ASSERT_TRUE(grid.hasVolumeMesh());

  testing::TempDir dir;
  publishUndercutArtifact(grid, pointRequest(dir.path(), true, true));
  // The volume mesh has 8 vertices and 36 indices, the 12 triangles of a closed box around those
  // cells. The summary's x range is negative because display x is minus the grid's y: 4.5001 to
  // 5.5001 becomes -5.5001 to -4.5001.
  EXPECT_EQ(readAll(dir.path() / "undercut.json"),
            "{\"type\":\"positionBuffer\",\"name\":\"undercutPosition\",\"size\":1,"
            "\"schemaVersion\":4,\"artifactType\":\"undercut\",\"payloadKind\":\"pointCloud\","
            "\"source\":\"volume_grid_face_frame_v1\",\"sourceCoordinateSpace\":\"volume_grid\","
            "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\"files/analysisMesh.json\","
            "\"buffers\":{\"positions\":{\"ref\":\"files/undercut.positions.f32.bin\","
            "\"componentType\":\"float32\",\"count\":24}},\"pointCount\":8,\"volumeMesh\":{"
            "\"payloadKind\":\"triangleMesh\",\"coordinateSpace\":\"viewer_mesh\","
            "\"vertexCount\":8,\"indexCount\":36,\"buffers\":{\"positions\":{\"ref\":"
            "\"files/undercut.volumePositions.f32.bin\",\"componentType\":\"float32\","
            "\"count\":24},\"indices\":{\"ref\":\"files/undercut.volumeIndices.u32.bin\","
            "\"componentType\":\"uint32\",\"count\":36}}},\"displaySummary\":{"
            "\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,\"focusTargets\":[{"
            "\"key\":\"undercut:0\",\"source\":\"undercut:positions\",\"bounds\":{"
            "\"center\":{\"x\":-5.0000999999999998,\"y\":5.0000999999999998,"
            "\"z\":5.0000999999999998},\"min\":{\"x\":-5.5000999999999998,"
            "\"y\":4.5000999999999998,\"z\":4.5000999999999998},\"max\":{"
            "\"x\":-4.5000999999999998,\"y\":5.5000999999999998,\"z\":5.5000999999999998},"
            "\"size\":{\"x\":1,\"y\":1,\"z\":1},\"maxSize\":1,\"pointCount\":8}}]}}");
  // Cell (4, 4, 4) first: its sample point (4.5001, 4.5001, 4.5001) turned by (x, y) -> (-y, x).
  const std::vector<float> positions = readFloats(dir.path() / "undercut.positions.f32.bin");
  // Fatal so that the index accesses below stay inside the vector if the file is short.
  ASSERT_EQ(positions.size(), 24u);
  EXPECT_EQ(positions[0], -4.5001f);
  EXPECT_EQ(positions[1], 4.5001f);
  // The second point is cell (5, 4, 4), since x runs fastest. One step along the grid's x axis
  // shows up in display y, from 4.5001 to 5.5001, while display x stays the same.
  EXPECT_EQ(positions[3], -4.5001f);
  EXPECT_EQ(positions[4], 5.5001f);
  const Mesh gridMesh = copyGridMesh(mesh);
  Mesh display = gridMesh;
  // The display mesh is the same mesh taken through the grid's own transform, so points and
  // surface end up in one coordinate space. gridMesh keeps the untransformed coordinates that the
  // selection needs.
  for (Point3& p : display.points) p = grid.gridToMesh(p);
  // The six faces are two triangles on each of three walls, giving 18 vertices and 54 values.
  // Together these walls still span the whole cavity, so the bounds run from 3 to 7 on each grid
  // axis. The defect count here is the number of faces, whereas the point document reports 1 for
  // its eight points.
  publishSurface(display, gridMesh, identityMap(display), grid, surfaceRequest(dir.path(), true));
  // Only the cavity walls at 7 lie next to the undercut cells as the sample lattice rounds: the
  // walls at 3 fall into cell 2, whose block ends at cell 3.
  EXPECT_EQ(readAll(dir.path() / "undercutSurface.json"),
            "{\"type\":\"undercutSurface\",\"name\":\"undercutSurface\",\"schemaVersion\":3,"
            "\"artifactType\":\"undercutSurface\",\"payloadKind\":\"faceSet\",\"source\":"
            "\"volume_grid_face_frame_v1\",\"sourceCoordinateSpace\":\"analysis_mesh\","
            "\"coordinateSpace\":\"viewer_mesh\",\"totalFaceCount\":6,\"exportedFaceCount\":6,"
            "\"truncated\":false,\"meshRef\":\"files/analysisMesh.json\",\"buffers\":{"
            "\"vertices\":{\"ref\":\"files/undercutSurface.vertices.f32.bin\",\"componentType\":"
            "\"float32\",\"count\":54}},\"vertexCount\":18,\"displaySummary\":{"
            "\"schemaVersion\":1,\"displayable\":true,\"defectCount\":6,\"focusTargets\":[{"
            "\"key\":\"undercutSurface:0\",\"source\":\"undercutSurface:vertices\",\"tone\":"
            "\"warning\",\"bounds\":{\"center\":{\"x\":-5,\"y\":5,\"z\":5},\"min\":{\"x\":-7,"
            "\"y\":3,\"z\":3},\"max\":{\"x\":-3,\"y\":7,\"z\":7},\"size\":{\"x\":4,\"y\":4,"
            "\"z\":4},\"maxSize\":4,\"pointCount\":18}}]}}");
}

}  // namespace
}  // namespace veltis
