/*
 * Binds the session and the accepted mesh to fetchAcceptedMeshTopologyWith as three callables: run
 * the topology stage, read the session's topology, or compute a new one. The choice between them
 * rests with that function.
 */
#include "report/accepted_mesh_topology.h"

#include "artifacts/face_ordinal_map.h"
#include "topology/face_geometry_table.h"

namespace veltis {

bool fetchAcceptedMeshTopology(AnalysisSession& session, const MeshModel& meshModel,
                               bool reuseSessionTopology, MeshTopology& topology,
                               std::string& error) {
  const Mesh& accepted = meshModel.accepted;
  return fetchAcceptedMeshTopologyWith(
      session.isPrepared(), reuseSessionTopology,
      [&session] {
        StageOutcome outcome;
        return session.runStage(outcome, StageId::topology);
      },
      [&session]() -> const MeshTopology& { return session.results().topology; },
      [&accepted](MeshTopology& fresh, std::int32_t componentBudget) {
        StageOutcome outcome;
        FaceGeometryTable table;
        // computeMeshTopology takes this table, so it is built first, and a failure here returns
        // the table's own outcome.
        if (!buildFaceGeometryTable(outcome, accepted.points, accepted.faces, table).ok) {
          return outcome;
        }
        return computeMeshTopology(outcome, accepted.points, accepted.faces, table, fresh,
                                   componentBudget);
      },
      topology, error);
}

}  // namespace veltis
