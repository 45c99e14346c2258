#include "session/analysis_session.h"

namespace veltis {

// The session is not in place yet: every prepare fails, so a run records its repaired mesh and
// stops before the stages.
StageOutcome prepareAnalysisSession(StageOutcome& outcome, AnalysisSession& /*session*/,
                                    const Mesh& /*mesh*/, AnalysisOptions& /*options*/,
                                    FaceFrame& frame) {
  frame = FaceFrame{};
  outcome.ok = false;
  outcome.message = "analysis session is not built yet";
  return outcome;
}

}  // namespace veltis
