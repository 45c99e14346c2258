// Face table, topology, BVH build and ray query throughput on UV spheres (radius 50 mm) and
// tessellated plates (100 x 100 x 2 mm) of about 10k, 100k and 1M faces.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "mesh/types/mesh_types.h"
#include "testing/shapes/uv_sphere.h"
#include "topology/face_geometry_table.h"
#include "topology/mesh_topology.h"
#include "topology/triangle_bvh.h"

namespace veltis {
namespace {

using bench::tessellatedPlate;
using testing::uvSphereMesh;

// A mesh together with the face table and BVH built from that same mesh, so a benchmark can time
// one step while the others are already done.
struct Input {
  Mesh mesh;
  FaceGeometryTable table;
  TriangleBvh bvh;
};

// Builds each shape and size once, on the first request, and keeps it until the process ends. The
// library may call a benchmark function several times while it settles the iteration count, and
// the later calls get the cached entry. Callers fetch their input before the timing loop, so the
// build is not timed.
const Input& input(const std::string& shape, const std::string& size) {
  static std::map<std::string, std::unique_ptr<Input>> cache;
  const std::string key = shape + "/" + size;
  auto& slot = cache[key];
  if (!slot) {
    slot = std::make_unique<Input>();
    // Other names are not rejected: a shape that is not "sphere" gives a plate, and a size that is
    // neither "10k" nor "100k" gives the largest mesh.
    if (shape == "sphere") {
      // A sphere has 2 * slices * (stacks - 1) faces: 2 * 100 * 50 = 10000, 2 * 316 * 158 = 99856
      // and 2 * 1000 * 500 = 1000000.
      slot->mesh = size == "10k"    ? uvSphereMesh(50.0, 100, 51)
                   : size == "100k" ? uvSphereMesh(50.0, 316, 159)
                                    : uvSphereMesh(50.0, 1000, 501);
    } else {
      // The argument grows by about the square root of ten per step while the face count grows
      // tenfold.
      slot->mesh = tessellatedPlate(size == "10k" ? 50 : (size == "100k" ? 158 : 500));
    }
    StageOutcome outcome;
    (void)buildFaceGeometryTable(outcome, slot->mesh.points, slot->mesh.faces, slot->table);
    // Like the table, the BVH is built from the mesh stored above, so the mesh has to be filled
    // first.
    slot->bvh.build(slot->mesh.points, slot->mesh.faces);
  }
  return *slot;
}

// Peak resident memory in MiB where the system reports it through a file; 0 elsewhere.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  // Reads word by word: the word after the label is the number, in KiB. Where the file does not
  // exist the loop body never runs.
  while (status >> word) {
    if (word == "VmHWM:") {
      double kib = 0.0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0.0;
}

void faceTable(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  // Declared outside the loop, so each iteration passes in the table the previous one left.
  FaceGeometryTable table;
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(buildFaceGeometryTable(outcome, in.mesh.points, in.mesh.faces, table));
  }
  state.counters["faces"] = static_cast<double>(in.mesh.faces.size());
}

void topology(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  MeshTopology topo;
  for (auto _ : state) {
    StageOutcome outcome;
    benchmark::DoNotOptimize(
        computeMeshTopology(outcome, in.mesh.points, in.mesh.faces, in.table, topo, 256));
  }
  // Counts the distinct edge keys after the timing loop has ended, so neither the key list nor the
  // sort adds to the measured time.
  std::vector<std::uint64_t> keys;
  keys.reserve(in.mesh.faces.size() * 3);
  for (const Face& f : in.mesh.faces) {
    for (int s = 0; s < 3; ++s) {
      const auto u = static_cast<std::uint32_t>(f[s]);
      // The modulo closes the triangle: side 2 runs from corner 2 back to corner 0.
      const auto v = static_cast<std::uint32_t>(f[(s + 1) % 3]);
      // A side with the same vertex at both ends is no edge and gets no key.
      if (u != v) keys.push_back(edgeOrderKey(u, v));
    }
  }
  // std::unique drops only equal neighbours, so the keys must be sorted first. Keys 5, 3, 5 become
  // 3, 5, 5 and count as 2.
  std::sort(keys.begin(), keys.end());
  state.counters["components"] = topo.componentCount;
  state.counters["edgeMapEntries"] =
      static_cast<double>(std::unique(keys.begin(), keys.end()) - keys.begin());
  // The mark belongs to the whole process, so it also covers the key list above and the benchmarks
  // that ran earlier.
  state.counters["peakRssMiB"] = peakResidentMiB();
}

void bvhBuild(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  TriangleBvh bvh;
  for (auto _ : state) {
    bvh.build(in.mesh.points, in.mesh.faces);
    benchmark::DoNotOptimize(bvh.nodes.data());
  }
  std::uint32_t leaves = 0;
  std::uint32_t deepest = 0;
  // Walks the last tree built, from node 0 at depth 0, with an explicit stack instead of
  // recursion. A tree of one leaf therefore reports a deepest level of 0.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack = {{0, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // A positive count marks a leaf. Otherwise left is the index of the first child, and the
    // second child sits right after it.
    if (bvh.nodes[n].count > 0) {
      ++leaves;
    } else {
      stack.push_back({bvh.nodes[n].left, depth + 1});
      stack.push_back({bvh.nodes[n].left + 1, depth + 1});
    }
  }
  state.counters["nodes"] = static_cast<double>(bvh.nodes.size());
  state.counters["leaves"] = leaves;
  state.counters["deepest"] = deepest;
}

void reportRays(benchmark::State& state, double rays, const RayQueryCounters& counters,
                double hits) {
  state.counters["rays/s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
  // The per-ray figures are averages over the rays of all iterations: 3000 node visits over 200
  // rays give 15. With no rays they are 0 instead of a division by zero.
  const double perRay = rays > 0 ? 1.0 / rays : 0.0;
  state.counters["nodeVisits/ray"] = static_cast<double>(counters.nodeVisits) * perRay;
  state.counters["triangleTests/ray"] = static_cast<double>(counters.triangleTests) * perRay;
  state.counters["hits/ray"] = hits * perRay;
}

// Thickness-like rays: from every face centroid along -normal and +normal, all hits.
void thicknessRays(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  std::vector<RayHit> hits;
  RayQueryCounters counters;
  double rays = 0.0;
  double hitCount = 0.0;
  for (auto _ : state) {
    for (const FaceGeometry& g : in.table) {
      const std::array<double, 3>& n = g.unitNormal;
      // Two rays per face, so 10000 faces give 20000 rays in each iteration.
      for (const double sign : {-1.0, 1.0}) {
        in.bvh.raycastAll(g.centroid, {sign * n[0], sign * n[1], sign * n[2]}, hits, &counters);
        // The same vector goes to every ray, so its size is read straight after the call, before
        // the next ray uses it.
        hitCount += static_cast<double>(hits.size());
        rays += 1.0;
      }
    }
  }
  reportRays(state, rays, counters, hitCount);
}

// Escape-like rays: from centroids lifted 0.01 mm along the normal, along the six axis
// directions, first hit only.
void escapeRays(benchmark::State& state, std::string shape, std::string size) {
  const Input& in = input(shape, size);
  const std::array<std::array<double, 3>, 6> axes = {
      {{{1, 0, 0}}, {{-1, 0, 0}}, {{0, 1, 0}}, {{0, -1, 0}}, {{0, 0, 1}}, {{0, 0, -1}}}};
  RayQueryCounters counters;
  double rays = 0.0;
  double hitCount = 0.0;
  for (auto _ : state) {
    for (const FaceGeometry& g : in.table) {
      // The lift moves the start off the face's own plane, so the ray does not begin on the
      // surface it came from.
      const std::array<double, 3> origin = {g.centroid[0] + 0.01 * g.unitNormal[0],
                                            g.centroid[1] + 0.01 * g.unitNormal[1],
                                            g.centroid[2] + 0.01 * g.unitNormal[2]};
      for (const auto& axis : axes) {
        // A result of zero or more counts as a hit, a negative one as a miss.
        if (in.bvh.raycastFirst(origin, axis, kNoHitFace, 0.0, nullptr, &counters) >= 0.0) {
          hitCount += 1.0;
        }
        rays += 1.0;
      }
    }
  }
  reportRays(state, rays, counters, hitCount);
}

// Registers 5 kinds * 2 shapes * 3 sizes = 30 benchmarks under names such as topology/sphere/100k.
// Only the two strings are stored here; a mesh is built when a benchmark that needs it first runs.
void registerAll() {
  using Fn = void (*)(benchmark::State&, std::string, std::string);
  const std::pair<const char*, Fn> kinds[] = {{"faceTable", faceTable},
                                              {"topology", topology},
                                              {"bvhBuild", bvhBuild},
                                              {"thicknessRays", thicknessRays},
                                              {"escapeRays", escapeRays}};
  for (const auto& [name, fn] : kinds) {
    for (const std::string shape : {"sphere", "plate"}) {
      for (const std::string size : {"10k", "100k", "1M"}) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + shape + "/" + size).c_str(), fn,
                                     shape, size)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  veltis::registerAll();
  // Initialize takes the library's own flags out of argv, so whatever is left afterwards is
  // unknown and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
