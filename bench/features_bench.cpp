// Face metrics and their passes on UV spheres (every face curved), tessellated plates (planar)
// and a block with many small bores and filleted pockets, of about 10k, 100k and 1M faces.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "features/axial_features.h"
#include "features/axis_depth_probe.h"
#include "features/axis_face_classes.h"
#include "features/face_metrics.h"
#include "features/manufacturing_axes.h"
#include "features/radius_estimates.h"
#include "features/surface_features.h"
#include "mesh/types/mesh_types.h"
#include "testing/shapes/uv_sphere.h"
#include "topology/face_geometry_table.h"

namespace veltis {
namespace {

using bench::appendCavity;
using bench::tessellatedPlate;
using testing::uvSphereMesh;

constexpr double kPi = 3.14159265358979323846;

// A block of `cells` x `cells` cells of 20 x 10 mm, each with a bore of radius 2 mm (32 strips)
// and a 8 x 6 mm pocket whose corners are rounded with radius 1 mm (8 strips each), 8 mm deep.
Mesh boresAndPockets(std::uint64_t cells) {
  // Cells are twice as long in x as in y, so the block measures 2 `side` by `side`: 120 x 60 mm
  // for 6 cells.
  const double side = 10.0 * static_cast<double>(cells);
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of the corner index select the far x, y and z side; corner 5 is therefore (2
    // side, 0, 10). The face list below relies on this numbering.
    mesh.points.push_back({(i & 1) ? 2.0 * side : 0.0, (i & 2) ? side : 0.0, (i & 4) ? 10.0 : 0.0});
  }
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {4, 5, 7}, {4, 7, 6}};
  for (std::uint64_t i = 0; i < cells; ++i) {
    for (std::uint64_t j = 0; j < cells; ++j) {
      const double x = 20.0 * static_cast<double>(j), y = 10.0 * static_cast<double>(i);
      std::vector<std::array<double, 2>> bore;
      for (int k = 0; k < 32; ++k) {
        // The angle grows with k, which gives the counter-clockwise order appendCavity needs. The
        // bore spans x + 3 to x + 7 and so stays clear of the pocket, which starts at x + 10.
        const double a = 2.0 * kPi * k / 32.0;
        bore.push_back({x + 5 + 2 * std::cos(a), y + 5 + 2 * std::sin(a)});
      }
      // The cavity ends 0.001 mm below the top face at z = 10, so it is a closed shell of its own
      // and the two triangles of that face need no hole cut into them.
      appendCavity(mesh, bore, 2, 10 - 1e-3);
      std::vector<std::array<double, 2>> pocket;
      const double corners[4][2] = {
          {x + 18, y + 1}, {x + 18, y + 9}, {x + 10, y + 9}, {x + 10, y + 1}};
      for (int c = 0; c < 4; ++c) {
        // Moves 1 mm inward from the corner to the centre of its arc. For c = 0 the corner (x +
        // 18, y + 1) gives the centre (x + 17, y + 2), and the arc runs from -90 to 0 degrees,
        // from (x + 17, y + 1) to (x + 18, y + 2).
        const double cxr = corners[c][0] + ((c == 0 || c == 1) ? -1 : 1);
        const double cyr = corners[c][1] + ((c == 0 || c == 3) ? 1 : -1);
        // Both ends of the arc are included, since the straight sides are just the gaps between
        // one arc's last point and the next arc's first. That makes 4 x 9 = 36 outline points.
        for (int k = 0; k <= 8; ++k) {
          const double a = (c * 90.0 - 90.0 + 90.0 * k / 8.0) * kPi / 180.0;
          pocket.push_back({cxr + std::cos(a), cyr + std::sin(a)});
        }
      }
      // A cell adds four triangles per outline point, 128 for the bore and 144 for the pocket, so
      // 6 x 6 cells and the block come to 9,804 faces.
      appendCavity(mesh, pocket, 2, 10 - 1e-3);
    }
  }
  return mesh;
}

// The table is built from the mesh beside it and describes only that mesh, so the two must stay
// together and unchanged.
struct Input {
  Mesh mesh;
  FaceGeometryTable table;
};

// Builds the mesh and its table on the first request for a shape and size and returns the same
// object afterwards, so the benchmarks share nine inputs. They stay in memory until the program
// ends.
const Input& input(const std::string& shape, const std::string& size) {
  static std::map<std::string, std::unique_ptr<Input>> cache;
  // A reference into the map, so filling it below also fills the cache. The returned object lives
  // on the heap and keeps its address when later entries are added.
  auto& slot = cache[shape + "/" + size];
  if (!slot) {
    slot = std::make_unique<Input>();
    // Any size other than the first two selects the largest input, and any shape other than sphere
    // and plate selects the bores, so a misspelt name is not reported.
    const int s = size == "10k" ? 0 : (size == "100k" ? 1 : 2);
    if (shape == "sphere") {
      const std::uint64_t slices[3] = {100, 316, 1000}, stacks[3] = {51, 159, 501};
      slot->mesh = uvSphereMesh(50.0, slices[s], stacks[s]);
    } else if (shape == "plate") {
      const std::uint64_t n[3] = {50, 158, 500};
      slot->mesh = tessellatedPlate(n[s]);
    } else {
      const std::uint64_t cells[3] = {6, 19, 61};  // about 280 faces per cell
      slot->mesh = boresAndPockets(cells[s]);
    }
    StageOutcome outcome;
    (void)buildFaceGeometryTable(outcome, slot->mesh.points, slot->mesh.faces, slot->table);
  }
  return *slot;
}

// The passes that take axes get plain x, y and z here, so their times include no axis search.
const MetricAxes kIdentity = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}};

// The input is fetched before the loop, which keeps mesh and table construction out of the
// measured time; the other benchmarks do the same. The counters are set after the loop from the
// last iteration's result.
void faceMetrics(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  FaceMetrics metrics;
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(computeFaceMetrics(outcome, in.mesh, FaceMetricsOptions{}, metrics));
  }
  state.counters["faces"] = static_cast<double>(in.mesh.faces.size());
  state.counters["planeCount"] = metrics.planeCount;
}

// Times the axis search on the prepared face table; the cluster counts show how much work the
// shape caused.
void axes(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  MetricAxes found;
  std::string source;
  double align = 0;
  ManufacturingAxesCounts counts;
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(findManufacturingAxes(outcome, in.table, FaceMetricsOptions{}, found,
                                                   source, align, &counts));
  }
  state.counters["clusters"] = static_cast<double>(counts.clusterCount);
  state.counters["mergedClusters"] = static_cast<double>(counts.mergedClusterCount);
}

// Times the area classification with the optional per-face classes requested as well, so the cost
// of filling them is included.
void axisClasses(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  std::array<double, 6> facing;
  std::array<double, 3> wall, other;
  AxisAngleHistogram histogram;
  std::vector<std::uint8_t> classes;
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(classifyAxisFaceAreas(outcome, in.table, kIdentity, 0.5, facing, wall,
                                                   other, histogram, &classes));
  }
}

void edgeClasses(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  const FaceMetricsOptions options;
  SurfaceFeatures features;
  // Built once outside the loop, so its construction is not timed. Every iteration works on this
  // same object, and the counters below read what it holds after the last one.
  SurfacePassData data(in.mesh.points, in.mesh.faces, in.table, options);
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(measureEdgeClasses(outcome, data, kIdentity, features));
  }
  state.counters["edgeMapEntries"] = static_cast<double>(data.edges.size());
  state.counters["smoothEdges"] = static_cast<double>(data.smoothEdges.size());
  state.counters["sharpEdges"] = static_cast<double>(data.sharpEdgeCount);
  state.counters["planarRegions"] = static_cast<double>(data.planarRegionCount);
}

// The edge classes are measured once, untimed, because the radius estimate works on the pass data
// they leave behind. Only the estimate is repeated.
void edgeRadii(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  const FaceMetricsOptions options;
  SurfaceFeatures features;
  SurfacePassData data(in.mesh.points, in.mesh.faces, in.table, options);
  StageOutcome outcome;
  (void)measureEdgeClasses(outcome, data, kIdentity, features);
  for (auto _ : state) {
    estimateEdgeRadii(data, features);
    benchmark::DoNotOptimize(data.filletCandidates.data());
  }
  state.counters["filletCandidates"] = static_cast<double>(data.filletCandidates.size());
}

// The fillet pass (with its depth probe) and the corner chains on prepared candidates.
void axialPasses(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  const FaceMetricsOptions options;
  SurfaceFeatures features;
  SurfacePassData data(in.mesh.points, in.mesh.faces, in.table, options);
  StageOutcome outcome;
  (void)measureEdgeClasses(outcome, data, kIdentity, features);
  estimateEdgeRadii(data, features);
  AxialFilletCounts counts;
  for (auto _ : state) {
    // Each iteration starts from an empty result, so rows from earlier iterations cannot pile up.
    // Both passes write into it, fillets before corner chains.
    SurfaceFeatures axial;
    findAxialFillets(data, axial, &counts);
    findAxialCornerChains(data, axial);
    benchmark::DoNotOptimize(axial.axialFeatureRows.data());
    // Keeps the result alive past the iteration for the row and chain counters. It replaces the
    // features of the untimed preparation, which the loop does not read.
    features = std::move(axial);
  }
  state.counters["filletGroups"] = static_cast<double>(counts.groupCount);
  state.counters["holes"] = static_cast<double>(counts.holeCount);
  state.counters["levelsSwept"] = static_cast<double>(counts.levelsSwept);
  state.counters["rows"] = static_cast<double>(features.axialFilletRows.size());
  state.counters["chains"] = static_cast<double>(features.axialCornerChains.size());
}

// The depth probe's one-time preparation: end flags, regions and their extents.
void probePrepare(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  for (auto _ : state) {
    // A new probe per iteration, since preparation happens once per probe and a reused one would
    // not repeat it. The constructor and the single depth query below are therefore part of the
    // time.
    AxisDepthProbe probe(in.mesh.points, in.mesh.faces, in.table, {0, 0, 1}, 80);
    probe.prepare();
    benchmark::DoNotOptimize(probe.openDepth({0}, 0, 0, 0));
  }
}

// Registers seven passes on three shapes in three sizes, 63 benchmarks with names such as
// axes/plate/100k, which a benchmark filter can match.
void registerAll() {
  using Fn = void (*)(benchmark::State&, std::string, std::string);
  const std::pair<const char*, Fn> kinds[] = {
      {"faceMetrics", faceMetrics},  {"axes", axes},           {"axisClasses", axisClasses},
      {"edgeClasses", edgeClasses},  {"edgeRadii", edgeRadii}, {"axialPasses", axialPasses},
      {"probePrepare", probePrepare}};
  for (const auto& [name, fn] : kinds) {
    for (const std::string shape : {"sphere", "plate", "bores"}) {
      for (const std::string size : {"10k", "100k", "1M"}) {
        // The library copies the name, shape and size into the registered benchmark, so the loop's
        // strings may go out of scope before it runs.
        benchmark::RegisterBenchmark((std::string(name) + "/" + shape + "/" + size).c_str(), fn,
                                     shape, size)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace
}  // namespace veltis

// Registration has to come before the run, which only sees benchmarks already registered.
// Initialize removes the library's own flags from the arguments, so whatever is left is unknown
// and ends the program with 1 before anything is measured.
int main(int argc, char** argv) {
  veltis::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
