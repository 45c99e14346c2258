/*
 * Turns per-face wall thickness and gap values into one artifact record. A series of guards each
 * returns early with a status and a reason: the run mode, the stage result, then whether metric
 * faces can be paired with accepted faces. Past them, the values come from the shared session
 * results or from a second measurement, and the ordinal map goes with them to the publisher.
 */
#include "report/thickness_gap_record.h"

#include <optional>

#include "artifacts/face_ordinal_map.h"
#include "artifacts/thickness_gap_artifact.h"
#include "report/manifest_rules.h"

namespace veltis {

ArtifactRecord buildThicknessGapArtifact(const ManifestSources& sources,
                                         const std::filesystem::path& stagingFilesDir) {
  const AnalysisRun& run = sources.run;
  const MeshModel& model = run.meshModel;
  ArtifactRecord record = newArtifactRecord("thicknessGap", payload_kind::kMeshFaceScalars);
  if (run.mode == AnalysisMode::volume) {
    record.setStatus("skipped", "profile_volume");
    return record;
  }
  const StageSlot& slot = run.stageSlot(StageId::thicknessGap);
  if (!slot.ran || slot.status != StageStatus::success) {
    // The stage's own message wins; the fixed text only keeps the reason from being empty.
    record.setStatus("unavailable", slot.message.empty()
                                        ? std::string("thickness_gap_stage_unavailable")
                                        : slot.message);
    return record;
  }
  // Tested before any measuring, so a run whose faces cannot be paired never pays for a second
  // session.
  if (model.acceptedIdentity.serial == 0 || model.metricIdentity.serial == 0 ||
      !sameFaceList(model.accepted.faces, model.metric.faces)) {
    record.setStatus("unavailable", "accepted-to-metric ordinal mapping is unavailable");
    return record;
  }

  // The values must be per metric face. The session measured the analysed mesh; when that mesh
  // has another face count (the source mesh before repair), measure the accepted mesh again.
  const Mesh& analysed = manifestAnalysisMesh(run);
  const ThicknessGapResult* values = &sources.results.thicknessGap;
  // Declared outside the branch because `values` may point into it until the writing step has run.
  std::optional<ThicknessGapResult> fresh;
  // With 1,200 analysed and 1,180 metric faces, for example, the accepted mesh is measured again;
  // equal counts reuse the session's values.
  if (analysed.faces.size() != model.metric.faces.size()) {
    AnalysisSession session;
    StageOutcome outcome;
    // The stage runs only after a successful prepare, and both get the same outcome, so one
    // message covers either failure.
    if (!session.prepare(outcome, model.accepted.points, model.accepted.faces, run.analysisOptions)
             .ok ||
        !session.runStage(outcome, StageId::thicknessGap).ok) {
      record.setStatus("failed", outcome.message);
      return record;
    }
    // Kept in `fresh` because the session ends with this block.
    fresh = session.results().thicknessGap;
    values = &*fresh;
  }

  FaceOrdinalMap map;
  std::string mapError;
  if (!model.buildAcceptedToMetricOrdinalMap(map, mapError)) {
    record.setStatus("unavailable", mapError);
    return record;
  }

  runArtifactWrite(record, [&] {
    const std::string thicknessFile = "thicknessGap.thicknesses.f32.bin";
    const std::string gapFile = "thicknessGap.gaps.f32.bin";
    const std::string thicknessIdsFile = "thicknessGap.thicknessComponentIds.u32.bin";
    const std::string gapIdsFile = "thicknessGap.gapComponentIds.u32.bin";
    ThicknessGapArtifactRequest request;
    request.path = stagingFilePath(stagingFilesDir, "thicknessGap.json");
    request.meshRef = bundleRef("analysisMesh.json");
    request.thicknesses = makeBufferSpec(stagingFilesDir, thicknessFile);
    request.gaps = makeBufferSpec(stagingFilesDir, gapFile);
    request.thicknessComponentIds = makeBufferSpec(stagingFilesDir, thicknessIdsFile);
    request.gapComponentIds = makeBufferSpec(stagingFilesDir, gapIdsFile);
    publishThicknessGapArtifact(model.accepted, model.metric, model.acceptedIdentity,
                                model.metricIdentity, map, values->faceThickness, values->faceGap,
                                values->thicknessComponentIds, values->gapComponentIds, request);
    // Comes after publishing, so an exception there cannot leave the record marked as computed.
    record.setComputed(
        request.meshRef,
        {makeBufferRecord("thicknesses", thicknessFile, "float32", values->faceThickness.size()),
         makeBufferRecord("gaps", gapFile, "float32", values->faceGap.size()),
         makeBufferRecord("thicknessComponentIds", thicknessIdsFile, "uint32",
                          values->thicknessComponentIds.size()),
         makeBufferRecord("gapComponentIds", gapIdsFile, "uint32",
                          values->gapComponentIds.size())});
  });
  return record;
}

}  // namespace veltis
