// Voxel grid and directional fallback volumes on solid cubes, hollow boxes (closed and vented), a
// 1,000,000-triangle sphere and a stack of thin plates. Prints one row per case:
//   veltis_volume_bench            every case
//   veltis_volume_bench --quick    the small cases only (the CI smoke run)
//   veltis_volume_bench TEXT       the cases whose name holds TEXT

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "topology/triangle_bvh.h"
#include "volumegrid/class_surface.h"
#include "volumegrid/directional_volumes.h"
#include "volumegrid/test/grid_fixtures.h"
#include "volumegrid/volume_grid.h"
#include "volumegrid/volume_grid_adoption.h"

namespace veltis {
namespace {

// Reads the peak resident memory of the process from Linux's status file, where the value is in
// kB: 204800 becomes 200 MiB. The peak covers the whole run so far, so a small case after a large
// one still shows the large one's figure. Without the file or the entry the result is 0.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Six characters are the length of the label; std::stod skips the blanks before the number and
    // stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// A closed lattice surface of a solid given cell by cell (cells of `cell` mm), so hollow and
// vented boxes come out watertight.
FrameMesh latticeSolid(int n, double cell, bool (*solid)(int, int, int, int)) {
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) *
                                 static_cast<std::size_t>(n));
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // x runs fastest, then y, then z: with n = 50, cell (1, 2, 3) lands at 1 + 50 * (2 + 150)
        // = 7601.
        grid[static_cast<std::size_t>(x + n * (y + n * z))] = solid(x, y, z, n) ? 1 : 0;
      }
    }
  }
  ClassSurface surface;
  (void)buildClassSurface(grid, 1, {n, n, n}, kNoSurfaceBudget, surface);
  FrameMesh mesh;
  // Corners come as x, y, z triples in cell units, so corner 50 with 2 mm cells lies at 100 mm.
  // Their order is kept because the triangle indices refer to it.
  for (std::size_t i = 0; i < surface.corners.size(); i += 3) {
    mesh.points.push_back(
        {surface.corners[i] * cell, surface.corners[i + 1] * cell, surface.corners[i + 2] * cell});
  }
  for (const std::uint32_t v : surface.triangleIndices) mesh.faceIndices.push_back(v);
  return mesh;
}

// A cell is solid when it lies within two cells of any side. With n = 50 the walls are cells 0, 1,
// 48 and 49, which at 2 mm per cell gives 4 mm walls around a 92 mm cavity.
bool hollowBox(int x, int y, int z, int n) {
  auto wall = [n](int v) { return v < 2 || v >= n - 2; };
  return wall(x) || wall(y) || wall(z);
}

// Cuts a shaft of 2 x 2 cells through both layers of the low z wall, joining the cavity to the
// outside. With n = 50 it covers x and y cells 24 and 25, a 4 x 4 mm opening.
bool ventedBox(int x, int y, int z, int n) {
  const bool vent = z < 2 && x >= n / 2 - 1 && x < n / 2 + 1 && y >= n / 2 - 1 && y < n / 2 + 1;
  return hollowBox(x, y, z, n) && !vent;
}

// Each pitch is half plate and half air, so the plates do not touch. With 83,000 plates the pitch
// is about 0.0012 mm and a plate about 0.0006 mm thick.
FrameMesh stackedPlates(int plates) {
  FrameMesh mesh;
  const double pitch = 100.0 / plates;
  for (int i = 0; i < plates; ++i) {
    const double lo[3] = {0, 0, i * pitch};
    const double hi[3] = {100, 100, i * pitch + pitch * 0.5};
    testing::appendBox(mesh, lo, hi);
  }
  return mesh;
}

// Works on its own copy, so the caller's mesh keeps its size, and leaves the face indices alone,
// so the triangle count is unchanged.
FrameMesh scaled(FrameMesh mesh, double factor) {
  for (Point3& p : mesh.points) p = {p.x * factor, p.y * factor, p.z * factor};
  return mesh;
}

// Null selects every case. It is set in main before the first row and points into argv.
const char* gFilter = nullptr;

bool selected(const char* name) { return gFilter == nullptr || std::strstr(name, gFilter); }

// Runs one case through the voxel grid and prints its row. The name is checked here, after the
// caller has built the mesh, so a filtered-out case still costs its construction. analyseMode
// switches on both the undercut and the tool reach work.
void gridRow(const char* name, const FrameMesh& mesh, bool analyseMode) {
  if (!selected(name)) return;
  VolumeGridOptions options;
  options.undercutSurface = analyseMode;
  options.toolUnreachableCells = analyseMode;
  StageOutcome outcome;
  VolumeGridResult r;
  const auto start = std::chrono::steady_clock::now();
  (void)computeVolumeGrid(outcome, mesh, testing::boundsOf(mesh), options, r);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The first factor is converted to double so that the product cannot overflow an int: 2000 cells
  // a side already make 8e9.
  const double cells = static_cast<double>(r.gridDim[0]) * r.gridDim[1] * r.gridDim[2];
  std::printf(
      "grid  %-26s %9zu tris  %4dx%4dx%4d  %11.0f cells  %9.1f ms  raster %8.1f solid %7.1f "
      "process %7.1f undercut %8.1f reach %8.1f mesh %7.1f  peak %7.1f MiB  %s\n",
      name, mesh.faceIndices.size() / 3, r.gridDim[0], r.gridDim[1], r.gridDim[2], cells, ms,
      r.msRasterize, r.msSolidGrid, r.msProcess, r.msUndercut, r.msToolReach, r.msMesh,
      peakResidentMiB(), outcome.ok ? "ok" : outcome.message.c_str());
}

// Runs one case through the directional rays. The mesh copy and the tree are made before the clock
// starts, so the time covers only the volume computation.
void fallbackRow(const char* name, const FrameMesh& frameMesh) {
  if (!selected(name)) return;
  const Mesh mesh = copyGridMesh(frameMesh);
  TriangleBvh bvh;
  bvh.build(mesh.points, mesh.faces);
  const Box box = testing::boundsOf(frameMesh);
  // The frame is the world axes, so the corners of the bounding box serve directly as the frame's
  // limits.
  const FrameAxes axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  StageOutcome outcome;
  DirectionalVolumes out;
  const auto start = std::chrono::steady_clock::now();
  (void)computeDirectionalVolumes(
      outcome, bvh, mesh.points, mesh.faces, axes, {box.min[0], box.min[1], box.min[2]},
      {box.max[0], box.max[1], box.max[2]}, DirectionalVolumeOptions{}, out);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // An estimate from the grid size, printed with "~": two rays per cell column along each of the
  // three axes, plus one more set over the y-z face. A 10 x 20 x 30 grid gives 2 * (600 + 300 +
  // 200) + 600 = 2800.
  const double rays = 2.0 * (static_cast<double>(out.gridDim[1]) * out.gridDim[2] +
                             static_cast<double>(out.gridDim[0]) * out.gridDim[2] +
                             static_cast<double>(out.gridDim[0]) * out.gridDim[1]) +
                      static_cast<double>(out.gridDim[1]) * out.gridDim[2];
  std::printf(
      "rays  %-26s %9zu tris  h %5.2f  %4dx%4dx%4d  ~%9.0f rays  %9.1f ms  peak %7.1f MiB  %s\n",
      name, mesh.faces.size(), out.gridSize, out.gridDim[0], out.gridDim[1], out.gridDim[2], rays,
      ms, peakResidentMiB(), outcome.ok ? "ok" : outcome.message.c_str());
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  using namespace veltis;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Any first argument other than --quick is taken as the text to look for in the case names.
  if (argc > 1 && !quick) gFilter = argv[1];
  gridRow("10 mm solid cube", testing::boxMesh(10, 10, 10), true);
  fallbackRow("10 mm solid cube", testing::boxMesh(10, 10, 10));
  if (quick) return 0;
  gridRow("100 mm solid cube", testing::boxMesh(100, 100, 100), true);
  gridRow("115 mm solid cube", testing::boxMesh(115, 115, 115), true);
  // 50 cells of 2 mm make a 100 mm box; both boxes are built once and used again by the ray rows
  // below.
  const FrameMesh hollow = latticeSolid(50, 2.0, hollowBox);
  const FrameMesh vented = latticeSolid(50, 2.0, ventedBox);
  gridRow("100 mm hollow box", hollow, true);
  gridRow("100 mm hollow box, vented", vented, true);
  const FrameMesh sphere = testing::sphereMesh(50.0, 708, 708);
  gridRow("1M-face sphere, 100 mm", sphere, true);
  gridRow("stacked thin plates", stackedPlates(83000), true);
  fallbackRow("100 mm solid cube", testing::boxMesh(100, 100, 100));
  fallbackRow("100 mm hollow box", hollow);
  fallbackRow("100 mm hollow box, vented", vented);
  fallbackRow("1M-face sphere, 100 mm", sphere);
  // Ten times the size with the same triangles, to set the effect of size apart from that of the
  // face count.
  fallbackRow("1M-face sphere, 1000 mm", scaled(sphere, 10.0));
  return 0;
}
