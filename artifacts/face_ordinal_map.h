#pragma once
// Per-face artifacts are drawn on a display mesh while their values were measured per face of the
// metric mesh. A FaceOrdinalMap says which metric face each display face is; it holds only for the
// two mesh states it was made for.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"

namespace veltis {

struct FaceOrdinalMap {
  MeshIdentity displayIdentity;
  MeshIdentity metricIdentity;
  std::vector<std::int64_t> ordinals;  // entry i: the metric face shown as display face i
};

// The component budget of a topology computed for the accepted mesh's edge artifacts.
inline constexpr std::int32_t kAcceptedTopologyComponentBudget = 256;

// True when both lists hold the same triangles at the same positions; corner order within a face
// (rotation or a flipped winding) does not matter.
bool sameFaceList(const std::vector<Face>& a, const std::vector<Face>& b);

// The accepted-to-metric map over plain inputs: the identity map when both identities name a
// mesh (non-zero serial) and the face lists are the same; otherwise false with "accepted-to-metric
// ordinal mapping is unavailable" in `error` and `map` unchanged. `error` is not touched on
// success.
bool buildSameFaceOrdinalMap(const std::vector<Face>& acceptedFaces,
                             const MeshIdentity& acceptedIdentity,
                             const std::vector<Face>& metricFaces,
                             const MeshIdentity& metricIdentity, FaceOrdinalMap& map,
                             std::string& error);

// Throws the checkArtifactMesh messages (display mesh first), then "artifact face ordinal count
// does not match display and metric meshes", "artifact face ordinal map has stale mesh identity"
// or "artifact face ordinal map is not a permutation", tested in that order.
void validateFaceOrdinalMap(const Mesh& display, const Mesh& metric,
                            const MeshIdentity& displayIdentity, const MeshIdentity& metricIdentity,
                            const FaceOrdinalMap& map);

// Per-metric-face values in display face order. Both need a validated map and one value per
// metric face. Scalars 0 (either sign) and -1 mean "no value" and become the float32 quiet NaN;
// any other value follows the float32 rule and may throw its message.
std::vector<float> gatherDisplayFaceScalars(const std::vector<double>& metricValues,
                                            const FaceOrdinalMap& map);
std::vector<std::uint32_t> gatherDisplayFaceIds(const std::vector<std::uint32_t>& metricValues,
                                                const FaceOrdinalMap& map);

// The decision of fetching the accepted mesh's topology, with the session and topology services
// passed in as function objects:
// - `runTopologyStage()` runs (or recalls) the session's topology stage and returns its outcome;
// - `sessionTopology()` returns the session's topology result;
// - `computeFresh(topology, componentBudget)` builds the accepted mesh's face table and its
//   topology with that budget (kAcceptedTopologyComponentBudget), returning the table's failing
//   outcome or the topology's own.
// An unprepared session fails with "analysis session is not prepared" whatever `reuseSession`
// says. Never throws for these conditions.
template <class Topology, class RunStage, class SessionTopology, class ComputeFresh>
bool fetchAcceptedMeshTopologyWith(bool sessionPrepared, bool reuseSession,
                                   RunStage&& runTopologyStage, SessionTopology&& sessionTopology,
                                   ComputeFresh&& computeFresh, Topology& topology,
                                   std::string& error) {
  if (!sessionPrepared) {
    error = "analysis session is not prepared";
    return false;
  }
  if (reuseSession) {
    // The session analyses the accepted mesh, so its topology stage is that mesh's topology.
    const StageOutcome outcome = runTopologyStage();
    if (!outcome.ok) {
      error = outcome.message;
      return false;
    }
    topology = sessionTopology();
    return true;
  }
  const StageOutcome outcome = computeFresh(topology, kAcceptedTopologyComponentBudget);
  error = outcome.message;
  return outcome.ok;
}

}  // namespace veltis
