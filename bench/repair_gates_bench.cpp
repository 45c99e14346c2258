// The repair gate chain on clean closed meshes: a torus and a cube holding a spherical cavity, of
// about 100k and 1M faces. Prints, per case, the time of each stage as the chain runs them (the two
// clean-ups, the resolver on its already-closed path, the fan split, the seam scan and the final
// gate's orientation, two topologies and containment proof), then the whole chain with faces per
// second, peak resident memory and the ending status, so it shows whether the containment budgets
// still accept a large good mesh.
//   veltis_repair_gates_bench            every case
//   veltis_repair_gates_bench --quick    the 10k cases only (the CI smoke run)
//   veltis_repair_gates_bench TEXT       the cases whose name holds TEXT

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mesh/gates/candidate_validation.h"
#include "mesh/gates/containment_final_gate.h"
#include "mesh/gates/containment_seam_repair.h"
#include "mesh/gates/repair_gates.h"
#include "mesh/mesh_model.h"
#include "mesh/orientation.h"
#include "mesh/production_cleanup.h"
#include "resolver/resolve_non_manifold.h"
#include "testing/shapes/uv_sphere.h"
#include "topology/shell_containment.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;

double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The text after the 6-character label is a number in KiB. Without such a file no line is read
    // and the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 2 * around * across faces, wound outward.
Mesh torus(std::uint64_t around, std::uint64_t across) {
  Mesh mesh;
  // Points are stored ring by ring, so point (i, j) has index i * across + j, which the index
  // helper below relies on.
  const double major = 30.0, minor = 10.0;
  for (std::uint64_t i = 0; i < around; ++i) {
    const double u = 2.0 * kPi * double(i) / double(around);
    for (std::uint64_t j = 0; j < across; ++j) {
      const double v = 2.0 * kPi * double(j) / double(across);
      // Distance from the z axis: 40 on the outer rim (v = 0) and 20 on the inner one.
      const double r = major + minor * std::cos(v);
      mesh.points.push_back({r * std::cos(u), r * std::sin(u), minor * std::sin(v)});
    }
  }
  // Wraps both indices, so the last ring and column join the first without duplicate points and
  // the surface closes. With 100 by 50, at(100, 3) is 3 and at(99, 50) is 4950.
  const auto at = [&](std::uint64_t i, std::uint64_t j) {
    return (i % around) * across + j % across;
  };
  for (std::uint64_t i = 0; i < around; ++i) {
    for (std::uint64_t j = 0; j < across; ++j) {
      // Both triangles of a quad share the diagonal from (i, j) to (i + 1, j + 1) and run along it
      // in opposite directions, as consistent winding requires.
      mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// The 60 mm cube around a sphere of radius 20 wound inward: 12 + 2 * slices * (stacks - 1) faces.
Mesh cubeWithSphericalCavity(std::uint64_t slices, std::uint64_t stacks) {
  Mesh mesh;
  // The bits of the corner number choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner
  // 5 is (30, -30, 30).
  for (int i = 0; i < 8; ++i) {
    mesh.points.push_back({(i & 1) ? 30.0 : -30.0, (i & 2) ? 30.0 : -30.0, (i & 4) ? 30.0 : -30.0});
  }
  // Wound outward: {0, 2, 3} lies at z = -30 and its normal points towards -z.
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {4, 5, 7}, {4, 7, 6}};
  const Mesh sphere = testing::uvSphereMesh(20.0, slices, stacks);
  // Taken before the sphere points are appended, so it is 8 and sphere point 0 becomes point 8.
  // The two shells share no vertex.
  const std::uint64_t offset = mesh.points.size();
  mesh.points.insert(mesh.points.end(), sphere.points.begin(), sphere.points.end());
  // Swapping the last two corners turns each sphere face over.
  for (const Face& f : sphere.faces)
    mesh.faces.push_back({f.a + offset, f.c + offset, f.b + offset});
  return mesh;
}

// Times the stages one by one, each on the result of the one before, then the whole chain on a
// fresh copy of the source. The two parts are separate runs, so the chain time is not the sum of
// the lines above it. A stage that reports a problem has its message printed and the case goes on.
void runCase(const char* name, const Mesh& source) {
  const RepairOptions options;
  RepairReport report;
  std::printf("%s: %zu faces, %zu points\n", name, source.faces.size(), source.points.size());

  // A copy, because the clean-up works on the mesh it is given and the source is needed again for
  // the whole chain.
  Mesh working = source;
  auto start = Clock::now();
  MeshCheckResult check = cleanProductionMesh(
      working, report.productionOpposingDuplicateFacesDropped,
      report.productionDegenerateFacesDropped, report.productionDegenerateSeamsSplit,
      report.productionOrphanVerticesRemoved);
  std::printf("  first clean-up      %10.1f ms  %s\n", msSince(start), check.message.c_str());

  CompactMesh compact;
  // The resolver takes the compact form. The conversions to and from it lie outside the timed
  // spans.
  if (!toCompactMesh(working, compact)) std::printf("  index conversion refused\n");
  start = Clock::now();
  const ResolverReport resolver = resolveNonManifold(compact, options);
  std::printf("  resolver            %10.1f ms  action %d\n", msSince(start), int(resolver.action));

  // From here on this one mesh goes through the second clean-up, the fan split, the seam scan and
  // the gate steps, so their order matters.
  Mesh candidate = fromCompactMesh(compact);
  start = Clock::now();
  check = cleanProductionMesh(candidate, report.productionOpposingDuplicateFacesDropped,
                              report.productionDegenerateFacesDropped,
                              report.productionDegenerateSeamsSplit,
                              report.productionOrphanVerticesRemoved);
  std::printf("  second clean-up     %10.1f ms  %s\n", msSince(start), check.message.c_str());

  start = Clock::now();
  check = validateAndSplitFans(candidate, report);
  std::printf("  validate and split  %10.1f ms  %s\n", msSince(start), check.message.c_str());

  start = Clock::now();
  const SeamRepairResult seams = repairContainmentSeams(candidate);
  std::printf("  seam scan           %10.1f ms  status %d\n", msSince(start), int(seams.status));

  // Second mesh of the orientation step; it is not used again until the rewound topology.
  Mesh metric;
  start = Clock::now();
  check = orientMeshShells(candidate, metric);
  std::printf("  gate: orientation   %10.1f ms  %s\n", msSince(start), check.message.c_str());
  MeshTopology candidateTopology, metricTopology;
  start = Clock::now();
  // Has to come before the next two steps: the containment check takes the components found here,
  // and the rewound topology starts from this result.
  check = prepareContainmentTopology(candidate, candidateTopology);
  std::printf("  gate: topology      %10.1f ms  %s\n", msSince(start), check.message.c_str());
  StrictShellContainment containment;
  StageOutcome proof;
  start = Clock::now();
  (void)checkStrictShellContainment(proof, candidate, candidateTopology.components, containment);
  // Printing the candidate pairs beside their budget shows how close a mesh comes to the limit
  // even when the proof succeeds.
  std::printf("  gate: containment   %10.1f ms  %s (candidates %u of %u)\n", msSince(start),
              proof.ok ? "proved" : proof.message.c_str(), containment.candidatePairs,
              containment.candidateBudget);
  start = Clock::now();
  check = prepareRewoundContainmentTopology(metric, candidateTopology, metricTopology);
  std::printf("  gate: rewound topo  %10.1f ms  %s\n", msSince(start), check.message.c_str());

  MeshModel model;
  MeshModelStatus loaded;
  // The copy of the source is made and stored before the clock starts, so it is not part of the
  // chain time.
  model.storeSourceMesh(Mesh(source), loaded);
  start = Clock::now();
  const RepairReport chain = runRepairGates(model, options);
  const double ms = msSince(start);
  // 100000 faces in 500 ms print as 200000 faces/s. The peak is that of the whole process,
  // separate stages and earlier cases included, so it does not fall from one case to the next.
  std::printf("  whole chain         %10.1f ms  %.0f faces/s  peak %.0f MiB  %s: %s\n", ms,
              double(source.faces.size()) / (ms / 1000.0), peakResidentMiB(),
              repairStatusName(chain.status), chain.message.c_str());
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  using namespace veltis;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Only the first argument is looked at, so it is either --quick or a piece of a case name. An
  // empty filter lets every case through.
  const std::string filter = argc > 1 && !quick ? argv[1] : "";
  struct Case {
    const char* name;
    // A function instead of a finished mesh, so a mesh with a million faces is built only if its
    // case is selected.
    Mesh (*make)();
    bool small;
  };
  // The torus sizes are exact, such as 2 * 250 * 200 = 100000. The cavity cases are close to their
  // names: 12 + 2 * 250 * 199 = 99512.
  const Case cases[] = {
      {"torus 10k", [] { return torus(100, 50); }, true},
      {"cube with cavity 10k", [] { return cubeWithSphericalCavity(100, 51); }, true},
      {"torus 100k", [] { return torus(250, 200); }, false},
      {"cube with cavity 100k", [] { return cubeWithSphericalCavity(250, 200); }, false},
      {"torus 1M", [] { return torus(1000, 500); }, false},
      {"cube with cavity 1M", [] { return cubeWithSphericalCavity(1000, 500); }, false},
  };
  for (const Case& c : cases) {
    // Skips the larger cases under --quick; without it the small ones run too.
    if (quick != c.small && quick) continue;
    // A case-sensitive substring match: "1M" selects two cases, "torus" three.
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    // The mesh is a temporary that lives until runCase returns, so it is freed before the next one
    // is built.
    runCase(c.name, c.make());
  }
  return 0;
}
