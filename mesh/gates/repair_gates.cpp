#include "mesh/gates/repair_gates.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "mesh/gates/candidate_validation.h"
#include "mesh/production_cleanup.h"
#include "resolver/resolve_non_manifold.h"

namespace veltis {

namespace {

MeshCheckResult cleanInto(Mesh& mesh, RepairReport& report) {
  return cleanProductionMesh(
      mesh, report.productionOpposingDuplicateFacesDropped, report.productionDegenerateFacesDropped,
      report.productionDegenerateSeamsSplit, report.productionOrphanVerticesRemoved);
}

// Everything after the source check; may throw, the caller turns that into status exception.
RepairReport runChain(MeshModel& model, const RepairOptions& options,
                      const RepairGateServices& services, const MeshIdentity& capturedSource,
                      const MeshIdentity& capturedAccepted, RepairReport& report) {
  Mesh working = model.source;
  MeshCheckResult cleaned = cleanInto(working, report);
  if (!cleaned.ok) return rejectWith(report, std::move(cleaned.message));

  CompactMesh compact;
  if (!toCompactMesh(working, compact)) {
    return rejectWith(report, "source mesh index conversion rejected");
  }

  const auto start = std::chrono::steady_clock::now();
  report.resolver = services.resolve(compact, options);
  const auto stop = std::chrono::steady_clock::now();
  report.resolveMs =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()) /
      1000000.0;

  const bool resolverFailed = report.resolver.action != ResolverAction::unchanged &&
                              report.resolver.action != ResolverAction::repaired;
  Mesh candidate;
  bool deduplicated = false;
  if (resolverFailed) {
    if (!options.allowBestEffort) return rejectWith(report, "resolver candidate rejected");
    candidate = std::move(working);
    deduplicated = deduplicateFaces(candidate);
  } else {
    candidate = fromCompactMesh(compact);
    compact = CompactMesh{};
    cleaned = cleanInto(candidate, report);
    if (!cleaned.ok) return rejectWith(report, std::move(cleaned.message));
  }

  MeshCheckResult validated = validateAndSplitFans(candidate, report);
  if (!validated.ok) return rejectWith(report, std::move(validated.message));

  if (resolverFailed) {
    report.finalGateStatus = 2;
    report.finalGate = "resolver candidate rejected";
    const std::string reason = report.finalGate;
    return acceptTopologyBestEffort(options, report, model, capturedSource, capturedAccepted,
                                    std::move(candidate), reason, deduplicated);
  }

  // validateAndSplitFans has just checked `candidate` as it stands.
  Mesh metric;
  MeshCheckResult verdict =
      runSeamRepairAndFinalGate(candidate, metric, report, services.checkContainment, true);
  report.finalGateStatus = verdict.ok ? 1 : 2;
  report.finalGate = verdict.message;
  if (!verdict.ok) {
    if (options.allowBestEffort) {
      return acceptTopologyBestEffort(options, report, model, capturedSource, capturedAccepted,
                                      std::move(candidate), verdict.message, false);
    }
    return rejectWith(report, std::move(verdict.message));
  }

  if (options.additionalFinalGate) {
    AdditionalGateResult gate = options.additionalFinalGate(candidate);
    report.finalGateStatus = gate.status;
    report.finalGate = std::move(gate.message);
    if (gate.status == 0) return rejectWith(report, "additional final gate is not integrated");
    if (gate.status != 1) return rejectWith(report, report.finalGate);
    if (report.finalGate.empty()) {
      report.finalGate = "containment and additional final gates accepted";
    }
  }

  if (model.sourceIdentity != capturedSource || model.acceptedIdentity != capturedAccepted) {
    return rejectWith(report, "mesh identity changed before candidate commit");
  }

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
  if (!model.commitRepairedMeshes(capturedSource, std::move(candidate), std::move(metric),
                                  record)) {
    return rejectWith(report, "source identity changed before candidate commit");
  }
  return std::move(report);
}

}  // namespace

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
  services.resolve = [](CompactMesh& mesh, const RepairOptions& options) {
    return resolveNonManifold(mesh, options);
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
  model.clearStatus();
  if (model.sourceIdentity.serial == 0) {
    report.message = "source mesh is not loaded";
    return report;
  }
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
  if (model.sourceIdentity == capturedSource && model.acceptedIdentity == capturedAccepted) {
    model.clearStatus();
  }
  report.status = RepairStatus::exception;
  return report;
}

}  // namespace veltis
