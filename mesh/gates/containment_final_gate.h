#pragma once
// The last test a candidate passes before it is committed: closed manifold shells whose nesting
// strict shell containment settles, and the metric mesh with every shell wound by its role
// (material outward, cavities inward).

#include <functional>
#include <vector>

#include "mesh/mesh_check.h"
#include "mesh/orientation.h"
#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"
#include "topology/containment_record.h"
#include "topology/containment_search.h"
#include "topology/mesh_topology.h"

namespace veltis {

// The containment proof the gate relies on; checkStrictShellContainment unless a test injects
// another. Returns `outcome`.
using ContainmentCheck = std::function<const StageOutcome&(
    StageOutcome& outcome, const Mesh& mesh, const std::vector<ShellComponent>& components,
    StrictShellContainment& containment)>;

// The production containment check.
ContainmentCheck strictShellContainmentCheck();
// The same check, each proof leaving in `selfScan` (which must outlive the check) what
// checkStrictShellContainment keeps of a one-shell mesh for the self-intersection scan.
ContainmentCheck strictShellContainmentCheck(SelfScanIndex* selfScan);

// Face table and topology (component budget 256) of `mesh` into `topology` (fresh), then every
// shell closed without defect edge or non-manifold vertex. Messages: "containment triangle
// preparation rejected: " or "containment topology rejected: " followed by the inner message, or
// "containment topology has an open or non-manifold component". Never sets materialVolume.
MeshCheckResult prepareContainmentTopology(const Mesh& mesh, MeshTopology& topology);

// The same for a mesh that holds the points and the face vertex sets of the mesh `base` was
// prepared from, faces perhaps rewound: the partition is taken over from `base`, the volumes are
// measured again. Same messages and results as prepareContainmentTopology on `mesh`.
MeshCheckResult prepareRewoundContainmentTopology(const Mesh& mesh, const MeshTopology& base,
                                                  MeshTopology& topology);

// Orients `candidate` into `metric` (overwritten), proves the containment of its shells and turns
// every cavity inward. Accepts with "containment final gate accepted" and the net material volume
// in cm3; every rejection leaves materialVolume absent and `metric` holding whatever the steps
// reached, which the caller must not use.
MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric);
MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment);
// With `candidateStrictlyValid`, the caller vouches that `candidate` passed validateMeshStrict as
// it stands, and the orientation step does not run that check again.
MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid);
// The same with `compactCandidate`, when given and held, the compact form of `candidate` as it
// stands with its edge groups, used up by the orientation step (the caller vouches for strict
// validity too).
MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid,
                                        CompactWithEdges* compactCandidate);

// The topology the gate computed of its candidate, kept for a later step that needs the topology
// of the same mesh. The gate sets `held` only when it accepted and turned no face, so the topology
// is then also the metric mesh's; whoever offers the record clears `held` whenever the
// containment check is called again, so a held topology is that of the last checked mesh.
struct GateTopology {
  bool held = false;
  MeshTopology topology;
};

// The same, keeping the candidate's topology in `keptTopology` when given (see GateTopology).
MeshCheckResult runContainmentFinalGate(const Mesh& candidate, Mesh& metric,
                                        const ContainmentCheck& checkContainment,
                                        bool candidateStrictlyValid,
                                        CompactWithEdges* compactCandidate,
                                        GateTopology* keptTopology);

}  // namespace veltis
