/*
 * Checks the publisher that turns the unreachable cells of a voxel grid into a point cloud: a JSON
 * document, a float32 buffer of cell centres in display space and, on request, a surface mesh in
 * two more buffers. The tests start from a small grid with an identity transform, fill its
 * boundary cells or build its class surface, and publish into a temporary directory. The return
 * value tells whether a volume mesh was written. Documents are compared as text, buffers as
 * numbers or sizes, and the refusal tests list the directory to show that a failed call leaves no
 * output.
 */
#include "artifacts/tool_unreachable_artifact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"
#include "volumegrid/class_surface.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

// Gives the text of the exception, or an empty string if nothing was thrown, so a missing refusal
// shows up as a text mismatch. Exceptions not derived from std::exception pass through.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string readAll(const fs::path& p) { return testing::readFileBytes(p); }

// Copies the bytes straight into floats, so the file must be in the byte order of the host. The
// division drops an incomplete last value, which is why the tests also compare sizes or whole
// vectors.
std::vector<float> readFloats(const fs::path& p) {
  const std::string bytes = readAll(p);
  std::vector<float> values(bytes.size() / 4);
  // An empty buffer is a valid result, and data() of an empty vector may be null, which memcpy
  // must not be given.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().u8string());
  // Directory iteration has no defined order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Identity transform, origin (0, 0, 0), cells of 2 mm.
VolumeGridResult unitGrid() {
  VolumeGridResult grid;
  grid.gridSize = 2;
  grid.cellSize = {2, 2, 2};
  grid.gridDim = {4, 3, 2};
  return grid;
}

// Returns a reference, so tests edit the grid in place. The list is flat: i, j, k of one cell
// after another.
std::vector<std::int32_t>& cellsOf(VolumeGridResult& grid) {
  return grid.classSurfaces[kToolUnreachableClass].boundaryCells;
}

PointCloudArtifactRequest request(const fs::path& dir, bool volume) {
  PointCloudArtifactRequest r;
  r.path = (dir / "toolUnreachable.json").u8string();
  r.meshRef = "files/analysisMesh.json";
  r.positions = {(dir / "toolUnreachable.positions.f32.bin").u8string(),
                 "files/toolUnreachable.positions.f32.bin"};
  // Without this the two volume specs stay empty and the publisher writes the point cloud alone.
  if (volume) {
    r.volumePositions = {(dir / "toolUnreachable.volumePositions.f32.bin").u8string(),
                         "files/toolUnreachable.volumePositions.f32.bin"};
    r.volumeIndices = {(dir / "toolUnreachable.volumeIndices.u32.bin").u8string(),
                       "files/toolUnreachable.volumeIndices.u32.bin"};
  }
  return r;
}

// The size of 2 is the gridSize of unitGrid. A test that changes gridSize cannot use this head.
const std::string kHead =
    "{\"type\":\"positionBuffer\",\"name\":\"toolUnreachablePosition\",\"size\":2,";
// Ends just before the number of float values, which is three times the point count.
const std::string kMiddle =
    ",\"artifactType\":\"toolUnreachable\",\"payloadKind\":\"pointCloud\",\"source\":"
    "\"grid_volume\",\"sourceCoordinateSpace\":\"grid_volume\",\"coordinateSpace\":"
    "\"viewer_mesh\",\"meshRef\":\"files/analysisMesh.json\",\"buffers\":{\"positions\":{\"ref\":"
    "\"files/toolUnreachable.positions.f32.bin\",\"componentType\":\"float32\",\"count\":";

TEST(ToolUnreachableArtifact, CellCentresInDisplaySpace) {
  testing::TempDir dir;
  VolumeGridResult grid = unitGrid();
  // Two cells, (0, 0, 0) and (3, 0, 1). With cells of 2 mm a centre lies at (index + 0.5) * 2,
  // which gives (1, 1, 1) and (7, 1, 3).
  cellsOf(grid) = {0, 0, 0, 3, 0, 1};
  EXPECT_FALSE(publishToolUnreachableArtifact(grid, request(dir.path(), false)));
  EXPECT_EQ(readFloats(dir.path() / "toolUnreachable.positions.f32.bin"),
            (std::vector<float>{1, 1, 1, 7, 1, 3}));
  // The bounds enclose the centres and not the cells: x runs from 1 to 7, so its size is 6 and its
  // centre 4, while y has size 0 because both points lie at y = 1.
  EXPECT_EQ(readAll(dir.path() / "toolUnreachable.json"),
            kHead + "\"schemaVersion\":3" + kMiddle +
                "6}},\"pointCount\":2,\"displaySummary\":{\"schemaVersion\":1,\"displayable\":"
                "true,\"defectCount\":1,\"focusTargets\":[{\"key\":\"toolUnreachable:0\","
                "\"source\":\"toolUnreachable:positions\",\"bounds\":{\"center\":{\"x\":4,\"y\":1,"
                "\"z\":2},\"min\":{\"x\":1,\"y\":1,\"z\":1},\"max\":{\"x\":7,\"y\":1,\"z\":3},"
                "\"size\":{\"x\":6,\"y\":0,\"z\":2},\"maxSize\":6,\"pointCount\":2}}]}}");

  // Centres are measured from the low corner (not the sample origin), then transformed: here a
  // turn of (x, y) -> (-y, x) and a translation; 6 digits throughout.
  grid.origin = {0.5, -1, 10};
  // Far from the origin, so that using it by mistake would move the result by a wide margin.
  grid.sampleOrigin = {99, 99, 99};
  // Differs from cellSize, which is still 2: gridSize is reported in the document but does not
  // scale the positions.
  grid.gridSize = 0.123456789;
  // Three rows of four, with the translation at the end of each row.
  grid.analysisToDisplayTransform = {0, -1, 0, 100, 1, 0, 0, 0.25, 0, 0, 1, -3};
  // The centre is 0.5 + 3.5 * 2 = 7.5, -1 + 2.5 * 2 = 4 and 10 + 1.5 * 2 = 13. The transform makes
  // that x = -4 + 100 = 96, y = 7.5 + 0.25 = 7.75 and z = 13 - 3 = 10.
  cellsOf(grid) = {3, 2, 1};
  EXPECT_FALSE(publishToolUnreachableArtifact(grid, request(dir.path(), false)));
  EXPECT_EQ(readFloats(dir.path() / "toolUnreachable.positions.f32.bin"),
            (std::vector<float>{96, 7.75f, 10}));
  const std::string doc = readAll(dir.path() / "toolUnreachable.json");
  // A search result of 0 means that the document starts with this text.
  EXPECT_EQ(doc.rfind("{\"type\":\"positionBuffer\",\"name\":\"toolUnreachablePosition\","
                      "\"size\":0.123457,",
                      0),
            0u);
  EXPECT_NE(doc.find("\"center\":{\"x\":96,\"y\":7.75,\"z\":10}"), std::string::npos);
}

TEST(ToolUnreachableArtifact, EmptyAndManyPoints) {
  testing::TempDir dir;
  VolumeGridResult grid = unitGrid();
  EXPECT_FALSE(publishToolUnreachableArtifact(grid, request(dir.path(), false)));
  // No cells is not an error: the buffer is still created, with zero bytes, and the document
  // refers to it with count 0.
  EXPECT_EQ(fs::file_size(dir.path() / "toolUnreachable.positions.f32.bin"), 0u);
  EXPECT_EQ(readAll(dir.path() / "toolUnreachable.json"),
            kHead + "\"schemaVersion\":3" + kMiddle +
                "0}},\"pointCount\":0,\"displaySummary\":{\"schemaVersion\":1,\"displayable\":"
                "false,\"defectCount\":0,\"missingGeometryReason\":\"geometry_unavailable\","
                "\"focusTargets\":[]}}");

  for (const int points : {1, 1000}) {
    SCOPED_TRACE(points);
    // Cell indices must stay below the dimension, and the largest case reaches i = 999.
    grid.gridDim = {1000, 1, 1};
    cellsOf(grid).clear();
    for (int i = 0; i < points; ++i) cellsOf(grid).insert(cellsOf(grid).end(), {i, 0, 0});
    EXPECT_FALSE(publishToolUnreachableArtifact(grid, request(dir.path(), false)));
    const std::string doc = readAll(dir.path() / "toolUnreachable.json");
    // The defect count is 1 for one point and for a thousand: the cloud as a whole counts as one
    // defect.
    EXPECT_NE(doc.find("\"pointCount\":" + std::to_string(points) + ",\"displaySummary\":{" +
                       "\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,"),
              std::string::npos);
    // Three float32 values of 4 bytes per point.
    EXPECT_EQ(fs::file_size(dir.path() / "toolUnreachable.positions.f32.bin"),
              static_cast<std::uintmax_t>(12 * points));
  }
}

TEST(ToolUnreachableArtifact, VolumeMesh) {
  // One class-7 cell: its surface is a box of 8 corners and 12 triangles.
  VolumeGridResult grid = unitGrid();
  // One byte per cell of the 4 x 3 x 2 grid, with 0 for cells outside the class.
  std::vector<std::uint8_t> bytes(24, 0);
  bytes[static_cast<std::size_t>(cellIndex(grid.gridDim, 1, 1, 0))] = 7;
  ClassSurface& surface = grid.classSurfaces[kToolUnreachableClass];
  // Also fills the boundary cells, from which the single point of the document below comes.
  ASSERT_TRUE(buildClassSurface(bytes, 7, grid.gridDim, kNoSurfaceBudget, surface));
  // Eight corners as i, j, k triplets. The surface shares corners between triangles, hence 8
  // vertices for 36 indices.
  ASSERT_EQ(surface.corners.size(), 24u);

  testing::TempDir dir;
  // Returns true because the request names both volume buffers and the surface is not empty; the
  // schema version rises to 4.
  EXPECT_TRUE(publishToolUnreachableArtifact(grid, request(dir.path(), true)));
  EXPECT_EQ(
      readAll(dir.path() / "toolUnreachable.json"),
      kHead + "\"schemaVersion\":4" + kMiddle +
          "3}},\"pointCount\":1,\"volumeMesh\":{\"payloadKind\":\"triangleMesh\","
          "\"coordinateSpace\":\"viewer_mesh\",\"vertexCount\":8,\"indexCount\":36,"
          "\"buffers\":{\"positions\":{\"ref\":"
          "\"files/toolUnreachable.volumePositions.f32.bin\",\"componentType\":\"float32\","
          "\"count\":24},\"indices\":{\"ref\":\"files/toolUnreachable.volumeIndices.u32.bin\","
          "\"componentType\":\"uint32\",\"count\":36}}},\"displaySummary\":{"
          "\"schemaVersion\":1,\"displayable\":true,\"defectCount\":1,\"focusTargets\":[{"
          "\"key\":\"toolUnreachable:0\",\"source\":\"toolUnreachable:positions\","
          "\"bounds\":{\"center\":{\"x\":3,\"y\":3,\"z\":1},\"min\":{\"x\":3,\"y\":3,\"z\":1},"
          "\"max\":{\"x\":3,\"y\":3,\"z\":1},\"size\":{\"x\":0,\"y\":0,\"z\":0},"
          "\"maxSize\":0,\"pointCount\":1}}]}}");
  // Cell (1, 1, 0) spans the lattice corners 1..2, 1..2, 0..1: 2 mm apart from (2, 2, 0).
  const std::vector<float> corners =
      readFloats(dir.path() / "toolUnreachable.volumePositions.f32.bin");
  ASSERT_EQ(corners.size(), 24u);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    // The third coordinate of a corner is z, whose low side is 0; x and y start at lattice index
    // 1, which is 2 mm. The high side lies one cell of 2 mm further.
    const float low = i % 3 == 2 ? 0.0f : 2.0f;
    EXPECT_TRUE(corners[i] == low || corners[i] == low + 2.0f) << i;
  }
  // 36 indices of 4 bytes.
  EXPECT_EQ(fs::file_size(dir.path() / "toolUnreachable.volumeIndices.u32.bin"), 144u);

  // An empty class surface: no volume mesh, no volume files, schemaVersion 3.
  testing::TempDir emptyDir;
  VolumeGridResult bare = unitGrid();
  // Just the boundary cells are set, so there is a point to publish but no corners or triangles
  // for a mesh, although the request asks for one.
  cellsOf(bare) = {1, 1, 0};
  EXPECT_FALSE(publishToolUnreachableArtifact(bare, request(emptyDir.path(), true)));
  EXPECT_EQ(
      filesIn(emptyDir.path()),
      (std::vector<std::string>{"toolUnreachable.json", "toolUnreachable.positions.f32.bin"}));
  const std::string doc = readAll(emptyDir.path() / "toolUnreachable.json");
  EXPECT_NE(doc.find("\"schemaVersion\":3,"), std::string::npos);
  EXPECT_EQ(doc.find("volumeMesh"), std::string::npos);
}

TEST(ToolUnreachableArtifact, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A case edits a valid grid and request in place and names the message of the check that must
  // stop it.
  struct Case {
    const char* name;
    std::function<void(VolumeGridResult&, PointCloudArtifactRequest&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"positions pair",
       [](VolumeGridResult&, PointCloudArtifactRequest& r) { r.positions.ref.clear(); },
       "tool-unreachable positions binary path/ref pair is invalid"},
      {"positions required",
       [](VolumeGridResult&, PointCloudArtifactRequest& r) { r.positions = {}; },
       "tool-unreachable positions buffer is required"},
      {"mesh reference", [](VolumeGridResult&, PointCloudArtifactRequest& r) { r.meshRef.clear(); },
       "tool-unreachable artifact path and mesh reference are required"},
      // The frame is checked before the cells, which are malformed in these rows.
      {"dimension 0",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) {
         // Every dimension has to be at least 1.
         g.gridDim[1] = 0;
         // Leaves four integers, which are not triplets. The frame message must still win.
         cellsOf(g).push_back(9);
       },
       "tool-unreachable grid frame is unavailable"},
      {"cell size 0",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) {
         g.cellSize[2] = 0;
         cellsOf(g).push_back(9);
       },
       "tool-unreachable grid frame is unavailable"},
      {"NaN in the transform",
       [&](VolumeGridResult& g, PointCloudArtifactRequest&) {
         g.analysisToDisplayTransform[6] = nan;
         cellsOf(g).push_back(9);
       },
       "tool-unreachable grid frame is unavailable"},
      {"grid size NaN", [&](VolumeGridResult& g, PointCloudArtifactRequest&) { g.gridSize = nan; },
       "tool-unreachable grid frame is unavailable"},
      {"origin infinite",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) {
         g.origin[0] = std::numeric_limits<double>::infinity();
       },
       "tool-unreachable grid frame is unavailable"},
      {"not triplets",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) { cellsOf(g).push_back(0); },
       "tool-unreachable shell cells are not ijk triplets"},
      {"index at its dimension",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) {
         // The j dimension is 3, so the valid indices are 0 to 2.
         cellsOf(g).insert(cellsOf(g).end(), {0, 3, 0});
       },
       "tool-unreachable shell cell is outside the grid dimensions"},
      {"negative index",
       [](VolumeGridResult& g, PointCloudArtifactRequest&) {
         cellsOf(g).insert(cellsOf(g).end(), {0, 0, -1});
       },
       "tool-unreachable shell cell is outside the grid dimensions"},
      {"volume positions pair",
       [](VolumeGridResult&, PointCloudArtifactRequest& r) {
         // A path without a reference. The next case has it the other way round; a spec is either
         // complete or empty.
         r.volumePositions = {"x.bin", ""};
       },
       "tool-unreachable volume positions binary path/ref pair is invalid"},
      {"volume indices pair",
       [](VolumeGridResult&, PointCloudArtifactRequest& r) {
         r.volumeIndices = {"", "x"};
       },
       "tool-unreachable volume indices binary path/ref pair is invalid"},
      {"only volume positions",
       [](VolumeGridResult&, PointCloudArtifactRequest& r) {
         // Complete in itself, but positions without indices make no mesh.
         r.volumePositions = {"x.bin", "files/x.bin"};
       },
       "tool-unreachable volume mesh buffers must be paired"},
      {"malformed class corners",
       [](VolumeGridResult& g, PointCloudArtifactRequest& r) {
         g.classSurfaces[kToolUnreachableClass].corners = {0, 0};
         // Both buffers are placed in the test directory, so a file written before the refusal
         // would show up in the listing.
         r.volumePositions = {r.path + ".vp", "files/vp"};
         r.volumeIndices = {r.path + ".vi", "files/vi"};
       },
       "volume boundary corners must be ijk triplets"},
      {"volume index out of range",
       [](VolumeGridResult& g, PointCloudArtifactRequest& r) {
         g.classSurfaces[kToolUnreachableClass].corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
         // Three corners allow the indices 0 to 2, so 3 is the first one out of range.
         g.classSurfaces[kToolUnreachableClass].triangleIndices = {0, 1, 3};
         r.volumePositions = {r.path + ".vp", "files/vp"};
         r.volumeIndices = {r.path + ".vi", "files/vi"};
       },
       "tool-unreachable volume mesh index is out of range"},
      {"volume indices not triangles",
       [](VolumeGridResult& g, PointCloudArtifactRequest& r) {
         g.classSurfaces[kToolUnreachableClass].corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
         g.classSurfaces[kToolUnreachableClass].triangleIndices = {0, 1};
         r.volumePositions = {r.path + ".vp", "files/vp"};
         r.volumeIndices = {r.path + ".vi", "files/vi"};
       },
       "tool-unreachable indices must be triangle triplets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    VolumeGridResult grid = unitGrid();
    // One valid cell, so that a case fails through its own change and not for lack of points.
    cellsOf(grid) = {1, 1, 1};
    PointCloudArtifactRequest r = request(dir.path(), false);
    c.change(grid, r);
    EXPECT_EQ(messageOf([&] { (void)publishToolUnreachableArtifact(grid, r); }), c.message);
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }

  // A display point beyond float32 fails while the buffer is written; the rollback leaves
  // nothing behind.
  testing::TempDir dir;
  VolumeGridResult grid = unitGrid();
  cellsOf(grid) = {1, 1, 1};
  // The x translation is finite as a double and passes the frame check, but no float32 can hold
  // it.
  grid.analysisToDisplayTransform[3] = 1e39;
  EXPECT_EQ(
      messageOf([&] { (void)publishToolUnreachableArtifact(grid, request(dir.path(), false)); }),
      "artifact float32 value is non-finite or overflows");
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(ToolUnreachableArtifact, OversizedPositionsAreRefusedBeforeAnyFile) {
  // 2,796,203 points need 8,388,609 values: one more than a 32 MiB buffer holds.
  VolumeGridResult grid = unitGrid();
  // The dimension has to cover the indices, or the cells would be refused as outside the grid
  // before their number matters.
  grid.gridDim = {2796203, 1, 1};
  std::vector<std::int32_t>& cells = cellsOf(grid);
  cells.reserve(3 * 2796203);
  for (std::int32_t i = 0; i < 2796203; ++i) cells.insert(cells.end(), {i, 0, 0});
  testing::TempDir dir;
  // A leftover under the temporary name of the document. That it is still there afterwards shows
  // that the size check runs before any file is opened or cleaned up.
  testing::writeFileBytes(dir.path() / "toolUnreachable.json.tmp", "stale");
  EXPECT_THROW((void)publishToolUnreachableArtifact(grid, request(dir.path(), false)),
               ArtifactTooLargeError);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"toolUnreachable.json.tmp"});
}

}  // namespace
}  // namespace veltis
