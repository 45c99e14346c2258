#pragma once
// What one call of the non-manifold resolver hands back to the repair gate chain.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltis {

// Outcome of one resolver call. The manifest writes any value other than unchanged and
// repaired as "failed".
enum class ResolverAction : std::int32_t {
  unchanged = 0,  // no open and no non-manifold edge: no rung ran, the input was left as it was
  repaired = 1,   // a rung's candidate replaced the input mesh
  failed = 2,     // refused input, no rung passed, timed out, or an exception; input untouched
};

// The report of one resolver call, a plain value that owns its strings and its list; a new report
// holds action failed, every count 0, both flags false, no texts.
struct ResolverReport {
  ResolverAction action = ResolverAction::failed;
  std::string rung;  // UTF-8 rung name; empty unless action is repaired
  std::uint64_t verticesBefore = 0;
  std::uint64_t trianglesBefore = 0;
  std::uint64_t nonManifoldEdgesBefore = 0;  // 0 when the input was refused
  std::uint64_t openEdgesBefore = 0;
  std::uint64_t nonManifoldEdgesWelded = 0;  // after the resolver's weld
  std::uint64_t openEdgesWelded = 0;
  std::uint64_t verticesAfter = 0;   // equals verticesBefore when nothing was adopted
  std::uint64_t trianglesAfter = 0;  // equals trianglesBefore when nothing was adopted
  std::uint64_t components = 0;      // edge-connected face components of the accepted mesh
  double inputVolume = 0.0;          // mm3; the already-closed input accepted without a rung
  double volume = 0.0;               // mm3, absolute volume of the accepted mesh
  // Statistics of the adopted rung; 0 unless a rung was adopted.
  std::uint64_t piecesDropped = 0;
  std::uint64_t mergeParts = 0;
  std::uint64_t verticesSplit = 0;
  std::uint64_t smallShellsDropped = 0;
  std::uint64_t sealedEdgePairs = 0;
  std::uint64_t holeLoops = 0;
  std::uint64_t holesFilled = 0;
  std::uint64_t holesFanFilled = 0;
  std::uint64_t holesFailed = 0;
  std::uint64_t holesUnfinished = 0;
  std::uint64_t holeTrianglesAdded = 0;
  std::uint64_t collinearBoundaryEdgesSplit = 0;
  std::uint64_t openedVertices = 0;
  double openingDistance = 0.0;  // mm
  bool inputAlreadyClosed = false;
  bool timedOut = false;
  // One UTF-8 entry per rung that did not pass (name, then a reason starting with ":"), plus the
  // time-out entry, in the order they arose.
  std::vector<std::string> skipped;

  ResolverReport() = default;
  ResolverReport(const ResolverReport&) = default;
  ResolverReport& operator=(const ResolverReport&) = default;
  ~ResolverReport() = default;

  // A moved-from string or vector is only "valid but unspecified"; the report promises both
  // texts empty after a move.
  ResolverReport(ResolverReport&& other) noexcept { *this = std::move(other); }

  ResolverReport& operator=(ResolverReport&& other) noexcept {
    if (this == &other) return *this;
    std::string movedRung = std::move(other.rung);
    std::vector<std::string> movedSkipped = std::move(other.skipped);
    other.rung.clear();
    other.skipped.clear();
    *this = other;  // the numbers and flags; both texts are empty here, so nothing allocates
    rung = std::move(movedRung);
    skipped = std::move(movedSkipped);
    return *this;
  }
};

}  // namespace veltis
