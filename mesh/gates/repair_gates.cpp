/*
 * Takes a copy of the source mesh through cleaning, the resolver, fan splitting, seam repair and
 * the final gate, and commits the result to the model only if the mesh identities are still those
 * captured at the start. Along the way it carries forward what is already known of the mesh, such
 * as strict validity or its compact form, so that later steps can skip work; this knowledge is
 * dropped as soon as the mesh may differ. A failed resolver or gate ends in a rejection or, if the
 * options allow it, in a best-effort result.
 */
#include "mesh/gates/repair_gates.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "mesh/gates/candidate_validation.h"
#include "mesh/production_cleanup.h"
#include "resolver/monotonic_clock.h"
#include "resolver/resolve_non_manifold.h"

namespace veltis {

namespace {

MeshCheckResult cleanInto(Mesh& mesh, RepairReport& report, bool* strictlyValid) {
  // The cleaning before the resolver and the one after it write to the same four report fields.
  // `strictlyValid` may be null when the caller has no use for the answer.
  return cleanProductionMesh(
      mesh, report.productionOpposingDuplicateFacesDropped, report.productionDegenerateFacesDropped,
      report.productionDegenerateSeamsSplit, report.productionOrphanVerticesRemoved, strictlyValid);
}

// Gathers the counters into one value, so that a snapshot taken before cleaning can be compared
// with the state after it.
std::array<std::uint64_t, 4> cleaningCounts(const RepairReport& report) {
  return {report.productionOpposingDuplicateFacesDropped, report.productionDegenerateFacesDropped,
          report.productionDegenerateSeamsSplit, report.productionOrphanVerticesRemoved};
}

// Points and faces bit for bit.
bool sameMesh(const Mesh& x, const Mesh& y) {
  // The byte comparison below would also read padding, whose content is unspecified, and could
  // then call equal points different.
  static_assert(sizeof(Point3) == 3 * sizeof(double), "Point3 holds three doubles and no padding");
  if (x.points.size() != y.points.size() || x.faces.size() != y.faces.size()) return false;
  // An empty vector may return a null pointer, which memcmp must not be given even for a length of
  // zero. Comparing bytes also tells -0.0 from 0.0, which a comparison of values would not.
  if (!x.points.empty() &&
      std::memcmp(x.points.data(), y.points.data(), x.points.size() * sizeof(Point3)) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < x.faces.size(); ++i) {
    const Face& f = x.faces[i];
    const Face& g = y.faces[i];
    if (f.a != g.a || f.b != g.b || f.c != g.c) return false;
  }
  return true;
}

// Everything after the source check; may throw, the caller turns that into status exception.
RepairReport runChain(MeshModel& model, const RepairOptions& options,
                      const RepairGateServices& services, const MeshIdentity& capturedSource,
                      const MeshIdentity& capturedAccepted, RepairReport& report) {
  // All steps work on this copy, so `model.source` is still intact when the chain is left early.
  Mesh working = model.source;
  const std::array<std::uint64_t, 4> countsBeforeClean = cleaningCounts(report);
  bool strictAsCleaned = false;
  MeshCheckResult cleaned = cleanInto(working, report, &strictAsCleaned);
  if (!cleaned.ok) return rejectWith(report, std::move(cleaned.message));
  // Cleaning counts every face it drops or splits and every point it removes, so a clean that
  // counted nothing left `working` as it was: cleaning that mesh again changes nothing, counts
  // nothing and accepts it.
  const bool cleanedUnchanged = cleaningCounts(report) == countsBeforeClean;

  CompactMesh compact;
  // `working` is kept after the conversion: it is the fallback when the resolver fails and the
  // reference for judging whether the resolver changed anything.
  if (!toCompactMesh(working, compact)) {
    return rejectWith(report, "source mesh index conversion rejected");
  }

  const auto start = std::chrono::steady_clock::now();
  CompactWithEdges inputForm;
  // The resolver works on `compact` in place, so the same variable is its input before the call
  // and its result after it.
  report.resolver = services.resolve(compact, options, &inputForm);
  const auto stop = std::chrono::steady_clock::now();
  // Counting nanoseconds keeps the fraction of a millisecond: 2500000 ns become 2.5 ms.
  report.resolveMs =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()) /
      1000000.0;

  // Written as a list of the good outcomes, so an action not named here counts as a failure.
  const bool resolverFailed = report.resolver.action != ResolverAction::unchanged &&
                              report.resolver.action != ResolverAction::repaired;
  Mesh candidate;
  bool candidateStrictlyValid = false;  // known to pass validateMeshStrict as it stands
  bool deduplicated = false;
  if (resolverFailed) {
    if (!options.allowBestEffort) return rejectWith(report, "resolver candidate rejected");
    // Best effort starts from the cleaned source and ignores what the failed resolver left in
    // `compact`.
    candidate = std::move(working);
    deduplicated = deduplicateFaces(candidate);
  } else {
    candidate = fromCompactMesh(compact);
    // Comparing is far cheaper than cleaning: a resolver that handed back its input bit for bit
    // hands back a mesh that cleaning has just left as it was. `compact` is then the resolver's
    // input too, which is what the resolver's form was built for.
    if (!cleanedUnchanged || !sameMesh(candidate, working)) {
      // Both forms describe the mesh as it was before the cleaning below, so they are dropped.
      // `candidateStrictlyValid` stays false for the same reason, and the validation gets no
      // promise about the mesh.
      compact = CompactMesh{};
      inputForm = CompactWithEdges{};
      cleaned = cleanInto(candidate, report, nullptr);
      if (!cleaned.ok) return rejectWith(report, std::move(cleaned.message));
    } else {
      // The answer was given for `working`, and it carries over only because `candidate` has just
      // been found identical to it.
      candidateStrictlyValid = strictAsCleaned;
      // Without edge groups there is no form to pass on and `held` is not set. Otherwise the mesh
      // is moved in beside its groups, which completes the form.
      if (!inputForm.edges.groupStart.empty()) {
        inputForm.mesh = std::move(compact);
        inputForm.held = true;
      }
    }
    compact = CompactMesh{};
  }

  // Kept only on the strict road below, where `candidate` is not changed again before its gate.
  CompactWithEdges compactCandidate = std::move(inputForm);
  // A moved-from object need not be empty, so it is reset explicitly.
  inputForm = CompactWithEdges{};
  MeshCheckResult validated = validateAndSplitFans(
      candidate, report, resolverFailed ? nullptr : &compactCandidate, candidateStrictlyValid);
  if (!validated.ok) return rejectWith(report, std::move(validated.message));

  if (resolverFailed) {
    report.finalGateStatus = 2;
    report.finalGate = "resolver candidate rejected";
    // A separate copy keeps the reason independent of `report.finalGate`, since the report itself
    // is handed to the same call.
    const std::string reason = report.finalGate;
    return acceptTopologyBestEffort(options, report, model, capturedSource, capturedAccepted,
                                    std::move(candidate), reason, deduplicated);
  }

  // validateAndSplitFans has just checked `candidate` as it stands.
  Mesh metric;
  MeshCheckResult verdict =
      runSeamRepairAndFinalGate(candidate, metric, report, services.checkContainment, true,
                                &compactCandidate, services.keptTopology);
  // In the report 1 stands for an accepted final gate and 2 for a refused one.
  report.finalGateStatus = verdict.ok ? 1 : 2;
  report.finalGate = verdict.message;
  if (!verdict.ok) {
    if (options.allowBestEffort) {
      // The last argument is false because faces are deduplicated only on the road of the failed
      // resolver.
      return acceptTopologyBestEffort(options, report, model, capturedSource, capturedAccepted,
                                      std::move(candidate), verdict.message, false);
    }
    return rejectWith(report, std::move(verdict.message));
  }

  if (options.additionalFinalGate) {
    // This gate sees the candidate, not the metric mesh, and its status and message replace those
    // of the containment gate. A refusal here rejects the run even when best effort is allowed.
    AdditionalGateResult gate = options.additionalFinalGate(candidate);
    report.finalGateStatus = gate.status;
    report.finalGate = std::move(gate.message);
    // Status 0 means that no such gate is available, 1 that it accepted, and any other value is a
    // refusal explained by its own message.
    if (gate.status == 0) return rejectWith(report, "additional final gate is not integrated");
    if (gate.status != 1) return rejectWith(report, report.finalGate);
    if (report.finalGate.empty()) {
      report.finalGate = "containment and additional final gates accepted";
    }
  }

  // The injected services and the additional gate have run since the identities were captured, so
  // the model is compared again before anything is written to it.
  if (model.sourceIdentity != capturedSource || model.acceptedIdentity != capturedAccepted) {
    return rejectWith(report, "mesh identity changed before candidate commit");
  }

  // Cleaning alone also counts as a change: a source that lost one orphan vertex is reported as
  // repaired even if the resolver left it alone.
  const bool changed =
      report.resolver.action == ResolverAction::repaired || anyProductionCount(report);
  report.status = changed ? RepairStatus::repaired : RepairStatus::unchanged;
  report.message = changed ? "repaired and accepted by the containment final gate"
                           : "source required no resolver repair and passed the containment "
                             "final gate";
  MeshModelStatus record;
  record.meshChanged = changed;
  record.finalGateAccepted = true;
  record.acceptedVolume = verdict.materialVolume;
  record.message = report.finalGate;
  // Both meshes are handed over here and must not be read afterwards. The commit receives the
  // captured source identity and can still refuse, which becomes a rejection.
  if (!model.commitRepairedMeshes(capturedSource, std::move(candidate), std::move(metric),
                                  record)) {
    return rejectWith(report, "source identity changed before candidate commit");
  }
  // `report` is a reference, so a plain return would copy it.
  return std::move(report);
}

}  // namespace

// The result refers into `model`, so it lives no longer than the model and follows later changes
// to that mesh. The metric mesh is chosen only for the two statuses set after the final gate
// accepted.
const Mesh& analysisMeshOf(const MeshModel& model, RepairStatus status) {
  switch (status) {
    case RepairStatus::unchanged:
    case RepairStatus::repaired:
      return model.metric;
    case RepairStatus::bestEffort:
      return model.accepted;
    case RepairStatus::rejected:
    case RepairStatus::exception:
      break;
  }
  return model.source;
}

RepairGateServices productionRepairGateServices() {
  RepairGateServices services;
  services.resolve = [](CompactMesh& mesh, const RepairOptions& options,
                        CompactWithEdges* inputForm) {
    return resolveNonManifold(mesh, options, MonotonicClock(steadyClockMs), inputForm);
  };
  services.checkContainment = strictShellContainmentCheck();
  return services;
}

RepairReport runRepairGates(MeshModel& model, const RepairOptions& options) {
  return runRepairGates(model, options, productionRepairGateServices());
}

RepairReport runRepairGates(MeshModel& model, const RepairOptions& options,
                            const RepairGateServices& services) {
  RepairReport report;
  // Cleared before the first return, so the status of an earlier run does not survive a call
  // without a loaded source.
  model.clearStatus();
  if (model.sourceIdentity.serial == 0) {
    report.message = "source mesh is not loaded";
    return report;
  }
  // Copies, not references: comparing them with the model later is what reveals a change during
  // the run.
  const MeshIdentity capturedSource = model.sourceIdentity;
  const MeshIdentity capturedAccepted = model.acceptedIdentity;
  // The report is moved out only on return, so an exception leaves in it everything the steps
  // wrote so far.
  try {
    return runChain(model, options, services, capturedSource, capturedAccepted, report);
  } catch (const std::exception& error) {
    report.message = error.what();
  } catch (...) {
    report.message = "mesh repair exception";
  }
  // With a changed identity the status may belong to another mesh, so it is cleared only while
  // both identities still match.
  if (model.sourceIdentity == capturedSource && model.acceptedIdentity == capturedAccepted) {
    model.clearStatus();
  }
  report.status = RepairStatus::exception;
  return report;
}

}  // namespace veltis
