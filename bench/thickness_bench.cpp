// Thickness and gap on UV spheres (radius 50 mm) and tessellated plates (100 x 100 x 2 mm) of
// about 10k, 100k and 1M faces, every face and at most 100,000 sampled faces: the whole call,
// then its ray phase, quality evidence and dominant wall alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "testing/shapes/uv_sphere.h"
#include "thickness/dominant_wall.h"
#include "thickness/metric_quality_evidence.h"
#include "thickness/thickness_gap.h"
#include "thickness/thickness_gap_quality_json.h"
#include "topology/face_geometry_table.h"
#include "topology/triangle_bvh.h"

namespace veltis {
namespace {

using bench::tessellatedPlate;
using testing::uvSphereMesh;

// The mesh with its table and tree, and what one ray phase left for the later phases.
struct Input {
  Mesh mesh;
  FaceGeometryTable table;
  TriangleBvh bvh;
  // Both shapes use 100 mm, the sphere's diameter and the plate's side, and the noise floors of
  // the ray phase grow with it.
  double scale = 0.0;
};

// Holds one entry per mesh face in the two value lists, while the candidate and sample lists hold
// only what the rays produced. The counts are doubles so that they can go straight into benchmark
// counters.
struct PhaseInput {
  // 1 means that every face was measured; a larger value tells the evidence phase that the faces
  // were sampled.
  std::uint64_t stride = 1;
  std::vector<double> thickness;
  std::vector<double> gap;
  std::vector<CandidateRayHit> thicknessCandidates;
  std::vector<CandidateRayHit> gapCandidates;
  std::vector<WallSample> wallSamples;
  double totalWeight = 0.0;
  double rays = 0.0;
  double hitSum = 0.0;
  double largestHits = 0.0;
  // Index 0 is thickness and index 1 is gap, here and in the loops over m.
  double counted[2] = {0.0, 0.0};
  double missed[2] = {0.0, 0.0};
};

// Builds each shape and size on first use and keeps it for the whole run, so benchmarks that share
// a mesh build it once. The map has no lock, so these benchmarks must stay single-threaded. A
// shape other than "sphere" gives the plate, and an unknown size gives the largest mesh.
const Input& input(const std::string& shape, const std::string& size) {
  static std::map<std::string, std::unique_ptr<Input>> cache;
  auto& slot = cache[shape + "/" + size];
  if (!slot) {
    slot = std::make_unique<Input>();
    if (shape == "sphere") {
      slot->mesh = size == "10k"    ? uvSphereMesh(50.0, 100, 51)
                   : size == "100k" ? uvSphereMesh(50.0, 316, 159)
                                    : uvSphereMesh(50.0, 1000, 501);
      slot->scale = 100.0;
    } else {
      slot->mesh = tessellatedPlate(size == "10k" ? 50 : (size == "100k" ? 158 : 500));
      slot->scale = 100.0;
    }
    // The outcome is dropped because the shapes are fixed. The table and the tree both come from
    // the mesh already stored in the slot, so face i means the same face in all three.
    StageOutcome outcome;
    (void)buildFaceGeometryTable(outcome, slot->mesh.points, slot->mesh.faces, slot->table);
    slot->bvh.build(slot->mesh.points, slot->mesh.faces);
  }
  return *slot;
}

// Keeps the defaults except for the sample limit, where 0 stands for every face.
ThicknessGapOptions optionsFor(std::uint64_t sampleLimit) {
  ThicknessGapOptions options;
  options.sampleLimit = sampleLimit;
  return options;
}

// The sampled faces measured as the call measures them (dense lists), for the phase timings.
void runRayPhase(const Input& in, const ThicknessGapOptions& options, PhaseInput& out) {
  const std::size_t n = in.mesh.faces.size();
  const std::uint64_t limit = options.sampleLimit;
  // Starts from an empty result, because rayPhase passes the same object on each iteration and
  // candidates, samples and sums would otherwise pile up.
  out = PhaseInput{};
  // Rounds the division up so the step is large enough for the limit: 250,000 faces with a limit
  // of 100,000 give 349,999 / 100,000 = 3, where rounding down would give 2 and take 125,000
  // faces.
  out.stride = (limit == 0 || limit >= n) ? 1 : (limit + n - 1) / limit;
  // -1 marks a face without a value, so faces skipped by the sampling stay apart from measured
  // ones.
  out.thickness.assign(n, -1.0);
  out.gap.assign(n, -1.0);
  std::vector<RayHit> hits;
  FaceRayContext context;
  context.bvh = &in.bvh;
  context.faces = &in.mesh.faces;
  context.faceTable = &in.table;
  // The outer max keeps the floor from shrinking below the constant when the scale is under 1.
  context.absoluteFloor = std::max(in.scale * kAbsoluteNoiseFloor, kAbsoluteNoiseFloor);
  context.relativeFloor = in.scale * options.scalarMeshNoiseRelativeFloor;
  // The factor is pi / 180, since the option is in degrees and std::cos takes radians.
  context.cosOpposed = std::cos(options.scalarOpposedMinDeg * 0.017453292519943295);
  // One hit buffer serves all rays, which avoids an allocation per ray; its size is read after
  // each call, before the next ray reuses it.
  context.hits = &hits;
  std::uint64_t counters[2][3] = {};
  std::vector<ScalarSample> samples[2];
  double nearest[2] = {-1.0, -1.0};
  MetricRayFigures figures[2];
  for (int m = 0; m < 2; ++m) {
    // The braces fill the fields by position, so this order must follow the declaration of
    // MetricRayFigures. The pointers lead to locals and to out, so figures is valid only inside
    // this call.
    figures[m] = {&counters[m][0],
                  &counters[m][1],
                  &counters[m][2],
                  &samples[m],
                  &nearest[m],
                  m == 0 ? &out.thicknessCandidates : &out.gapCandidates,
                  m == 0 ? kThicknessCandidateLimit : kGapCandidateLimit};
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Takes every stride-th face and also the last one, even when its index is no multiple of the
    // stride.
    if (out.stride != 1 && i % out.stride != 0 && i + 1 != n) continue;
    // A sampled face stands for stride faces, so its area is multiplied: with stride 10, a face of
    // 0.5 mm2 weighs 5.
    const double weight = static_cast<double>(out.stride) * in.table[i].area;
    out.totalWeight += weight;
    const std::array<double, 3>& normal = in.table[i].unitNormal;
    for (int m = 0; m < 2; ++m) {
      // The thickness ray runs against the face normal, into the body, and the gap ray runs along
      // it, away from the body.
      const double sign = m == 0 ? -1.0 : 1.0;
      std::uint8_t flag = 0;
      double& value = m == 0 ? out.thickness[i] : out.gap[i];
      measureFaceRay(context, i, {sign * normal[0], sign * normal[1], sign * normal[2]}, weight, i,
                     value, flag, figures[m]);
      out.rays += 1.0;
      out.hitSum += static_cast<double>(hits.size());
      out.largestHits = std::max(out.largestHits, static_cast<double>(hits.size()));
      out.counted[m] += flag;
    }
    // Only positive thicknesses become wall samples, but totalWeight has already taken in the
    // face, so the samples can weigh less than the total.
    if (out.thickness[i] > 0.0) out.wallSamples.push_back({out.thickness[i], weight});
  }
  for (int m = 0; m < 2; ++m) out.missed[m] = static_cast<double>(counters[m][0]);
}

// The key adds the sample limit to shape and size, as in "plate/1M/100000", because the stride
// changes every list. The first request runs the ray phase, and later ones return the stored
// result.
const PhaseInput& phaseInput(const std::string& shape, const std::string& size,
                             std::uint64_t sampleLimit) {
  static std::map<std::string, std::unique_ptr<PhaseInput>> cache;
  auto& slot = cache[shape + "/" + size + "/" + std::to_string(sampleLimit)];
  if (!slot) {
    slot = std::make_unique<PhaseInput>();
    runRayPhase(input(shape, size), optionsFor(sampleLimit), *slot);
  }
  return *slot;
}

// Times the complete call on prepared input. The component counts and the document size come from
// the result of the last iteration, the ray figures from the separate cached ray phase.
void wholeCall(benchmark::State& state, std::string shape, std::string size,
               std::uint64_t sampleLimit) {
  const Input& in = input(shape, size);
  const ThicknessGapOptions options = optionsFor(sampleLimit);
  ThicknessGapResult result;
  for (auto _ : state) {
    StageOutcome out;
    benchmark::DoNotOptimize(calThicknessAndGap(out, in.bvh, in.mesh.points, in.mesh.faces,
                                                in.table, in.scale, {}, 1.0, options, result));
  }
  // Fetched after the loop, so a first run of the ray phase does not count towards the measured
  // time.
  const PhaseInput& phase = phaseInput(shape, size, sampleLimit);
  state.counters["rays"] = phase.rays;
  state.counters["hits/ray"] = phase.rays > 0 ? phase.hitSum / phase.rays : 0.0;
  state.counters["largestHits"] = phase.largestHits;
  state.counters["thicknessCounted"] = phase.counted[0];
  state.counters["thicknessMissed"] = phase.missed[0];
  state.counters["gapCounted"] = phase.counted[1];
  state.counters["gapMissed"] = phase.missed[1];
  state.counters["thicknessCandidates"] = static_cast<double>(phase.thicknessCandidates.size());
  state.counters["gapCandidates"] = static_cast<double>(phase.gapCandidates.size());
  state.counters["components"] = static_cast<double>(result.thicknessEvidence.componentCount +
                                                     result.gapEvidence.componentCount);
  state.counters["kept"] = static_cast<double>(result.thicknessEvidence.survivingComponentCount +
                                               result.gapEvidence.survivingComponentCount);
  // The document is written once, outside the timed loop, just to report its length.
  state.counters["documentBytes"] =
      static_cast<double>(writeThicknessGapQualityJson(result.thicknessEvidence, result.gapEvidence,
                                                       options, in.mesh.faces.size())
                              .size());
}

// Calls runRayPhase directly instead of using the cache, since the work has to be repeated on each
// iteration.
void rayPhase(benchmark::State& state, std::string shape, std::string size,
              std::uint64_t sampleLimit) {
  const Input& in = input(shape, size);
  const ThicknessGapOptions options = optionsFor(sampleLimit);
  PhaseInput phase;
  for (auto _ : state) {
    runRayPhase(in, options, phase);
    benchmark::DoNotOptimize(phase.thickness.data());
  }
  // phase.rays covers one iteration; this flag multiplies it by the iteration count and divides by
  // the time, so 20,000 rays in 10 ms show as 2,000,000 rays/s.
  state.counters["rays/s"] =
      benchmark::Counter(phase.rays, benchmark::Counter::kIsIterationInvariantRate);
}

void evidence(benchmark::State& state, std::string shape, std::string size,
              std::uint64_t sampleLimit) {
  const Input& in = input(shape, size);
  const PhaseInput& phase = phaseInput(shape, size, sampleLimit);
  std::vector<double> thickness;
  std::vector<double> gap;
  std::vector<std::uint32_t> ids;
  for (auto _ : state) {
    // Fresh copies give each iteration the same starting lists, whatever the calls below do to
    // them. The copying is part of the measured time. Both calls share ids, so the gap call gets
    // it as the thickness call left it.
    thickness = phase.thickness;
    gap = phase.gap;
    ids.assign(thickness.size(), 0);
    benchmark::DoNotOptimize(buildMetricQualityEvidence(phase.thicknessCandidates, in.mesh.points,
                                                        in.mesh.faces, in.table, "thickness", true,
                                                        phase.stride != 1, thickness, ids));
    benchmark::DoNotOptimize(buildMetricQualityEvidence(phase.gapCandidates, in.mesh.points,
                                                        in.mesh.faces, in.table, "gap", true,
                                                        phase.stride != 1, gap, ids));
  }
}

// Times the window search alone, on wall samples from the cached ray phase. The sample limit acts
// only through those samples, as the wall options come from the defaults.
void dominantWall(benchmark::State& state, std::string shape, std::string size,
                  std::uint64_t sampleLimit) {
  const PhaseInput& phase = phaseInput(shape, size, sampleLimit);
  const DominantWallOptions options = dominantWallOptionsFrom(ThicknessGapOptions{});
  std::vector<WallSample> samples;
  for (auto _ : state) {
    // The search gets a working copy, so the cached samples stay as they were for the next
    // iteration; the vector keeps its memory between copies.
    samples = phase.wallSamples;
    benchmark::DoNotOptimize(findWallWindow(samples, phase.totalWeight, 1.0, options));
  }
  state.counters["wallSamples"] = static_cast<double>(phase.wallSamples.size());
}

// Registers 4 kinds x 2 limits x 2 shapes x 3 sizes = 48 benchmarks, with names such as
// "rayPhase/limit100000/plate/1M" that a benchmark filter can pick from. For the 10k meshes both
// limits measure every face, because the limit exceeds the face count.
void registerAll() {
  using Fn = void (*)(benchmark::State&, std::string, std::string, std::uint64_t);
  const std::pair<const char*, Fn> kinds[] = {{"calThicknessAndGap", wholeCall},
                                              {"rayPhase", rayPhase},
                                              {"evidence", evidence},
                                              {"dominantWall", dominantWall}};
  for (const auto& [name, fn] : kinds) {
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{100000}}) {
      for (const std::string shape : {"sphere", "plate"}) {
        for (const std::string size : {"10k", "100k", "1M"}) {
          const std::string label =
              std::string(name) + "/limit" + std::to_string(limit) + "/" + shape + "/" + size;
          benchmark::RegisterBenchmark(label.c_str(), fn, shape, size, limit)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  veltis::registerAll();
  // Removes the flags the library knows from argv, so whatever is left over is reported as an
  // error by the next check.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
