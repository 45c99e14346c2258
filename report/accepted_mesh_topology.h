#pragma once
// The topology of the accepted mesh for the defect-edge artifacts: the session's own when the
// session analysed the accepted mesh, otherwise computed afresh.

#include <string>

#include "mesh/mesh_model.h"
#include "session/analysis_session.h"
#include "topology/mesh_topology.h"

namespace veltis {

// False with "analysis session is not prepared", the topology stage's message, or the fresh face
// table's or topology's message. `reuseSessionTopology`: the session analysed the accepted mesh.
// Running the topology stage only answers its recorded outcome once it has run.
bool fetchAcceptedMeshTopology(AnalysisSession& session, const MeshModel& meshModel,
                               bool reuseSessionTopology, MeshTopology& topology,
                               std::string& error);

}  // namespace veltis
