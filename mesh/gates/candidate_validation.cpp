/*
 * Carries a repair candidate from validation to a verdict or a commit, recording each step in a
 * shared RepairReport. validateAndSplitFans checks the mesh, splits its vertex fans and can hand
 * back the compact form it built, which runSeamRepairAndFinalGate accepts for its gate on the same
 * mesh. That form and the caller's word on validity hold only for the exact mesh they were made
 * for, so a changed mesh is judged without them. acceptTopologyBestEffort commits a candidate
 * without the containment gate and marks the result as best effort.
 */
#include "mesh/gates/candidate_validation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/compact_edge_groups.h"
#include "mesh/gates/containment_seam_repair.h"
#include "mesh/mesh_validation.h"

namespace veltis {

namespace {

// The sorted corners together with the face's original position, which lets the result of the sort
// be mapped back to the face list.
struct KeyedFace {
  std::array<std::uint64_t, 3> key;
  std::size_t face = 0;
};

}  // namespace

// Best-effort deduplication is not among these counts, so acceptTopologyBestEffort tests it
// separately.
bool anyProductionCount(const RepairReport& report) {
  return report.productionFanVerticesAdded != 0 ||
         report.productionOpposingDuplicateFacesDropped != 0 ||
         report.productionDegenerateFacesDropped != 0 ||
         report.productionDegenerateSeamsSplit != 0 || report.productionOrphanVerticesRemoved != 0;
}

// The report is moved out, so a caller must return the result and not read `working` afterwards.
RepairReport rejectWith(RepairReport& working, std::string message) {
  working.status = RepairStatus::rejected;
  working.message = std::move(message);
  return std::move(working);
}

bool deduplicateFaces(Mesh& mesh) {
  const std::size_t count = mesh.faces.size();
  if (count == 0) return false;
  std::vector<KeyedFace> keyed(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Face& f = mesh.faces[i];
    std::array<std::uint64_t, 3> key = {f.a, f.b, f.c};
    std::sort(key.begin(), key.end());
    keyed[i] = {key, i};
  }
  // A stable sort keeps equal keys in face order, so the first of each run is the face that an
  // ordered set walked in face order would have kept.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const KeyedFace& l, const KeyedFace& r) { return l.key < r.key; });
  // Flags are indexed by original face, not by sorted position, so survivors keep their order.
  // Faces (3,4,5), (0,1,2), (2,1,0) give keep = 1, 1, 0 and the first two stay, although (0,1,2)
  // sorts first.
  std::vector<char> keep(count, 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || keyed[i].key != keyed[i - 1].key) {
      keep[keyed[i].face] = 1;
      ++kept;
    }
  }
  if (kept == count) return false;
  std::vector<Face> faces;
  faces.reserve(kept);
  for (std::size_t i = 0; i < count; ++i) {
    if (keep[i]) faces.push_back(mesh.faces[i]);
  }
  mesh.faces = std::move(faces);
  return true;
}

MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report) {
  return validateAndSplitFans(candidate, report, nullptr);
}

MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report,
                                     CompactWithEdges* unchanged) {
  return validateAndSplitFans(candidate, report, unchanged, false);
}

MeshCheckResult validateAndSplitFans(Mesh& candidate, RepairReport& report,
                                     CompactWithEdges* unchanged, bool candidateStrictlyValid) {
  // A form handed in belongs to `candidate` as it is now; the caller gets one back only when
  // `candidate` is still that mesh at the end.
  CompactWithEdges form;
  // The caller's form is emptied at once, so each early return below leaves it unheld instead of
  // describing a mesh that may have changed.
  if (unchanged != nullptr) {
    form = std::move(*unchanged);
    *unchanged = CompactWithEdges{};
  }
  MeshCheckResult strict =
      candidateStrictlyValid ? MeshCheckResult{} : validateMeshStrict(candidate);
  if (!strict.ok) return strict;
  if (!form.held) {
    form = CompactWithEdges{};
    // A mesh that cannot be made compact is not split: the count is zero and the verdict of the
    // first validation stands.
    if (!toCompactMesh(candidate, form.mesh)) {
      report.productionFanVerticesAdded = 0;
      return strict;
    }
    form.edges = buildCompactEdgeGroups(form.mesh.faces);
    form.held = true;
  }
  CompactMesh& compact = form.mesh;
  // The groups must describe exactly these faces, since the split reads its half-edge numbers as
  // positions in the face list.
  const std::uint64_t added = compact.splitNonManifoldVertexFans(form.edges);
  report.productionFanVerticesAdded = added;
  if (added == 0) {
    // A split that adds no point leaves the compact form and so its groups as they were built.
    if (unchanged != nullptr) *unchanged = std::move(form);
    return strict;
  }
  // From here the groups no longer match the faces, so the form is dropped. The caller's word
  // covered only the mesh before the split, hence the full validation; if it fails, `candidate`
  // remains the split mesh.
  candidate = fromCompactMesh(compact);
  return validateMeshStrict(candidate);
}

// The shorter overloads only fill in defaults: the strict shell containment check, no word on
// validity, no compact form and no kept topology. The work is done in the last one.
MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report) {
  return runSeamRepairAndFinalGate(candidate, metric, report, strictShellContainmentCheck());
}

MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment) {
  return runSeamRepairAndFinalGate(candidate, metric, report, checkContainment, false);
}

MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid) {
  return runSeamRepairAndFinalGate(candidate, metric, report, checkContainment,
                                   candidateStrictlyValid, nullptr);
}

MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid,
                                          CompactWithEdges* compactCandidate) {
  return runSeamRepairAndFinalGate(candidate, metric, report, checkContainment,
                                   candidateStrictlyValid, compactCandidate, nullptr);
}

MeshCheckResult runSeamRepairAndFinalGate(Mesh& candidate, Mesh& metric, RepairReport& report,
                                          const ContainmentCheck& checkContainment,
                                          bool candidateStrictlyValid,
                                          CompactWithEdges* compactCandidate,
                                          GateTopology* keptTopology) {
  SeamRepairResult seam = repairContainmentSeams(candidate);
  report.seamRepairStatus = seam.status;
  report.seamRepairCount = seam.count;
  report.seamRepairMessage = std::move(seam.message);

  if (report.seamRepairStatus == SeamRepairStatus::candidate) {
    // The variant is a different mesh, so neither the validity flag nor the compact form of
    // `candidate` may be passed along with it.
    MeshCheckResult repaired =
        runContainmentFinalGate(seam.mesh, metric, checkContainment, false, nullptr, keptTopology);
    if (repaired.ok) {
      // After adoption `compactCandidate` still describes the mesh before the seam repair, not the
      // new `candidate`.
      candidate = std::move(seam.mesh);
      report.seamRepairStatus = SeamRepairStatus::adopted;
      report.seamRepairMessage = repaired.message;
      // Seams count as a production change only once the variant is adopted; a rejected variant
      // leaves this sum alone and shows only in the seam fields.
      report.productionDegenerateSeamsSplit += report.seamRepairCount;
      return repaired;
    }
    report.seamRepairStatus = SeamRepairStatus::failed;
    report.seamRepairMessage = std::move(repaired.message);
  }

  // The seam repair works on a copy: `candidate` is still the mesh its compact form was made of.
  MeshCheckResult verdict = runContainmentFinalGate(
      candidate, metric, checkContainment, candidateStrictlyValid, compactCandidate, keptTopology);
  // The verdict on `candidate` decides, but when both meshes are refused its message also carries
  // the reason the variant failed.
  if (!verdict.ok && report.seamRepairStatus == SeamRepairStatus::failed) {
    verdict.message += "; seam repair rejected: " + report.seamRepairMessage;
  }
  return verdict;
}

RepairReport acceptTopologyBestEffort(const RepairOptions& options, RepairReport& working,
                                      MeshModel& model, const MeshIdentity& capturedSource,
                                      const MeshIdentity& capturedAccepted, Mesh&& candidate,
                                      const std::string& reason, bool deduplicated) {
  if (options.additionalFinalGate) {
    AdditionalGateResult gate = options.additionalFinalGate(candidate);
    // Only status 1 lets the candidate through. Status 0 gets a fixed message, and other values
    // pass on the gate's own.
    if (gate.status != 1) {
      return rejectWith(working, gate.status == 0 ? std::string("additional final gate is not "
                                                                "integrated")
                                                  : std::move(gate.message));
    }
  }
  // Compared after the additional gate has run, so an identity that changed during that call is
  // noticed too.
  if (model.sourceIdentity != capturedSource || model.acceptedIdentity != capturedAccepted) {
    return rejectWith(working, "mesh identity changed before candidate commit");
  }
  // The copy has to be made before the commit, which is handed `candidate` as an rvalue.
  Mesh metric;
  metric.points = candidate.points;
  metric.faces = candidate.faces;
  const bool changed = deduplicated || working.resolver.action == ResolverAction::repaired ||
                       anyProductionCount(working);

  working.bestEffortFaceDeduplication = deduplicated;
  working.status = RepairStatus::bestEffort;
  working.bestEffort = true;
  working.message = "topology best-effort analysis mesh accepted: " + reason;

  MeshModelStatus record;
  record.meshChanged = changed;
  record.finalGateAccepted = false;
  record.message = reason;
  // The captured source identity goes into the commit as well, and a refused commit turns the
  // status set above into a rejection.
  if (!model.commitRepairedMeshes(capturedSource, std::move(candidate), std::move(metric),
                                  record)) {
    return rejectWith(working, "source identity changed before candidate commit");
  }
  return std::move(working);
}

}  // namespace veltis
