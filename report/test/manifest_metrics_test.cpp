/*
 * Checks which metric keys a manifest holds, in what order, and whether each entry carries a
 * value, a null or a reason. The tests take prepared runs, alter selected inputs, write either the
 * whole manifest or the metrics object alone, and parse the text back for comparison. One ordered
 * key list supplies both the expected order and the key ranges the tests loop over, so adding or
 * moving a key also affects the fixed counts 77, 45 and 23. Exact digits and escapes are compared
 * as raw text, since parsing would hide them.
 */
#include "report/manifest_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "report/test/manifest_test_support.h"

namespace veltis {
namespace {

using manifest_test::HandRun;
using manifest_test::Json;

// The metric keys in manifest order, as the manifest's description lists them.
constexpr const char* kMetricKeyText =
    "volume, area, numTrappedVol, numNmEdges, numBody, minWallthickness, minGap, "
    "dominantWallThickness, isSheet, thicknessGapQualityJson, axisFaceAreaPx, axisFaceAreaNx, "
    "axisFaceAreaPy, axisFaceAreaNy, axisFaceAreaPz, axisFaceAreaNz, wallFaceAreaX, "
    "freeformFaceAreaX, wallFaceAreaY, freeformFaceAreaY, wallFaceAreaZ, freeformFaceAreaZ, "
    "planarFaceArea, curvedFaceArea, maxPlaneArea, thinFaceAreaRatio, narrowGapAreaRatio, "
    "minInnerRadius, innerCornerCount, innerCornerLen, sharpEdgeCount, sharpEdgeLen, "
    "axialCornerLenSharp, axialCornerLenDia0to0p2, axialCornerLenDia0p2to1, "
    "axialCornerLenDia1to2, axialCornerLenDia2to4, axialCornerDeepLen, axialFilletMaxDepthRatio, "
    "axialFilletMaxDepthMm, axialFilletDeepCount, slotWallAreaDia0to0p2, slotWallAreaDia0p2to1, "
    "slotWallAreaDia1to2, slotWallAreaDia2to4, slotMaxDepthDia0to0p2, slotMaxDepthDia0p2to1, "
    "slotMaxDepthDia1to2, slotMaxDepthDia2to4, faceOrientationJson, obbTransform, holeCounts, "
    "numSegment, cavityVolPx, supportVolPx, processVolPx, cavityVolNx, supportVolNx, "
    "processVolNx, cavityVolPy, supportVolPy, processVolPy, cavityVolNy, supportVolNy, "
    "processVolNy, cavityVolPz, supportVolPz, processVolPz, cavityVolNz, supportVolNz, "
    "processVolNz, penetrateVolX, penetrateVolY, penetrateVolZ, undercutVol, "
    "processDirectionCount, toolUnreachableVol";

// Splits the list at its commas. The pieces keep the space that follows each comma, so " area"
// becomes "area", while the first key starts at offset 0. A piece of nothing but spaces would make
// substr throw, so the list must not end in a comma or contain two in a row.
std::vector<std::string> metricKeys() {
  std::vector<std::string> keys;
  std::stringstream text(kMetricKeyText);
  std::string key;
  while (std::getline(text, key, ',')) {
    keys.push_back(key.substr(key.find_first_not_of(' ')));
  }
  return keys;
}

// Keys of the list between two keys of it, both included.
std::vector<std::string> keysFromTo(const std::string& first, const std::string& last) {
  // The range follows list order. An unknown first key, or a last key that stands before the
  // first, gives an empty range, and an unknown last key runs to the end of the list. Callers that
  // only loop over the result would then check nothing or too much, which is why some of them also
  // assert its size.
  const std::vector<std::string> all = metricKeys();
  std::vector<std::string> range;
  bool inside = false;
  for (const std::string& key : all) {
    if (key == first) inside = true;
    if (inside) range.push_back(key);
    // The test for the last key comes after the push so that the last key is part of the range;
    // with equal ends the result is that one key.
    if (key == last) break;
  }
  return range;
}

// Goes through the complete manifest and returns the metrics member by value, so the result
// outlives the temporary parsed document.
Json metricsOf(const HandRun& hand) {
  return manifest_test::parseManifest(manifest_test::manifestOf(hand)).document["metrics"];
}

// The metrics object alone, written by the group writers without the rest of the manifest.
Json metricsOnly(const HandRun& hand) {
  std::ostringstream out;
  // The derived values are computed here from the run as it stands, so changes to the run must be
  // made before this call. The written text is a whole JSON object, which puts the metric keys at
  // the top level of the result.
  writeMetrics(out, hand.sources(), deriveManifestValues(hand.run));
  return manifest_test::parseManifest(out.str()).document;
}

// Builds the complete entry for a metric without a value. Comparing against it also rejects
// additional members, such as a leftover unit, which a check of the status alone would miss.
Json reasonEntry(const char* status, const std::string& reason) {
  Json entry;
  entry["status"] = status;
  entry["reason"] = reason;
  return entry;
}

// Every entry has one of the five forms and nothing else.
void expectWellFormed(const Json& metrics) {
  for (const auto& [name, entry] : metrics.items()) {
    SCOPED_TRACE(name);
    // A failed assertion here leaves this function only; the calling test continues with its next
    // state.
    ASSERT_TRUE(entry.is_object());
    const std::string status = entry.at("status").get<std::string>();
    // Anything but computed must be one of three statuses with a reason string and no value. The
    // continue keeps such entries away from the value lookup below, which would throw for them.
    if (status != "computed") {
      EXPECT_TRUE(status == "skipped" || status == "failed" || status == "unavailable");
      ASSERT_EQ(entry.size(), 2u);
      EXPECT_TRUE(entry.at("reason").is_string());
      continue;
    }
    const Json& value = entry.at("value");
    // The unitless metrics are picked out by name and the null form by its value before the unit
    // is read, because those entries have no unit and at() would throw. Two members mean status
    // and value; three mean that a unit is added.
    if (name == "isSheet") {
      EXPECT_TRUE(value.is_boolean());
      EXPECT_EQ(entry.size(), 2u);
    } else if (name == "thicknessGapQualityJson" || name == "faceOrientationJson") {
      EXPECT_TRUE(value.is_object());
      EXPECT_EQ(entry.size(), 2u);
    } else if (value.is_null()) {
      EXPECT_EQ(entry.size(), 2u);
    } else if (entry.at("unit") == "count") {
      // The parser marks a number as unsigned only when it is written as a non-negative integer,
      // so a count written as 1.0 or -1 fails here.
      EXPECT_TRUE(value.is_number_unsigned());
      EXPECT_EQ(entry.size(), 3u);
    } else {
      EXPECT_TRUE(value.is_number());
      const std::string unit = entry.at("unit").get<std::string>();
      EXPECT_TRUE(unit == "mm" || unit == "cm2" || unit == "cm3" || unit == "ratio") << unit;
      EXPECT_EQ(entry.size(), 3u);
    }
  }
}

TEST(ManifestMetricsTest, EveryRunStateWritesTheSameSeventySevenKeysInOrder) {
  const std::vector<std::string> expected = metricKeys();
  // Stops early when the key list itself has changed, since the comparisons below would otherwise
  // all fail for the same cause.
  ASSERT_EQ(expected.size(), 77u);
  // The states are held as functions so that each run is built inside its own loop pass and shares
  // nothing with the others. They range from a run that was never loaded to complete runs in both
  // modes.
  const std::pair<const char*, std::function<std::unique_ptr<HandRun>()>> states[] = {
      {"fresh, not loaded", [] { return std::make_unique<HandRun>(); }},
      {"prepare failed, analyse",
       [] { return manifest_test::loadedCubeRun(AnalysisMode::analyse); }},
      {"prepare failed, volume", [] { return manifest_test::loadedCubeRun(AnalysisMode::volume); }},
      {"ok, volume", manifest_test::okVolumeRun},
      {"ok, analyse", manifest_test::okAnalyseRun},
      {"grid refused, fallback", manifest_test::fallbackRun},
      {"neither source", manifest_test::neitherRun},
  };
  for (const auto& [name, make] : states) {
    SCOPED_TRACE(name);
    const auto hand = make();
    // The parsed manifest needs a name here because items() refers to the document and does not
    // keep a temporary alive during the loop.
    const manifest_test::ParsedManifest parsed =
        manifest_test::parseManifest(manifest_test::manifestOf(*hand));
    // A repeated key may collapse into one member when parsed, so repeats are checked apart from
    // the key list.
    EXPECT_TRUE(parsed.duplicateKeys.empty());
    std::vector<std::string> keys;
    // Keys are collected in the order the parsed object yields them and compared as a whole, so a
    // missing, added or moved key fails.
    for (const auto& item : parsed.document["metrics"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, expected);
    expectWellFormed(parsed.document["metrics"]);
  }
}

TEST(ManifestMetricsTest, VolumeModeSkipsEveryManufacturingMetric) {
  const auto hand = manifest_test::okVolumeRun();
  const Json metrics = metricsOf(*hand);
  std::vector<std::string> skipped;
  for (const auto& [name, entry] : metrics.items()) {
    // The whole entry must match, so holeCounts and numSegment, which are skipped for other
    // reasons, are not collected.
    if (entry == reasonEntry("skipped", "profile_subset")) skipped.push_back(name);
  }
  std::vector<std::string> expected = keysFromTo("minWallthickness", "faceOrientationJson");
  // The range covers positions 6 to 50 of the key list, and 50 - 6 + 1 = 45. Comparing the two
  // vectors then shows both that these metrics are skipped and that no other metric has this
  // reason.
  EXPECT_EQ(expected.size(), 45u);
  EXPECT_EQ(skipped, expected);
  // The topology, body, fixed and volume entries as in analyse mode.
  EXPECT_EQ(metrics["volume"]["value"], 1);
  EXPECT_EQ(metrics["volume"]["unit"], "cm3");
  EXPECT_EQ(metrics["numBody"]["value"], 1u);
  EXPECT_EQ(metrics["processVolPx"]["value"], 1);
  EXPECT_EQ(metrics["toolUnreachableVol"]["value"], 0);
  EXPECT_EQ(metrics["processDirectionCount"]["value"], 2u);
}

TEST(ManifestMetricsTest, FixedEntriesAreTheSameInEveryRun) {
  // The elements are bound by reference because a unique_ptr in an initializer list cannot be
  // copied. The runs cover both modes and one whose preparation failed.
  for (const auto& hand : {manifest_test::okVolumeRun(), manifest_test::okAnalyseRun(),
                           manifest_test::loadedCubeRun(AnalysisMode::analyse)}) {
    const Json metrics = metricsOf(*hand);
    EXPECT_EQ(metrics["obbTransform"], reasonEntry("unavailable", "mesh_engine_uses_face_frame"));
    EXPECT_EQ(metrics["holeCounts"], reasonEntry("skipped", "step_source_only"));
    EXPECT_EQ(metrics["numSegment"], reasonEntry("skipped", "retired_metric"));
  }
}

TEST(ManifestMetricsTest, PrepareFailedInAnalyseModeNamesWhatIsMissing) {
  const auto hand = manifest_test::loadedCubeRun(AnalysisMode::analyse);
  const Json metrics = metricsOf(*hand);
  // The manufacturing metrics share one reason but not one status. The 18 keys from axisFaceAreaPx
  // to minInnerRadius are unavailable, while the 22 from innerCornerCount to faceOrientationJson
  // are failed.
  const Json missingManufacturing = reasonEntry("unavailable", "manufacturing_metrics_unavailable");
  for (const std::string& key : keysFromTo("axisFaceAreaPx", "minInnerRadius")) {
    EXPECT_EQ(metrics[key], missingManufacturing) << key;
  }
  const Json failedManufacturing = reasonEntry("failed", "manufacturing_metrics_unavailable");
  for (const std::string& key : keysFromTo("innerCornerCount", "faceOrientationJson")) {
    EXPECT_EQ(metrics[key], failedManufacturing) << key;
  }
  // The four topology metrics report their stage as skipped, but numBody, next in the list, has
  // its own reason and is unavailable. A change that treats the first five keys alike would break
  // this.
  for (const std::string& key : keysFromTo("volume", "numNmEdges")) {
    EXPECT_EQ(metrics[key], reasonEntry("skipped", "topology_stage_unavailable")) << key;
  }
  EXPECT_EQ(metrics["numBody"], reasonEntry("unavailable", "topology_unavailable"));
  for (const std::string& key : keysFromTo("minWallthickness", "thicknessGapQualityJson")) {
    EXPECT_EQ(metrics[key], reasonEntry("skipped", "thickness_gap_stage_unavailable")) << key;
  }
}

TEST(ManifestMetricsTest, VolumeEntriesFollowTheVolumeSource) {
  {
    SCOPED_TRACE("grid adopted");
    // The temporary run lives until the end of this statement, and the returned metrics do not
    // depend on it.
    const Json metrics = metricsOf(*manifest_test::okAnalyseRun());
    EXPECT_EQ(metrics["processVolPx"]["value"], 1);
    EXPECT_EQ(metrics["toolUnreachableVol"]["status"], "computed");
  }
  {
    SCOPED_TRACE("grid refused, volumes stage succeeded");
    const Json metrics = metricsOf(*manifest_test::fallbackRun());
    // Differs from the 1 of the adopted grid, which shows that the value now comes from the
    // volumes stage. That stage gives no toolUnreachableVol, so this metric has a reason here
    // although its neighbours have values.
    EXPECT_EQ(metrics["processVolPx"]["value"], 1560.896);
    EXPECT_EQ(metrics["toolUnreachableVol"], reasonEntry("unavailable", "volume_grid_only_metric"));
  }
  for (const char* message : {"volume grid estimate exceeds its memory budget", ""}) {
    SCOPED_TRACE(message);
    auto hand = manifest_test::neitherRun();
    hand->run.volumeGridMessage = message;
    const Json metrics = metricsOf(*hand);
    // A grid message is passed on word for word as the reason; the fixed text is used when its
    // first character is the terminator.
    const std::string reason = *message ? message : "volume_grid_unavailable";
    const std::vector<std::string> keys = keysFromTo("cavityVolPx", "processDirectionCount");
    // Six directions with three volumes each, three penetration volumes, undercutVol and
    // processDirectionCount make 18 + 3 + 1 + 1 = 23. The assertion also keeps the loop from
    // passing on an empty range.
    ASSERT_EQ(keys.size(), 23u);
    for (const std::string& key : keys) {
      EXPECT_EQ(metrics[key], reasonEntry("unavailable", reason)) << key;
    }
    // Lies outside the range because its reason stays the same whatever the grid message says.
    EXPECT_EQ(metrics["toolUnreachableVol"], reasonEntry("unavailable", "volume_grid_only_metric"));
  }
}

// One input changed per row, against the complete analyse-mode run.
TEST(ManifestMetricsTest, ReasonLogicTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The lambda edits a fresh run, and the expected entry is compared whole, so a row settles
  // status, value, unit and reason together.
  struct Row {
    const char* change;
    std::function<void(HandRun&)> apply;
    const char* key;
    Json expected;  // the whole entry
  };
  // The explicit reference return type is needed: a deduced type would return a copy of the slot,
  // and the rows' changes would be lost.
  auto slot = [](HandRun& h, StageId id) -> StageSlot& {
    return h.run.stages[static_cast<std::size_t>(id)];
  };
  // Stands for a metric that was computed but has no figure to give, which is different from a
  // reason entry; the minGap rows show it for 0 and for infinity.
  const Json computedNull = Json::parse(R"({"status":"computed","value":null})");
  const Row rows[] = {
      {"none: final-gate volume", [](HandRun&) {}, "volume",
       Json::parse(R"({"status":"computed","value":1,"unit":"cm3"})")},
      {"final gate volume differs from the topology's",
       [](HandRun& h) { h.run.meshModel.status.acceptedVolume = 2.5; }, "volume",
       Json::parse(R"({"status":"computed","value":2.5,"unit":"cm3"})")},
      {"final gate volume infinite",
       [inf](HandRun& h) { h.run.meshModel.status.acceptedVolume = inf; }, "volume",
       reasonEntry("unavailable", "topology_volume_non_finite")},
      {"final gate volume not valid",
       [](HandRun& h) { h.run.meshModel.status.acceptedVolume.reset(); }, "volume",
       reasonEntry("unavailable", "topology_volume_non_finite")},
      {"final gate belongs to another mesh: topology volume",
       [](HandRun& h) {
         // With another identity the final gate's volume no longer applies. The topology volume is
         // set to 0.75, apart from the 1 of the unchanged run, so the result tells which of the
         // two sources was used.
         h.run.meshModel.status.acceptedIdentity = {1, 9};
         h.results.topology.netVolume = 0.75;
       },
       "volume", Json::parse(R"({"status":"computed","value":0.75,"unit":"cm3"})")},
      {"final gate not accepted, topology volume NaN",
       [nan](HandRun& h) {
         // Rejecting the gate also leads to the topology volume, and its NaN then gives the same
         // reason as a gate volume that is infinite or not set.
         h.run.meshModel.status.finalGateAccepted = false;
         h.results.topology.netVolume = nan;
       },
       "volume", reasonEntry("unavailable", "topology_volume_non_finite")},
      {"area 0 is a value", [](HandRun& h) { h.results.faceMetrics.totalArea = 0; }, "area",
       Json::parse(R"({"status":"computed","value":0,"unit":"cm2"})")},
      {"area NaN", [nan](HandRun& h) { h.results.faceMetrics.totalArea = nan; }, "area",
       reasonEntry("unavailable", "face_metrics_unavailable")},
      {"area negative", [](HandRun& h) { h.results.faceMetrics.totalArea = -1; }, "area",
       reasonEntry("unavailable", "face_metrics_unavailable")},
      {"topology failed with a message",
       [slot](HandRun& h) {
         // The entry takes over both the stage's status and its message. The next row leaves the
         // message alone and gets the fixed reason for the stage.
         slot(h, StageId::topology).status = StageStatus::failed;
         slot(h, StageId::topology).message = "component budget exceeded";
       },
       "numNmEdges", reasonEntry("failed", "component budget exceeded")},
      {"topology unavailable without a message",
       [slot](HandRun& h) { slot(h, StageId::topology).status = StageStatus::unavailable; },
       "volume", reasonEntry("unavailable", "topology_stage_unavailable")},
      {"topology did not succeed: numBody",
       [slot](HandRun& h) {
         // The ownership flags here are the same as in the next row, which expects
         // containment_not_run. The failed topology is the only difference, so it must be tested
         // first when numBody is written.
         slot(h, StageId::topology).status = StageStatus::failed;
         h.run.ownershipRan = false;
         h.run.ownershipOk = false;
       },
       "numBody", reasonEntry("unavailable", "topology_unavailable")},
      {"containment not run",
       [](HandRun& h) {
         // Clearing both flags means that ownership was not attempted; the rows below leave
         // ownershipRan alone and clear only ownershipOk, which leads to the message or its fixed
         // replacement.
         h.run.ownershipRan = false;
         h.run.ownershipOk = false;
       },
       "numBody", reasonEntry("unavailable", "containment_not_run")},
      {"ownership failed with a message",
       [](HandRun& h) {
         h.run.ownershipOk = false;
         h.run.ownershipMessage = "containment was not proven";
       },
       "numBody", reasonEntry("unavailable", "containment was not proven")},
      {"ownership failed without a message", [](HandRun& h) { h.run.ownershipOk = false; },
       "numBody", reasonEntry("unavailable", "material-body ownership is unavailable")},
      {"only small bodies", [](HandRun& h) { h.run.ownership.countedBodyCount = 0; }, "numBody",
       computedNull},
      {"minWallthickness 0", [](HandRun& h) { h.results.thicknessGap.minWallthickness = 0; },
       "minWallthickness", reasonEntry("unavailable", "wall_thickness_unavailable")},
      {"minWallthickness NaN", [nan](HandRun& h) { h.results.thicknessGap.minWallthickness = nan; },
       "minWallthickness", reasonEntry("unavailable", "wall_thickness_unavailable")},
      {"minGap 0", [](HandRun& h) { h.results.thicknessGap.minGap = 0; }, "minGap", computedNull},
      {"minGap infinite", [inf](HandRun& h) { h.results.thicknessGap.minGap = inf; }, "minGap",
       computedNull},
      {"minGap 0.5", [](HandRun& h) { h.results.thicknessGap.minGap = 0.5; }, "minGap",
       Json::parse(R"({"status":"computed","value":0.5,"unit":"mm"})")},
      {"thicknessGap failed",
       [slot](HandRun& h) {
         // A failed stage has two effects. Its own metrics, such as isSheet, take its status and
         // message, while thinFaceAreaRatio, in a later row, is still computed but with a null
         // value.
         slot(h, StageId::thicknessGap).status = StageStatus::failed;
         slot(h, StageId::thicknessGap).message = "no ray hit";
       },
       "isSheet", reasonEntry("failed", "no ray hit")},
      {"thicknessGap pending", [slot](HandRun& h) { slot(h, StageId::thicknessGap) = StageSlot{}; },
       "minGap", reasonEntry("skipped", "thickness_gap_stage_unavailable")},
      {"thicknessGap failed: ratios null",
       [slot](HandRun& h) { slot(h, StageId::thicknessGap).status = StageStatus::failed; },
       "thinFaceAreaRatio", computedNull},
      {"thin ratio NaN", [nan](HandRun& h) { h.results.thicknessGap.thinFaceAreaRatio = nan; },
       "thinFaceAreaRatio", computedNull},
      {"narrow ratio 0.25", [](HandRun& h) { h.results.thicknessGap.narrowGapAreaRatio = 0.25; },
       "narrowGapAreaRatio", Json::parse(R"({"status":"computed","value":0.25,"unit":"ratio"})")},
      {"manufacturing failed with a message",
       [](HandRun& h) {
         // Only the success flag is cleared, so the stage counts as run and failed. The next row
         // also clears manufacturingRan, which turns the status of a face area into unavailable.
         h.run.manufacturingOk = false;
         h.run.manufacturingMessage = "face frame extents unavailable";
       },
       "planarFaceArea", reasonEntry("failed", "face frame extents unavailable")},
      {"manufacturing never ran",
       [](HandRun& h) {
         h.run.manufacturingOk = false;
         h.run.manufacturingRan = false;
       },
       "wallFaceAreaY", reasonEntry("unavailable", "manufacturing_metrics_unavailable")},
      {"manufacturing never ran: corners fail",
       [](HandRun& h) {
         // The same input as the row above, but corner metrics report failed where face areas
         // report unavailable.
         h.run.manufacturingOk = false;
         h.run.manufacturingRan = false;
       },
       "innerCornerLen", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"manufacturing failed: axial", [](HandRun& h) { h.run.manufacturingOk = false; },
       "axialFilletDeepCount", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"manufacturing failed: orientation", [](HandRun& h) { h.run.manufacturingOk = false; },
       "faceOrientationJson", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"slot data not valid", [](HandRun&) {}, "slotMaxDepthDia1to2", computedNull},
      {"slot data valid",
       [](HandRun& h) {
         // The slot figures count only once this flag is set; the row before shows null without
         // it. Index 2 is the third diameter range, after 0to0p2 and 0p2to1, and its 0.125 is
         // written unscaled as cm2.
         h.manufacturing.faceMetrics.slotsComputed = true;
         h.manufacturing.faceMetrics.slotWallAreaDia[2] = 0.125;
       },
       "slotWallAreaDia1to2", Json::parse(R"({"status":"computed","value":0.125,"unit":"cm2"})")},
      {"sharp edges measured", [](HandRun&) {}, "sharpEdgeLen",
       Json::parse(R"({"status":"computed","value":120,"unit":"mm"})")},
      {"inner corners measured zero", [](HandRun&) {}, "innerCornerCount",
       Json::parse(R"({"status":"computed","value":0,"unit":"count"})")},
      {"inner-corner part failed",
       [](HandRun& h) {
         // A part that failed and one that is unavailable, as in the next row, both end as failed
         // with the same reason. A measured count of zero, in the row before, remains a value.
         h.manufacturing.partStates[kPartInnerCorners] = ManufacturingPartState::failed;
       },
       "innerCornerCount", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"inner-corner part unavailable",
       [](HandRun& h) {
         h.manufacturing.partStates[kPartInnerCorners] = ManufacturingPartState::unavailable;
       },
       "innerCornerLen", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"sharp-edge part failed",
       [](HandRun& h) {
         h.manufacturing.partStates[kPartSharpEdges] = ManufacturingPartState::failed;
       },
       "sharpEdgeLen", reasonEntry("failed", "manufacturing_metrics_unavailable")},
      {"volume grid not adopted, volumes stage failed",
       [slot](HandRun& h) {
         // Both volume sources have to be removed, because a volumes stage that still succeeded
         // would supply undercutVol in place of the grid.
         h.run.volumeGrid = VolumeGridAdoption{};
         h.run.volumeGridMessage = "";
         slot(h, StageId::volumes).status = StageStatus::failed;
       },
       "undercutVol", reasonEntry("unavailable", "volume_grid_unavailable")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // A new run for each row keeps one row's change from reaching the next.
    auto hand = manifest_test::okAnalyseRun();
    row.apply(*hand);
    // Indexing a missing key yields null, and the expected entries are objects, so a metric that
    // was not written fails the comparison.
    EXPECT_EQ(metricsOnly(*hand)[row.key], row.expected) << row.key;
  }
}

TEST(ManifestMetricsTest, TheInnerCornerPartFailingLeavesTheSharpEdgesMeasured) {
  auto hand = manifest_test::okAnalyseRun();
  // The stage slot and the part state are set together so that the run is consistent. The checks
  // on sharpEdgeCount and planarFaceArea show that the failure stays within the inner-corner
  // metrics and does not spread to the rest of the manufacturing results.
  hand->run.stages[static_cast<std::size_t>(StageId::innerCorners)].status = StageStatus::failed;
  hand->manufacturing.partStates[kPartInnerCorners] = ManufacturingPartState::failed;
  const Json metrics = metricsOf(*hand);
  EXPECT_EQ(metrics["innerCornerCount"],
            reasonEntry("failed", "manufacturing_metrics_unavailable"));
  EXPECT_EQ(metrics["innerCornerLen"], reasonEntry("failed", "manufacturing_metrics_unavailable"));
  EXPECT_EQ(metrics["sharpEdgeCount"]["value"], 1u);
  EXPECT_EQ(metrics["planarFaceArea"]["value"], 6);
}

TEST(ManifestMetricsTest, EntryFormsAndNumbersAreWrittenExactly) {
  std::ostringstream out;
  // Doubles are written with 17 significant digits so that they read back as the same value: 0.1
  // becomes 0.10000000000000001. The writers add no separator, so the caller puts the commas
  // between entries.
  writeValueMetric(out, "minGap", 0.1, "mm");
  out << ',';
  // The largest unsigned 64-bit number. Passed through a double it would become
  // 18446744073709551616, so this shows that counts are written as integers.
  writeCountMetric(out, "numBody", 18446744073709551615ull);
  out << ',';
  writeNullMetric(out, "minGap");
  out << ',';
  // A tab and quotes in a reason must be escaped, as neither may stand bare inside a JSON string.
  writeReasonMetric(out, "numBody", "unavailable", "tab\there \"q\"");
  EXPECT_EQ(out.str(),
            "\"minGap\":{\"status\":\"computed\",\"value\":0.10000000000000001,\"unit\":\"mm\"},"
            "\"numBody\":{\"status\":\"computed\",\"value\":18446744073709551615,\"unit\":"
            "\"count\"},\"minGap\":{\"status\":\"computed\",\"value\":null},"
            "\"numBody\":{\"status\":\"unavailable\",\"reason\":\"tab\\there \\\"q\\\"\"}");
}

TEST(ManifestMetricsTest, AnUncheckedNonFiniteFigureStopsTheManifest) {
  auto hand = manifest_test::okAnalyseRun();
  // Unlike the total area, where NaN turns into a reason entry, this figure has no such
  // replacement, so the serializer throws and no manifest is returned.
  hand->manufacturing.faceMetrics.planarFaceArea = std::numeric_limits<double>::quiet_NaN();
  // The exception is caught by hand because its message is checked too; an exception of another
  // type leaves the block and fails the test.
  try {
    (void)manifest_test::manifestOf(*hand);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "non-finite value cannot be serialized");
  }
}

TEST(ManifestMetricsTest, FaceOrientationDocumentHasItsMembersInOrder) {
  auto hand = manifest_test::okAnalyseRun();
  // The values differ from one another so that swapped axes or a figure written under the wrong
  // key would show.
  hand->manufacturing.innerCorners.countByAxis = {1, 2, 3};
  hand->manufacturing.innerCorners.lenByAxis = {0.5, 0, 1e-20};
  hand->results.thicknessGap.plateAspect = 7.5;
  const std::string text = faceOrientationDocument(hand->sources());
  const manifest_test::ParsedManifest parsed = manifest_test::parseManifest(text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.document.items()) keys.push_back(item.key());
  // The order is part of the document's form, so adding a member means placing it here where the
  // writer emits it.
  const std::vector<std::string> expected = {"schemaVersion",
                                             "basis",
                                             "dimensionOrder",
                                             "axisSource",
                                             "axisAlignDeg",
                                             "totalArea",
                                             "faceCount",
                                             "pointCount",
                                             "openEdgeCount",
                                             "nonManifoldEdgeCount",
                                             "closed",
                                             "orientationFlipped",
                                             "axes",
                                             "normalHistogram",
                                             "innerRadiusHistogram",
                                             "axialInnerRadiusMin",
                                             "axialInnerRadiusUnderGateLen",
                                             "axialInnerRadiusUnderGateCount",
                                             "minOuterRadius",
                                             "sharpConcaveLen",
                                             "sharpConvexLen",
                                             "axisResidual",
                                             "planarResidual",
                                             "invariantsPassed",
                                             "faceFrame",
                                             "innerCorners",
                                             "dominantWall"};
  EXPECT_EQ(keys, expected);
  const Json& doc = parsed.document;
  EXPECT_EQ(doc["basis"], "source_face_normal");
  // The parser compares numbers by value across integer and floating types, so 1 matches whether
  // the writer emits 1 or 1.0.
  EXPECT_EQ(doc["axes"], Json::parse("[[1,0,0],[0,1,0],[0,0,1]]"));
  EXPECT_EQ(doc["normalHistogram"].size(), 3u);
  EXPECT_EQ(doc["normalHistogram"][2].size(), 10u);
  EXPECT_EQ(doc["innerRadiusHistogram"].size(), 10u);
  EXPECT_EQ(doc["faceFrame"], Json::parse(R"({"ok":true,"reason":""})"));
  // Searched in the raw text because parsing would discard the digits: 1e-20 is written as
  // 9.9999999999999995e-21, and a zero length as plain 0.
  EXPECT_NE(text.find("\"countByAxis\":[1,2,3],\"lenByAxis\":[0.5,0,9.9999999999999995e-21]"),
            std::string::npos);
  const std::vector<std::string> wallKeys = {"axisAlignedRatio", "wallConsistency", "wallAreaRatio",
                                             "plateAspect", "edgeAreaRatio"};
  std::vector<std::string> actualWall;
  for (const auto& item : doc["dominantWall"].items()) actualWall.push_back(item.key());
  EXPECT_EQ(actualWall, wallKeys);
  EXPECT_EQ(doc["dominantWall"]["plateAspect"], 7.5);
  // The manifest carries the same document as the value of its entry.
  EXPECT_EQ(metricsOf(*hand)["faceOrientationJson"]["value"], doc);
}

}  // namespace
}  // namespace veltis
