#pragma once
// The analysis session: one mesh with everything derived from it, prepared once per run and then
// asked for its stages.

#include "features/face_frame.h"
#include "mesh/mesh_types.h"
#include "session/analysis_options.h"
#include "session/stage_outcome.h"

namespace veltis {

class AnalysisSession {
 public:
  AnalysisSession() = default;
  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  bool isPrepared() const { return prepared_; }

 private:
  bool prepared_ = false;
};

// Computes the face frame of `mesh` into `frame` on a fresh session, adopts it as the reference
// axes in `options` and prepares the session on the mesh.
StageOutcome prepareAnalysisSession(StageOutcome& outcome, AnalysisSession& session,
                                    const Mesh& mesh, AnalysisOptions& options, FaceFrame& frame);

}  // namespace veltis
