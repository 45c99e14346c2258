/*
 * Winds the shells of a candidate mesh into a second mesh, proves how the shells nest, and turns
 * the ones whose winding disagrees with their nesting depth. The candidate is only read: the
 * nesting proof runs on it, while the turning happens in the metric mesh. Topology components and
 * containment entries are matched by position, so the gate checks that both describe the same
 * partition before it pairs them. The shorter overloads forward to the longest one, which orients,
 * compares, proves, turns and sums in that order.
 */
#include "mesh/gates/containment_final_gate.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "mesh/face_vertex_sets.h"
#include "mesh/orientation.h"
#include "mesh/types/extended.h"
#include "topology/face_geometry_table.h"
#include "topology/shell_containment.h"

namespace veltis {

namespace {

MeshCheckResult reject(std::string message) {
  MeshCheckResult result;
  result.ok = false;
  result.message = std::move(message);
  return result;
}

// Orientation may rewind faces but must keep every point and every face's vertex set in place.
bool sameGeometry(const Mesh& candidate, const Mesh& metric) {
  // Both size tests must come before the loops, which index the two meshes with one counter.
  if (metric.points.size() != candidate.points.size()) return false;
  if (metric.faces.size() != candidate.faces.size()) return false;
  for (std::size_t i = 0; i < candidate.points.size(); ++i) {
    const Point3& p = candidate.points[i];
    const Point3& q = metric.points[i];
    // The comparison is exact, with no tolerance. A NaN coordinate differs even from itself, so a
    // mesh holding one is refused here.
    if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
  }
  for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
    // Sorting hides the winding, so (1, 2, 3) matches (1, 3, 2). Faces are still paired by index,
    // so the same faces in another order do not match.
    if (sortedCorners(candidate.faces[i]) != sortedCorners(metric.faces[i])) return false;
  }
  return true;
}

// Every face lists the same corners in the same order.
bool sameFaces(const Mesh& candidate, const Mesh& metric) {
  if (metric.faces.size() != candidate.faces.size()) return false;
  for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
    const Face& f = candidate.faces[i];
    const Face& g = metric.faces[i];
    // A mere rotation such as (1, 2, 3) against (2, 3, 1) counts as a difference too. That only
    // costs the caller a new measurement, whereas a wrong match would let it reuse a topology that
    // is not the mesh's own.
    if (f.a != g.a || f.b != g.b || f.c != g.c) return false;
  }
  return true;
}

// Containment is proved only between closed manifold shells.
MeshCheckResult closedManifoldShells(const MeshTopology& topology) {
  // A topology without components passes, since the loop finds nothing to object to.
  for (const ShellComponent& component : topology.components) {
    if (!component.closed || !component.defectEdges.empty() ||
        !component.nonManifoldVertices.empty()) {
      return reject("containment topology has an open or non-manifold component");
    }
  }
  return MeshCheckResult{};
}

}  // namespace

ContainmentCheck strictShellContainmentCheck() {
  return [](StageOutcome& outcome, const Mesh& mesh, const std::vector<ShellComponent>& components,
            StrictShellContainment& containment) -> const StageOutcome& {
    return checkStrictShellContainment(outcome, mesh, components, containment);
  };
}

ContainmentCheck strictShellContainmentCheck(SelfScanIndex* selfScan) {
  // The pointer is captured by value, so all copies of the returned function write to the same
  // index.
  return [selfScan](StageOutcome& outcome, const Mesh& mesh,
                    const std::vector<ShellComponent>& components,
                    StrictShellContainment& containment) -> const StageOutcome& {
    return checkStrictShellContainment(outcome, mesh, components, containment, selfScan);
  };
}

MeshCheckResult prepareContainmentTopology(const Mesh& mesh, MeshTopology& topology) {
  FaceGeometryTable table;
  StageOutcome outcome;
  if (!buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok) {
    return reject("containment triangle preparation rejected: " + outcome.message);
  }
  // Success of the call and a valid state are separate conditions, and both must hold before the
  // components are read.
  if (!computeMeshTopology(outcome, mesh.points, mesh.faces, table, topology,
                           static_cast<std::int32_t>(kContainmentComponentBudget))
           .ok ||
      topology.state != ValidityState::valid) {
    return reject("containment topology rejected: " + outcome.message);
  }
  return closedManifoldShells(topology);
}

MeshCheckResult prepareRewoundContainmentTopology(const Mesh& mesh, const MeshTopology& base,
                                                  MeshTopology& topology) {
  // The face table is built anew from the rewound faces because it depends on their corner order;
  // only the partition comes from `base`.
  FaceGeometryTable table;
  StageOutcome outcome;
  if (!buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok) {
    return reject("containment triangle preparation rejected: " + outcome.message);
  }
  if (!computeRewoundMeshTopology(outcome, base, mesh.points, mesh.faces, table, topology).ok ||
      topology.state != ValidityState::valid) {
    return reject("containment topology rejected: " + outcome.message);
  }
  return closedManifoldShells(topology);
}

MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric) {
  // The defaults added along the overload chain are the cautious ones: the production proof, no
  // promise of strict validity, no compact form and no topology record.
  return runContainmentFinalGate(candidate, metric, strictShellContainmentCheck());
}

MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment) {
  return runContainmentFinalGate(candidate, metric, checkContainment, false);
}

MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid) {
  return runContainmentFinalGate(candidate, metric, checkContainment, candidateStrictlyValid,
                                 nullptr);
}

MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid,
                                        CompactWithEdges* compactCandidate) {
  return runContainmentFinalGate(candidate, metric, checkContainment, candidateStrictlyValid,
                                 compactCandidate, nullptr);
}

MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid,
                                        CompactWithEdges* compactCandidate,
                                        GateTopology* keptTopology) {
  // Cleared before the first possible return, so a record reused from an earlier run cannot still
  // look held after a rejection.
  if (keptTopology != nullptr) keptTopology->held = false;
  MeshCheckResult oriented;
  // A held compact form takes precedence over the flag, so it selects the strictly valid route
  // even when `candidateStrictlyValid` is false.
  if (compactCandidate != nullptr && compactCandidate->held) {
    oriented = orientStrictlyValidMeshShells(*compactCandidate, metric);
  } else if (candidateStrictlyValid) {
    oriented = orientStrictlyValidMeshShells(candidate, metric);
  } else {
    oriented = orientMeshShells(candidate, metric);
  }
  if (!oriented.ok) return oriented;
  // The later steps rest on this test: it lets the candidate's partition serve as the base for the
  // metric mesh.
  if (!sameGeometry(candidate, metric)) {
    return reject("material orientation changed the accepted geometry");
  }

  MeshTopology candidateTopology;
  MeshCheckResult prepared = prepareContainmentTopology(candidate, candidateTopology);
  if (!prepared.ok) return prepared;

  StrictShellContainment containment;
  StageOutcome proof;
  (void)checkContainment(proof, candidate, candidateTopology.components, containment);
  // The verdict is read from `proof` and `containment`, not from the returned reference. The size
  // test matters because entry i is later applied to component i.
  if (!proof.ok || containment.state != ValidityState::valid || !containment.checked ||
      containment.componentContainment.size() != candidateTopology.components.size()) {
    return reject("containment final gate rejected: " + proof.message);
  }

  // The metric mesh differs from the candidate only in the corner order of rewound faces (checked
  // above), so its partition is the candidate's; only the volumes are measured again. When
  // orientation turned no face at all, the metric's points (checked above) and faces are the
  // candidate's bit for bit: its face table, its checks and every measurement are then the same
  // function of the same input, so the candidate's topology is the metric's.
  MeshTopology rewoundTopology;
  // A pointer selects the topology without copying it. `rewoundTopology` is declared outside the
  // branch so that the pointer stays valid after it.
  const MeshTopology* metricTopologyOf = &candidateTopology;
  if (!sameFaces(candidate, metric)) {
    prepared = prepareRewoundContainmentTopology(metric, candidateTopology, rewoundTopology);
    if (!prepared.ok) return prepared;
    metricTopologyOf = &rewoundTopology;
  }
  const MeshTopology& metricTopology = *metricTopologyOf;
  // Equal face-to-component maps ensure that component i means the same shell in the proof and in
  // the metric mesh; otherwise a depth could be applied to the wrong shell.
  if (metricTopology.faceComponent != candidateTopology.faceComponent ||
      metricTopology.components.size() != containment.componentContainment.size()) {
    return reject("material orientation changed the containment face partition");
  }

  // Kahan summation in extended precision: a large body and many small cavities must not lose
  // the cavities to rounding.
  Extended sum = 0;
  // Holds what the last addition rounded off, with opposite sign. With three decimal digits,
  // adding 4 to 1000 gives 1000 and a compensation of -4; the next 4 becomes 8, so the sum moves
  // to 1010 and the compensation to 2, which together stand for the exact 1008.
  Extended compensation = 0;
  for (std::size_t i = 0; i < metricTopology.components.size(); ++i) {
    const ShellComponent& component = metricTopology.components[i];
    const ComponentContainment& entry = containment.componentContainment[i];
    const double volume = component.signedVolume;
    // A zero volume has no sign, so the winding of such a shell cannot be judged.
    if (!entry.classified || volume == 0.0) {
      return reject("material orientation requires classified non-zero closed shells");
    }
    // Depth 0 is an outer body, depth 1 a cavity in it, depth 2 a body inside that cavity, and so
    // on alternately.
    const bool cavity = entry.depth % 2 == 1;
    if ((cavity && volume > 0.0) || (!cavity && volume < 0.0)) {
      for (const std::uint32_t face : component.faces) {
        // A rejection here can leave some shells already turned in `metric`.
        if (face >= metric.faces.size()) {
          return reject("material orientation component references an invalid face");
        }
        // Exchanging two corners reverses the winding and keeps the vertex set.
        std::swap(metric.faces[face].b, metric.faces[face].c);
      }
    }
    // The stored volume still has its sign from before any turn, so the sign is taken from the
    // role instead: a cavity measured as 5 or as -5 contributes -5 either way.
    const Extended magnitude = std::fabs(Extended(volume));
    const Extended term = (cavity ? -magnitude : magnitude) - compensation;
    const Extended next = sum + term;
    compensation = (next - sum) - term;
    sum = next;
  }

  const Extended total = std::fabs(sum);
  // No face turned here nor by the orientation: the metric mesh is the candidate bit for bit, and
  // the candidate's topology (computed with the session's component budget) is its topology.
  if (keptTopology != nullptr && metricTopologyOf == &candidateTopology &&
      sameFaces(candidate, metric)) {
    // The faces are compared again in the condition above because the loop may have turned shells
    // since the first comparison. Moving the topology out is possible only now, as nothing below
    // reads it.
    keptTopology->topology = std::move(candidateTopology);
    keptTopology->held = true;
  }
  MeshCheckResult accepted;
  accepted.message = "containment final gate accepted";
  // The range is tested first because converting a value beyond the range of double is undefined;
  // such a total is reported as infinity.
  accepted.materialVolume = total > Extended(std::numeric_limits<double>::max())
                                ? std::numeric_limits<double>::infinity()
                                : static_cast<double>(total);
  return accepted;
}

}  // namespace veltis
