#pragma once
// The options that steer the repair gate chain and the report it fills.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "mesh/types/mesh_types.h"
#include "resolver/report/resolver_report.h"

namespace veltis {

// The verdict of an additional final gate.
struct AdditionalGateResult {
  std::int32_t status = 0;  // 1 accepts; 0 rejects as not integrated; any other value rejects
  std::string message;      // the gate's verdict text, may be empty
};

// An optional extra acceptance test of a candidate mesh; an empty gate is never called.
using AdditionalFinalGate = std::function<AdditionalGateResult(const Mesh&)>;

// Both programs use these compiled-in values. The four tolerances must be finite and not
// negative, or the resolver refuses to run.
struct RepairOptions {
  double weldTolerance = 1e-5;  // mm; above 0, every resolver candidate must survive a re-weld
  double secondaryTolerance = 0.002;  // mm
  double boundsTolerance = 0.01;      // largest extent change, relative to the bounding diagonal
  double timeBudgetMs = 0.0;          // ms; 0 selects the automatic resolver budget
  AdditionalFinalGate additionalFinalGate;  // empty in both programs
  bool allowBestEffort = true;              // permits the topology best-effort acceptance
};

// Outcome of the repair gate chain. A value below rejected is set only together with a commit
// of the accepted and metric meshes.
enum class RepairStatus : std::int32_t {
  unchanged = 0,   // the source needed no repair and passed the containment final gate
  repaired = 1,    // the committed mesh differs from the source and passed the final gate
  bestEffort = 2,  // committed by the topology best-effort acceptance
  rejected = 3,    // nothing was committed
  exception = 4,   // an exception ended the chain
};

// The name the manifest writes; empty for a value outside the enumeration.
inline const char* repairStatusName(RepairStatus status) {
  switch (status) {
    case RepairStatus::unchanged:
      return "unchanged";
    case RepairStatus::repaired:
      return "repaired";
    case RepairStatus::bestEffort:
      return "best_effort";
    case RepairStatus::rejected:
      return "rejected";
    case RepairStatus::exception:
      return "exception";
  }
  return "";
}

// Outcome of the containment seam repair as the report carries it.
enum class SeamRepairStatus : std::int32_t {
  notRun = 0,     // the report's initial value; the seam repair never returns it
  noSeam = 1,     // the candidate has no degenerate face
  failed = 2,     // degenerate faces this repair cannot remove, or the gate rejected the repair
  candidate = 3,  // every cap was flipped; the result carries the repaired mesh
  adopted = 4,    // the final gate accepted the repaired mesh and it replaced the candidate
};

// Everything one repair gate chain learned. Owns its texts, the resolver's texts and its
// skipped list; holds no mesh. A moved-from report keeps its numbers and flags but has empty
// texts and an empty skipped list, so nothing reads a stale message twice.
struct RepairReport {
  RepairStatus status = RepairStatus::rejected;
  ResolverReport resolver;  // keeps its initial values when the chain stopped before the resolver
  std::int32_t finalGateStatus = 0;  // 0 no verdict, 1 gate accepted, 2 rejected, or the
                                     // additional gate's status when that gate ran
  std::string finalGate;             // the verdict text that goes with finalGateStatus
  SeamRepairStatus seamRepairStatus = SeamRepairStatus::notRun;
  std::uint64_t seamRepairCount = 0;
  std::string seamRepairMessage;
  double resolveMs = 0.0;  // wall time of the resolver call, monotonic clock
  bool bestEffort = false;
  bool bestEffortFaceDeduplication = false;
  // The production counters: any non-zero one makes a committed candidate count as changed.
  std::uint64_t productionFanVerticesAdded = 0;
  std::uint64_t productionOpposingDuplicateFacesDropped = 0;
  std::uint64_t productionDegenerateFacesDropped = 0;
  std::uint64_t productionDegenerateSeamsSplit = 0;
  std::uint64_t productionOrphanVerticesRemoved = 0;
  std::string message;  // the outcome text

  RepairReport() = default;
  RepairReport(const RepairReport&) = default;
  RepairReport& operator=(const RepairReport&) = default;
  ~RepairReport() = default;

  RepairReport(RepairReport&& other) noexcept
      : status(other.status),
        resolver(std::move(other.resolver)),
        finalGateStatus(other.finalGateStatus),
        finalGate(std::move(other.finalGate)),
        seamRepairStatus(other.seamRepairStatus),
        seamRepairCount(other.seamRepairCount),
        seamRepairMessage(std::move(other.seamRepairMessage)),
        resolveMs(other.resolveMs),
        bestEffort(other.bestEffort),
        bestEffortFaceDeduplication(other.bestEffortFaceDeduplication),
        productionFanVerticesAdded(other.productionFanVerticesAdded),
        productionOpposingDuplicateFacesDropped(other.productionOpposingDuplicateFacesDropped),
        productionDegenerateFacesDropped(other.productionDegenerateFacesDropped),
        productionDegenerateSeamsSplit(other.productionDegenerateSeamsSplit),
        productionOrphanVerticesRemoved(other.productionOrphanVerticesRemoved),
        message(std::move(other.message)) {
    other.clearTexts();
  }

  RepairReport& operator=(RepairReport&& other) noexcept {
    if (this == &other) return *this;
    status = other.status;
    resolver = std::move(other.resolver);
    finalGateStatus = other.finalGateStatus;
    finalGate = std::move(other.finalGate);
    seamRepairStatus = other.seamRepairStatus;
    seamRepairCount = other.seamRepairCount;
    seamRepairMessage = std::move(other.seamRepairMessage);
    resolveMs = other.resolveMs;
    bestEffort = other.bestEffort;
    bestEffortFaceDeduplication = other.bestEffortFaceDeduplication;
    productionFanVerticesAdded = other.productionFanVerticesAdded;
    productionOpposingDuplicateFacesDropped = other.productionOpposingDuplicateFacesDropped;
    productionDegenerateFacesDropped = other.productionDegenerateFacesDropped;
    productionDegenerateSeamsSplit = other.productionDegenerateSeamsSplit;
    productionOrphanVerticesRemoved = other.productionOrphanVerticesRemoved;
    message = std::move(other.message);
    other.clearTexts();
    return *this;
  }

 private:
  // A moved-from string or vector is only "valid but unspecified"; the report promises empty.
  void clearTexts() noexcept {
    resolver.rung.clear();
    resolver.skipped.clear();
    finalGate.clear();
    seamRepairMessage.clear();
    message.clear();
  }
};

}  // namespace veltis
