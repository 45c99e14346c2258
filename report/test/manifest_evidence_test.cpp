/*
 * Checks the geometry summary and the evidence part of the manifest, and above all when their
 * members appear. The tests build a run by hand, change a few fields, then render the whole
 * manifest and parse it back, so they see what a reader of the document gets. The shell report
 * with a failed topology and the ownership document are taken straight from their writers and
 * compared as text. Members are checked by name and order, because a value that is not established
 * may be left out, written as null or written as zeros, depending on the member.
 */
#include "report/manifest_evidence.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "report/test/manifest_test_support.h"
#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using manifest_test::HandRun;
using manifest_test::Json;

// Renders and parses anew on each call and returns the document by value, so a result taken
// earlier does not follow later changes to the run.
Json documentOf(const HandRun& hand) {
  return manifest_test::parseManifest(manifest_test::manifestOf(hand)).document;
}

// Gives the names in the order Json iterates them. The lists it is compared with are in writing
// order and not sorted, so Json must be a type that keeps insertion order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The stage id is the index into the stages array, so the array must stay in the order of the
// enum. The tests set a status through the returned reference.
StageSlot& slot(HandRun& hand, StageId id) { return hand.run.stages[static_cast<std::size_t>(id)]; }

// bbx, bby and bbz come from the grid extents, set to 9, 8 and 7 so that they differ from the
// cube's 10. They are left out when the run was not prepared, the face frame extents are not good,
// the grid was not attempted or an extent is zero. The axis-aligned figures and the counts stay in
// both forms.
TEST(ManifestEvidenceTest, GeometrySummaryWithAndWithoutTheFaceFrame) {
  auto hand = manifest_test::okAnalyseRun();
  hand->run.gridBboxExtents = {9, 8, 7};
  // The axis-aligned figures describe the source mesh even when the accepted mesh was analysed.
  hand->run.meshModel.accepted = testing::boxMesh({0, 0, 0}, {1, 1, 1});
  Json summary = documentOf(*hand)["geometrySummary"];
  EXPECT_EQ(keysOf(summary), (std::vector<std::string>{
                                 "bbx", "bby", "bbz", "axisAlignedBbx", "axisAlignedBby",
                                 "axisAlignedBbz", "pointCount", "faceCount", "unitLength", "basis",
                                 "source", "coordinateSpace", "dimensionOrder", "obbComputed"}));
  EXPECT_EQ(summary["bbx"], 9);
  EXPECT_EQ(summary["axisAlignedBbz"], 10);
  EXPECT_EQ(summary["pointCount"], 8u);
  EXPECT_EQ(summary["source"], "accepted_mesh");
  EXPECT_EQ(summary["obbComputed"], true);

  // Each change alone must withdraw the face frame figures, which is why the loop starts from a
  // new run every time. The last one zeroes just the first extent, so one bad axis is enough.
  const std::function<void(HandRun&)> unestablished[] = {
      [](HandRun& h) { h.run.prepared = false; },
      [](HandRun& h) { h.run.faceFrameExtentsOk = false; },
      [](HandRun& h) { h.run.volumeGridAttempted = false; },
      [](HandRun& h) { h.run.gridBboxExtents[0] = 0; },
  };
  for (const auto& change : unestablished) {
    auto other = manifest_test::okAnalyseRun();
    change(*other);
    summary = documentOf(*other)["geometrySummary"];
    EXPECT_EQ(keysOf(summary),
              (std::vector<std::string>{"axisAlignedBbx", "axisAlignedBby", "axisAlignedBbz",
                                        "pointCount", "faceCount", "unitLength", "obbComputed",
                                        "obbFallbackReason"}));
    EXPECT_EQ(summary["obbComputed"], false);
    EXPECT_EQ(summary["obbFallbackReason"], "mesh_engine_uses_face_frame");
  }
  HandRun fresh;
  EXPECT_FALSE(documentOf(fresh).contains("geometrySummary"));
}

// The stages do not share one shape: topology has ms and message, volumeGrid has ms and reason,
// and manufacturing has a message but no ms. A reader cannot handle them all with the same
// members.
TEST(ManifestEvidenceTest, EvidenceMembersAndStages) {
  auto hand = manifest_test::okAnalyseRun();
  const Json evidence = documentOf(*hand)["evidence"];
  EXPECT_EQ(keysOf(evidence),
            (std::vector<std::string>{"stages", "session", "frame", "repair", "topology",
                                      "shellReport", "selfIntersection", "ownership",
                                      "containmentUnavailable", "containmentFailure",
                                      "volumeColumnsSource", "volumeGrid", "directionalVolumes"}));
  EXPECT_EQ(keysOf(evidence["stages"]),
            (std::vector<std::string>{"topology", "innerCorners", "sharpEdges", "thicknessGap",
                                      "volumes", "volumeGrid", "manufacturing"}));
  EXPECT_EQ(evidence["stages"]["topology"],
            Json::parse(R"({"status":"success","ms":0.75,"message":""})"));
  EXPECT_EQ(evidence["stages"]["volumeGrid"],
            Json::parse(R"({"status":"success","ms":21,"reason":""})"));
  EXPECT_EQ(evidence["stages"]["manufacturing"],
            Json::parse(R"({"status":"success","message":""})"));
  EXPECT_EQ(evidence["session"]["prepareGeneration"], 1u);
  // The type is checked as well as the value, because the comparison above would also accept 1.0.
  EXPECT_TRUE(evidence["session"]["prepareGeneration"].is_number_unsigned());
  // 2^64 - 1 is written as a string, since a reader that keeps numbers as doubles holds integers
  // exactly only up to 2^53.
  EXPECT_EQ(evidence["session"]["optionsDigest"], "18446744073709551615");
  EXPECT_EQ(evidence["volumeColumnsSource"], "volume_grid");
  EXPECT_EQ(evidence["containmentUnavailable"], false);

  // Grid attempted but not adopted, and never attempted.
  slot(*hand, StageId::volumes).status = StageStatus::failed;
  // Resetting the adoption takes the grid's time away too, so ms reads 0 where it was 21. The
  // attempted flag is still set, which makes this failed and not skipped.
  hand->run.volumeGrid = VolumeGridAdoption{};
  hand->run.volumeGridMessage = "grid refused";
  Json stages = documentOf(*hand)["evidence"]["stages"];
  EXPECT_EQ(stages["volumeGrid"],
            Json::parse(R"({"status":"failed","ms":0,"reason":"grid refused"})"));
  // Without an attempt the status is skipped and ms is left out, although the message set above is
  // still written as the reason.
  hand->run.volumeGridAttempted = false;
  hand->run.manufacturingOk = false;
  hand->run.manufacturingMessage = "frame extents unavailable";
  stages = documentOf(*hand)["evidence"]["stages"];
  EXPECT_EQ(stages["volumeGrid"], Json::parse(R"({"status":"skipped","reason":"grid refused"})"));
  EXPECT_EQ(stages["manufacturing"],
            Json::parse(R"({"status":"failed","message":"frame extents unavailable"})"));
  EXPECT_EQ(stages["volumes"]["status"], "failed");

  EXPECT_FALSE(
      documentOf(*manifest_test::loadedCubeRun(AnalysisMode::analyse)).contains("evidence"));
}

// The two extents show a missing value in different ways: faceFrameExtents is left out, while
// gridBboxExtents is written as three zeros. Those zeros mean unknown and not a size.
TEST(ManifestEvidenceTest, FrameEvidence) {
  auto hand = manifest_test::okAnalyseRun();
  Json frame = documentOf(*hand)["evidence"]["frame"];
  EXPECT_EQ(frame, Json::parse(R"({"faceFrameOk":true,"reason":"","axisSource":"normalCluster",
      "basis":"source_face_normal","dimensionOrder":"face_xyz","faceFrameExtents":[10,10,10],
      "gridBboxExtents":[10,10,10]})"));
  hand->run.volumeGridAttempted = false;
  EXPECT_EQ(documentOf(*hand)["evidence"]["frame"]["gridBboxExtents"], Json::parse("[0,0,0]"));
  // The grid flag is put back so that the zeros below come from the face frame flag alone. The run
  // itself still holds the extents it had at the start.
  hand->run.volumeGridAttempted = true;
  hand->run.faceFrameExtentsOk = false;
  frame = documentOf(*hand)["evidence"]["frame"];
  EXPECT_FALSE(frame.contains("faceFrameExtents"));
  EXPECT_EQ(frame["gridBboxExtents"], Json::parse("[0,0,0]"));
}

// Takes one run through three outcomes: unchanged, rejected and repaired. The changes add up, so
// what a later step reports must follow from its status even though the message and the edges of
// the rejected step are still set.
TEST(ManifestEvidenceTest, RepairEvidence) {
  auto hand = manifest_test::okAnalyseRun();
  // One entry has text outside ASCII after the colon, which must come through writing and parsing
  // unchanged.
  hand->run.repair.resolver.skipped = {"hole_fill:구멍을 채울 수 없음", "grid_seal:timeout"};
  Json repair = documentOf(*hand)["evidence"]["repair"];
  const std::vector<std::string> expectedKeys = {"status",
                                                 "message",
                                                 "repairPolicy",
                                                 "bestEffort",
                                                 "bestEffortFaceDeduplication",
                                                 "productionFanVerticesAdded",
                                                 "productionOpposingDuplicateFacesDropped",
                                                 "productionDegenerateFacesDropped",
                                                 "productionDegenerateSeamsSplit",
                                                 "productionOrphanVerticesRemoved",
                                                 "sourceGeneration",
                                                 "acceptedGeneration",
                                                 "finalGate",
                                                 "inputPointCount",
                                                 "inputVertexCount",
                                                 "inputFaceCount",
                                                 "finalVertexCount",
                                                 "finalFaceCount",
                                                 "nonManifoldResolverAction",
                                                 "nonManifoldResolverRung",
                                                 "nonManifoldResolverVerticesBefore",
                                                 "nonManifoldResolverTrianglesBefore",
                                                 "nonManifoldResolverVerticesAfter",
                                                 "nonManifoldResolverTrianglesAfter",
                                                 "nonManifoldResolverNonManifoldEdgesBefore",
                                                 "nonManifoldResolverOpenEdgesBefore",
                                                 "nonManifoldResolverNonManifoldEdgesWelded",
                                                 "nonManifoldResolverOpenEdgesWelded",
                                                 "nonManifoldResolverTimedOut",
                                                 "nonManifoldResolverCollinearBoundaryEdgesSplit",
                                                 "nonManifoldResolverSkipped",
                                                 "nonManifoldResolverAdopted",
                                                 "nonManifoldResolverRejectionReason",
                                                 "loadModelResolveNonManifoldMs",
                                                 "nonManifoldRepairSucceeded",
                                                 "isClosedAfterRepair",
                                                 "nonManifoldVertexCountAfterCleanup",
                                                 "nonManifoldEdgeCountAfterCleanup"};
  EXPECT_EQ(keysOf(repair), expectedKeys);
  EXPECT_EQ(repair["status"], "unchanged");
  EXPECT_EQ(repair["repairPolicy"], "mesh_core_strict_containment");
  EXPECT_EQ(repair["inputPointCount"], 8u);
  EXPECT_EQ(repair["inputVertexCount"], 8u);
  EXPECT_EQ(repair["nonManifoldResolverSkipped"][0], "hole_fill:구멍을 채울 수 없음");
  EXPECT_EQ(repair["nonManifoldRepairSucceeded"], true);
  // Success and adoption are separate: an unchanged mesh counts as succeeded, but no resolver
  // result was adopted.
  EXPECT_EQ(repair["nonManifoldResolverAdopted"], false);
  EXPECT_EQ(repair["isClosedAfterRepair"], true);

  // A rejected repair: the resolver failed, nothing closed is claimed although every shell is.
  hand->run.repair.status = RepairStatus::rejected;
  hand->run.repair.bestEffort = true;
  hand->run.repair.resolver.action = ResolverAction::failed;
  hand->run.repair.message = "no rung closed the mesh";
  // These two edges stay in the topology to the end of the test. The rejected repair reports a
  // count of 0 all the same, and the repaired one below reports 2.
  hand->results.topology.nonManifoldEdges = {1, 2};
  repair = documentOf(*hand)["evidence"]["repair"];
  EXPECT_EQ(repair["status"], "rejected");
  EXPECT_EQ(repair["repairPolicy"], "mesh_core_topology_best_effort");
  EXPECT_EQ(repair["nonManifoldResolverAction"], "failed");
  EXPECT_EQ(repair["nonManifoldResolverRejectionReason"], "no rung closed the mesh");
  EXPECT_EQ(repair["nonManifoldRepairSucceeded"], false);
  EXPECT_EQ(repair["isClosedAfterRepair"], false);
  EXPECT_EQ(repair["nonManifoldEdgeCountAfterCleanup"], 0u);

  hand->run.repair.status = RepairStatus::repaired;
  hand->run.repair.resolver.action = ResolverAction::repaired;
  repair = documentOf(*hand)["evidence"]["repair"];
  EXPECT_EQ(repair["nonManifoldResolverAdopted"], true);
  // The message is still set on the run, but it is not a rejection reason once the status is
  // repaired.
  EXPECT_EQ(repair["nonManifoldResolverRejectionReason"], "");
  EXPECT_EQ(repair["nonManifoldEdgeCountAfterCleanup"], 2u);
}

// With a failed topology the report shrinks to three members and lists no components, even though
// the results block still holds one. The boundary edge and tiny shell counts are left out, since a
// zero there would read as a measurement.
TEST(ManifestEvidenceTest, ShellReport) {
  auto hand = manifest_test::okAnalyseRun();
  slot(*hand, StageId::topology).status = StageStatus::failed;
  std::ostringstream out;
  writeShellReport(out, hand->sources());
  EXPECT_EQ(out.str(),
            "{\"shellComponentReportTruncated\":false,\"shellComponentCount\":0,"
            "\"shellComponents\":[]}");

  hand = manifest_test::okAnalyseRun();
  MeshTopology& topology = hand->results.topology;
  ShellComponent small = topology.components[0];
  // The limit for a tiny shell is 12 faces: the cube's own shell has exactly 12 and is not a
  // candidate, the copy with 11 is.
  small.faceCount = 11;
  topology.components.push_back(small);
  // The ratio is taken against the sum of the areas: 3 / (3 + 1) = 0.75 for the first component.
  topology.componentArea = {3.0, 1.0};
  // The list that ends the second entry names component index 0 as its container. The report
  // numbers components from 1, so this becomes containingComponentId 1 on componentId 2.
  hand->run.strictShellContainment.componentContainment = {{1, 1, 0, {}}, {1, 1, 1, {0}}};
  Json report = documentOf(*hand)["evidence"]["shellReport"];
  EXPECT_EQ(keysOf(report),
            (std::vector<std::string>{"shellComponentReportTruncated", "shellComponentCount",
                                      "finalBoundaryEdgeCount", "shellComponents",
                                      "tinyShellCandidateCount"}));
  EXPECT_EQ(report["tinyShellCandidateCount"], 1u);
  const Json& first = report["shellComponents"][0];
  const Json& second = report["shellComponents"][1];
  EXPECT_EQ(keysOf(first),
            (std::vector<std::string>{"componentId", "faceCount", "areaRatio", "signedVolume",
                                      "bboxMinX", "bboxMinY", "bboxMinZ", "bboxMaxX", "bboxMaxY",
                                      "bboxMaxZ", "closed", "tinyShellCandidate",
                                      "geometryContainmentChecked", "geometricallyContained"}));
  EXPECT_EQ(first["tinyShellCandidate"], false);  // 12 faces
  EXPECT_EQ(second["tinyShellCandidate"], true);  // 11 faces
  EXPECT_EQ(first["areaRatio"], 0.75);
  EXPECT_EQ(second["componentId"], 2u);
  EXPECT_EQ(second["containingComponentId"], 1u);

  // Without a containment proof no component carries the containment members.
  hand->run.containmentOk = false;
  hand->run.containmentMessage = "unproven contact";
  // Kept by name, since the loop holds references into it and the checks after the loop read it
  // again.
  const Json document = documentOf(*hand);
  for (const Json& component : document["evidence"]["shellReport"]["shellComponents"]) {
    EXPECT_FALSE(component.contains("geometryContainmentChecked"));
    EXPECT_FALSE(component.contains("containingComponentId"));
  }
  EXPECT_EQ(document["evidence"]["containmentUnavailable"], true);
  EXPECT_EQ(document["evidence"]["containmentFailure"], "unproven contact");
}

// available, checked and exact depend on the containment proof, so they can be false while state
// still says valid. A cavity count that is not known is null, so that it cannot be taken for a
// measured 0.
TEST(ManifestEvidenceTest, SelfIntersectionEvidence) {
  auto hand = manifest_test::okAnalyseRun();
  Json evidence = documentOf(*hand)["evidence"]["selfIntersection"];
  EXPECT_EQ(
      keysOf(evidence),
      (std::vector<std::string>{"available", "source", "checked", "message", "state", "cavityCount",
                                "candidatePairs", "candidateBudget", "bvhNodeChecks",
                                "bvhLeafChecks", "bvhBudgetExceeded", "geometryInspections",
                                "pairChecks", "candidateBudgetExceeded", "geometryBudgetExceeded",
                                "failureKind", "pairCount", "ambiguousPairCount", "exact"}));
  EXPECT_EQ(evidence["available"], true);
  EXPECT_EQ(evidence["cavityCount"], 0u);
  EXPECT_EQ(evidence["state"], "valid");

  // One ambiguous component defeats the proof, although the state stays valid.
  hand->run.strictShellContainment.componentContainment[0].exact = 0;
  // Setting a kind adds the witness member, which the list above does not have. Of the faces, just
  // the second is set and written, while the component numbers appear as 0 without being set here.
  hand->run.strictShellContainment.witness.kind = ContainmentWitnessKind::selfPair;
  hand->run.strictShellContainment.witness.ambiguous = 1;
  hand->run.strictShellContainment.witness.secondFace = 7;
  hand->run.strictShellContainment.witness.sharedVertexIndices = {2, 5};
  evidence = documentOf(*hand)["evidence"]["selfIntersection"];
  EXPECT_EQ(evidence["available"], false);
  EXPECT_EQ(evidence["checked"], false);
  EXPECT_EQ(evidence["exact"], false);
  EXPECT_EQ(evidence["witness"],
            Json::parse(R"({"kind":"self_pair","ambiguous":true,"firstComponent":0,
                "secondComponent":0,"secondFace":7,"sharedVertexIndices":[2,5]})"));

  // A failed check: no cavity count; a failed topology writes only the first six members.
  hand->run.containmentOk = false;
  hand->run.strictShellContainment.failureKind = ContainmentFailureKind::candidateBudget;
  evidence = documentOf(*hand)["evidence"]["selfIntersection"];
  EXPECT_EQ(evidence["cavityCount"], nullptr);
  EXPECT_EQ(evidence["failureKind"], "candidate_budget");
  // The results of the strict check are still on the run, but with the topology stage failed its
  // figures are not written.
  slot(*hand, StageId::topology).status = StageStatus::failed;
  evidence = documentOf(*hand)["evidence"]["selfIntersection"];
  EXPECT_EQ(keysOf(evidence), (std::vector<std::string>{"available", "source", "checked", "message",
                                                        "state", "cavityCount"}));
}

// The full text is compared, so member order and spacing are fixed as well. An expected value of
// nullptr asks just for the multi-body status, as that change raises the counted number without
// adding a second body to the list.
TEST(ManifestEvidenceTest, OwnershipDocument) {
  struct Case {
    const char* name;
    std::function<void(HandRun&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"one counted body", [](HandRun&) {},
       R"({"orientationTestsEnabled":true,"minRenderableFaceCount":12,"componentCount":1,)"
       R"("bodyCount":1,"status":"valid_single_body","rawVolumeCount":1,"validVolumeCount":1,)"
       R"("ignoredSmallVolumeCount":0,"errorCodesComplete":true,"volumes":[{"volumeId":1,)"
       R"("faceCount":12,"errorCode":"VALID_VOLUME","countedAsBody":true,)"
       R"("classification":"material_body","shellComponentIds":[1]}]})"},
      {"only small bodies",
       [](HandRun& h) {
         // The body moves from the counted to the small number, so raw 1 = valid 0 + ignored 1.
         // Its errorCode stays VALID_VOLUME and bodyCount stays 1; the status turns invalid
         // because no body is left that counts.
         h.run.ownership.bodies[0].countedAsBody = 0;
         h.run.ownership.countedBodyCount = 0;
         h.run.ownership.smallBodyCount = 1;
       },
       R"({"orientationTestsEnabled":true,"minRenderableFaceCount":12,"componentCount":1,)"
       R"("bodyCount":1,"status":"invalid_volume_decomposition","rawVolumeCount":1,)"
       R"("validVolumeCount":0,"ignoredSmallVolumeCount":1,"errorCodesComplete":true,)"
       R"("volumes":[{"volumeId":1,"faceCount":12,"errorCode":"VALID_VOLUME",)"
       R"("countedAsBody":false,"classification":"material_body","shellComponentIds":[1]}]})"},
      {"two counted bodies", [](HandRun& h) { h.run.ownership.countedBodyCount = 2; }, nullptr},
      {"not assigned",
       [](HandRun& h) {
         // componentCount is still read from the topology, which the 3 makes visible. The volume
         // counts become null and the volumes list gives way to unavailableReason, so that a
         // failed assignment does not read as zero bodies.
         h.run.ownershipOk = false;
         h.results.topology.componentCount = 3;
       },
       R"({"orientationTestsEnabled":true,"minRenderableFaceCount":12,"componentCount":3,)"
       R"("bodyCount":1,"status":"volume_decomposition_unavailable","rawVolumeCount":null,)"
       R"("validVolumeCount":null,"ignoredSmallVolumeCount":null,"errorCodesComplete":false,)"
       R"("unavailableReason":"material-body ownership is unavailable"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hand = manifest_test::okAnalyseRun();
    c.change(*hand);
    const std::string text = ownershipDocument(hand->sources());
    if (c.expected != nullptr) {
      EXPECT_EQ(text, c.expected);
    } else {
      EXPECT_NE(text.find("\"status\":\"valid_multi_body\""), std::string::npos) << text;
    }
  }
}

// Three runs cover the three values of volumeColumnsSource: the grid, the directional fallback and
// neither. With neither, directionalVolumes shrinks to its status.
TEST(ManifestEvidenceTest, VolumeGridAndDirectionalVolumes) {
  auto hand = manifest_test::okAnalyseRun();
  Json evidence = documentOf(*hand)["evidence"];
  EXPECT_EQ(keysOf(evidence["volumeGrid"]),
            (std::vector<std::string>{"available", "adopted", "reason", "source", "openLineCount",
                                      "gridSize", "gridDim", "origin", "cellSize", "sampleOrigin",
                                      "analysisToDisplayTransform", "voidVol", "solidVol",
                                      "undercutBoundaryOversized", "ms"}));
  EXPECT_EQ(evidence["volumeGrid"]["gridDim"], Json::parse("[20,20,20]"));
  EXPECT_EQ(evidence["volumeGrid"]["analysisToDisplayTransform"].size(), 12u);
  EXPECT_EQ(keysOf(evidence["volumeGrid"]["ms"]),
            (std::vector<std::string>{"rasterize", "solidGrid", "process", "undercut", "toolReach",
                                      "mesh"}));
  EXPECT_EQ(keysOf(evidence["directionalVolumes"]),
            (std::vector<std::string>{"status", "gridSize", "gridDim", "gridOrigin", "gridCellSize",
                                      "gridToDisplayTransform", "voxelTotal", "voxelStride"}));

  // In the fallback the grid object keeps three members, with the reason it was not adopted; its
  // dimensions, origin and timings are left out and not zeroed.
  evidence = documentOf(*manifest_test::fallbackRun())["evidence"];
  EXPECT_EQ(evidence["volumeColumnsSource"], "directional_fallback");
  EXPECT_EQ(evidence["volumeGrid"], Json::parse(R"({"available":false,"adopted":false,
                "reason":"volume grid estimate exceeds its memory budget"})"));
  evidence = documentOf(*manifest_test::neitherRun())["evidence"];
  EXPECT_EQ(evidence["volumeColumnsSource"], "unavailable");
  EXPECT_EQ(evidence["directionalVolumes"], Json::parse(R"({"status":"skipped"})"));
}

}  // namespace
}  // namespace veltis
