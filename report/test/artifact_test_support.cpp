/*
 * Runs the collector on a hand-made run, finds records by type, and fills a run's topology from a
 * real session where a test needs more than hand-set results.
 */
#include "report/test/artifact_test_support.h"

#include <gtest/gtest.h>

#include "report/manifest_sources.h"

namespace veltis::artifact_test {

ArtifactCollection collectHand(const HandRun& hand, const Staging& staging) {
  return collectArtifactsFrom(hand.sources(), staging.files());
}

const ArtifactRecord& recordOf(const ArtifactCollection& collection, const std::string& type) {
  for (const ArtifactRecord& record : collection.artifacts) {
    if (record.type == type) return record;
  }
  ADD_FAILURE() << "no record of type " << type;
  // Static, so the returned reference outlives the call; ADD_FAILURE does not stop the test, and
  // the caller goes on to read it.
  static const ArtifactRecord kNone;
  return kNone;
}

void prepareSession(HandRun& hand) {
  AnalysisRun& run = hand.run;
  const Mesh& analysed = run.useAcceptedMesh ? run.meshModel.accepted : run.meshModel.source;
  StageOutcome outcome;
  // Prepare must come before runStage. A failed ASSERT leaves this function but not its caller,
  // and results.topology is then not updated.
  ASSERT_TRUE(
      run.analysisSession.prepare(outcome, analysed.points, analysed.faces, run.analysisOptions).ok)
      << outcome.message;
  ASSERT_TRUE(run.analysisSession.runStage(outcome, StageId::topology).ok) << outcome.message;
  hand.results.topology = run.analysisSession.results().topology;
}

}  // namespace veltis::artifact_test
