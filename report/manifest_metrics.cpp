/*
 * Writes the metrics object, in which an entry has a status and then either a value or a reason.
 * writeMetrics calls the groups in a fixed order and puts the commas between them, while EntryList
 * puts them inside a group; a group that wrote nothing would leave two commas in a row. When the
 * data for a group is missing, its writer goes through the same names with a status and reason, so
 * the set of keys doesn't depend on how the run went. faceOrientationDocument builds a larger JSON
 * document that becomes the value of one entry.
 */
#include "report/manifest_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <locale>
#include <sstream>
#include <string_view>
#include <vector>

#include "run/text/json_text.h"
#include "thickness/thickness_gap_quality_json.h"

namespace veltis {

namespace {

// The reason given with status "skipped" when derived.analyse is false.
constexpr const char* kProfileSubset = "profile_subset";

// The position in this table is the index into the six-value arrays, so index 3 belongs to "Ny"
// and gives names such as "cavityVolNy". Reordering the table would put values under the wrong
// names without an error.
constexpr std::array<const char*, 6> kDirections = {"Px", "Nx", "Py", "Ny", "Pz", "Nz"};
constexpr std::array<const char*, 3> kAxes = {"X", "Y", "Z"};
// Indexes the four-value corner and slot arrays in the same way: index 1 gives
// "axialCornerLenDia0p2to1".
constexpr std::array<const char*, 4> kDiameterClasses = {"0to0p2", "0p2to1", "1to2", "2to4"};

// Several callers pass c_str() of the returned temporary straight to a writer. That works because
// the temporary lives until the end of the full expression, but the pointer must not be kept.
std::string metricName(const char* prefix, const char* suffix) {
  return std::string(prefix) + suffix;
}

// Writes "," before every entry but the first of a group.
class EntryList {
 public:
  explicit EntryList(std::ostream& out) : out_(out) {}
  // Call this exactly once per entry, as the argument of the writer: it is evaluated before the
  // writer runs, so the comma lands ahead of the entry. A second call for the same entry would
  // write a stray comma.
  std::ostream& next() {
    if (!first_) out_ << ',';
    first_ = false;
    return out_;
  }

 private:
  // A reference, so the stream must outlive the list. Code may also write to the stream directly
  // between two calls, as the raw-value entries do.
  std::ostream& out_;
  bool first_ = true;
};

// A blank message is replaced by a fixed word, so a failed entry doesn't carry an empty reason.
std::string manufacturingReason(const AnalysisRun& run) {
  return run.manufacturingMessage.empty() ? std::string("manufacturing_metrics_unavailable")
                                          : run.manufacturingMessage;
}

// The same rule for a stage slot, with the fallback word chosen by the caller to name the stage.
std::string slotReason(const StageSlot& slot, const char* fallback) {
  return slot.message.empty() ? std::string(fallback) : slot.message;
}

// The finite test is needed because positive infinity would pass the comparison. Zero is refused
// here, which suits lengths where 0 is no usable measurement.
bool finiteAbove0(double value) { return std::isfinite(value) && value > 0.0; }
// Zero is accepted here, so an area or ratio of 0 is still written as a computed value.
bool finiteNotNegative(double value) { return std::isfinite(value) && value >= 0.0; }

void writeBool(std::ostream& out, bool value) { out << (value ? "true" : "false"); }

}  // namespace

// Name and unit go out without escaping and must be plain words. The status is fixed to
// "computed", so the choice between this and the null or reason form lies with the caller.
void writeValueMetric(std::ostream& out, const char* name, double value, const char* unit) {
  out << '"' << name << "\":{\"status\":\"computed\",\"value\":" << formatJsonNumber(value)
      << ",\"unit\":\"" << unit << "\"}";
}

// Streams the integer itself instead of going through a double, which would lose exactness above 2
// to the power of 53.
void writeCountMetric(std::ostream& out, const char* name, std::uint64_t count) {
  out << '"' << name << "\":{\"status\":\"computed\",\"value\":" << count << ",\"unit\":\"count\"}";
}

// Means that the calculation ran but has no figure to give. This differs from writeReasonMetric,
// which has no value member and says why.
void writeNullMetric(std::ostream& out, const char* name) {
  out << '"' << name << "\":{\"status\":\"computed\",\"value\":null}";
}

// Only the reason is escaped, because it can be a message from the run; name and status are
// expected to be plain words.
void writeReasonMetric(std::ostream& out, const char* name, const char* status,
                       const std::string& reason) {
  out << '"' << name << "\":{\"status\":\"" << status << "\",\"reason\":" << quoteJson(reason)
      << '}';
}

// Leaves the entry's object open, so the caller must write the members and the closing brace.
void writeMetricKey(std::ostream& out, const char* name) { out << '"' << name << "\":{"; }

namespace {

// A raw-value entry up to its value, which the caller writes, followed by its "}".
void writeRawValueStart(std::ostream& out, const char* name) {
  writeMetricKey(out, name);
  out << "\"status\":\"computed\",\"value\":";
}

}  // namespace

void writeTopologyMetrics(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  EntryList list(out);
  // A topology stage without success turns the whole group into reasons, the area included,
  // although the area comes from the face metrics.
  if (!run.stageSucceeded(StageId::topology)) {
    const StageSlot& slot = run.stageSlot(StageId::topology);
    const char* status = metricStatusName(slot.status);
    const std::string reason = slotReason(slot, "topology_stage_unavailable");
    for (const char* name : {"volume", "area", "numTrappedVol", "numNmEdges"}) {
      writeReasonMetric(list.next(), name, status, reason);
    }
    return;
  }
  const MeshTopology& topology = sources.results.topology;
  // The final gate measured the material-oriented mesh; its volume counts when it belongs to the
  // mesh that was analysed.
  const MeshModelStatus& status = run.meshModel.status;
  bool volumeExists = true;
  double volume = topology.netVolume;
  // The gate names the committed pair by its accepted identity; the metric mesh belongs to it.
  const MeshIdentity& analysedPair =
      derived.analysisIsAccepted ? run.meshModel.acceptedIdentity : *derived.analysisIdentity;
  // Once the gate's identity matches, its answer replaces netVolume completely. If the gate has no
  // volume, the metric becomes unavailable and does not fall back to netVolume. If the identities
  // differ, netVolume stays in use.
  if (status.finalGateAccepted && status.acceptedIdentity == analysedPair) {
    volumeExists = status.acceptedVolume.has_value();
    volume = volumeExists ? *status.acceptedVolume : 0.0;
  }
  // Only finiteness is tested, so a negative volume is written as it is.
  if (volumeExists && std::isfinite(volume)) {
    writeValueMetric(list.next(), "volume", volume, "cm3");
  } else {
    writeReasonMetric(list.next(), "volume", "unavailable", "topology_volume_non_finite");
  }
  const double area = sources.results.faceMetrics.totalArea;
  if (finiteNotNegative(area)) {
    writeValueMetric(list.next(), "area", area, "cm2");
  } else {
    writeReasonMetric(list.next(), "area", "unavailable", "face_metrics_unavailable");
  }
  writeCountMetric(list.next(), "numTrappedVol", topology.trappedVolumeCount);
  writeCountMetric(list.next(), "numNmEdges", topology.nonManifoldEdges.size());
}

// Separates the outcomes of the ownership step: ran with success, ran and failed, or did not run.
// In the last case the reason tells whether the topology was missing or containment was not run.
void writeBodyCountMetric(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  if (run.ownershipRan && run.ownershipOk) {
    // No counted body gives a null value instead of 0. The matching status in ownershipDocument is
    // "invalid_volume_decomposition".
    if (run.ownership.countedBodyCount == 0) {
      writeNullMetric(out, "numBody");
    } else {
      writeCountMetric(out, "numBody", run.ownership.countedBodyCount);
    }
  } else if (run.ownershipRan) {
    writeReasonMetric(out, "numBody", "unavailable",
                      run.ownershipMessage.empty() ? "material-body ownership is unavailable"
                                                   : run.ownershipMessage);
  } else {
    writeReasonMetric(
        out, "numBody", "unavailable",
        run.stageSucceeded(StageId::topology) ? "containment_not_run" : "topology_unavailable");
  }
}

void writeThicknessMetrics(std::ostream& out, const ManifestSources& sources,
                           const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  // Used for the skipped and failed forms. The computed form below spells out the same names in
  // the same order, so a metric added in one place must be added in the other.
  static constexpr std::array<const char*, 5> kNames = {
      "minWallthickness", "minGap", "dominantWallThickness", "isSheet", "thicknessGapQualityJson"};
  EntryList list(out);
  // Tested before the stage slot, so a reduced profile reads as "skipped" whatever state the stage
  // is in.
  if (!derived.analyse) {
    for (const char* name : kNames) writeReasonMetric(list.next(), name, "skipped", kProfileSubset);
    return;
  }
  if (!run.stageSucceeded(StageId::thicknessGap)) {
    const StageSlot& slot = run.stageSlot(StageId::thicknessGap);
    const char* status = metricStatusName(slot.status);
    const std::string reason = slotReason(slot, "thickness_gap_stage_unavailable");
    for (const char* name : kNames) writeReasonMetric(list.next(), name, status, reason);
    return;
  }
  const ThicknessGapResult& result = sources.results.thicknessGap;
  // A missing wall thickness is reported as unavailable with a reason, while a missing gap or
  // dominant thickness below becomes a computed null. A minGap of 0 or infinity therefore reads as
  // null.
  if (finiteAbove0(result.minWallthickness)) {
    writeValueMetric(list.next(), "minWallthickness", result.minWallthickness, "mm");
  } else {
    writeReasonMetric(list.next(), "minWallthickness", "unavailable", "wall_thickness_unavailable");
  }
  if (finiteAbove0(result.minGap)) {
    writeValueMetric(list.next(), "minGap", result.minGap, "mm");
  } else {
    writeNullMetric(list.next(), "minGap");
  }
  if (finiteAbove0(result.dominantWallThickness)) {
    writeValueMetric(list.next(), "dominantWallThickness", result.dominantWallThickness, "mm");
  } else {
    writeNullMetric(list.next(), "dominantWallThickness");
  }
  // next() writes the comma, and the value then goes to out, which is the same stream. The closing
  // brace has to be written by hand because writeRawValueStart leaves the entry open.
  writeRawValueStart(list.next(), "isSheet");
  writeBool(out, result.isSheet);
  out << '}';
  writeRawValueStart(list.next(), "thicknessGapQualityJson");
  // The text is inserted without quotes, so it must be a complete JSON value. The face count is
  // that of the mesh that was analysed, not of the source.
  out << writeThicknessGapQualityJson(result.thicknessEvidence, result.gapEvidence,
                                      run.analysisOptions.thicknessGap,
                                      derived.analysisMesh->faces.size())
      << '}';
}

void writeFaceAreaMetrics(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  // The size is 6 directions, plus 3 axes with two names each, plus 6 single names, which makes
  // 18. A new name needs a larger array, because n isn't checked against it.
  std::array<std::string, 18> names;
  std::size_t n = 0;
  for (const char* direction : kDirections) names[n++] = metricName("axisFaceArea", direction);
  // Wall and freeform names alternate per axis, so positions 6 to 11 run wall X, freeform X, wall
  // Y and so on. The value loop below has to walk them in the same order.
  for (const char* axis : kAxes) {
    names[n++] = metricName("wallFaceArea", axis);
    names[n++] = metricName("freeformFaceArea", axis);
  }
  for (const char* name : {"planarFaceArea", "curvedFaceArea", "maxPlaneArea", "thinFaceAreaRatio",
                           "narrowGapAreaRatio", "minInnerRadius"}) {
    names[n++] = name;
  }
  EntryList list(out);
  if (!derived.analyse || !run.manufacturingOk) {
    // Here a manufacturing step that did not run is "unavailable" and one that ran without success
    // is "failed". The count, length and axial writers use "failed" for both.
    const char* status = !derived.analyse       ? "skipped"
                         : run.manufacturingRan ? "failed"
                                                : "unavailable";
    const std::string reason = !derived.analyse ? kProfileSubset : manufacturingReason(run);
    for (const std::string& name : names) {
      writeReasonMetric(list.next(), name.c_str(), status, reason);
    }
    return;
  }
  const FaceMetrics& metrics = sources.manufacturing.faceMetrics;
  // The names are walked a second time, now with values: 0 to 5 for the directions and 6 to 11 for
  // the axes. The last six are written by literal name, so n is not used for them.
  n = 0;
  for (double area : metrics.axisFaceArea)
    writeValueMetric(list.next(), names[n++].c_str(), area, "cm2");
  for (std::size_t axis = 0; axis < 3; ++axis) {
    writeValueMetric(list.next(), names[n++].c_str(), metrics.wallFaceArea[axis], "cm2");
    writeValueMetric(list.next(), names[n++].c_str(), metrics.freeformFaceArea[axis], "cm2");
  }
  writeValueMetric(list.next(), "planarFaceArea", metrics.planarFaceArea, "cm2");
  writeValueMetric(list.next(), "curvedFaceArea", metrics.curvedFaceArea, "cm2");
  writeValueMetric(list.next(), "maxPlaneArea", metrics.maxPlaneArea, "cm2");
  // The two ratios are the session's thickness-gap figures, not the calculation's.
  const bool thicknessOk = run.stageSucceeded(StageId::thicknessGap);
  const ThicknessGapResult& thickness = sources.results.thicknessGap;
  const std::array<std::pair<const char*, double>, 2> ratios = {
      {{"thinFaceAreaRatio", thickness.thinFaceAreaRatio},
       {"narrowGapAreaRatio", thickness.narrowGapAreaRatio}}};
  // A ratio becomes null if the thickness stage failed or the figure is negative or not finite, so
  // -1 gives null and 0 gives a computed 0. The manufacturing success tested above doesn't cover
  // these two.
  for (const auto& [name, ratio] : ratios) {
    if (thicknessOk && finiteNotNegative(ratio)) {
      writeValueMetric(list.next(), name, ratio, "ratio");
    } else {
      writeNullMetric(list.next(), name);
    }
  }
  writeValueMetric(list.next(), "minInnerRadius", metrics.minInnerRadius, "mm");
}

// Writes a count and its length as a pair with one common status, so the two can't contradict each
// other. It places the comma between them itself, and the caller places those around the pair.
void writeCountLengthMetrics(std::ostream& out, const ManifestSources& sources,
                             const ManifestDerived& derived, bool partComputed,
                             const char* countName, std::uint32_t count, const char* lengthName,
                             double length) {
  if (!derived.analyse) {
    writeReasonMetric(out, countName, "skipped", kProfileSubset);
    out << ',';
    writeReasonMetric(out, lengthName, "skipped", kProfileSubset);
    return;
  }
  // One part can fail although the manufacturing run as a whole succeeded. If the run left no
  // message, the reason is then the general fallback word.
  if (!sources.run.manufacturingOk || !partComputed) {
    const std::string reason = manufacturingReason(sources.run);
    writeReasonMetric(out, countName, "failed", reason);
    out << ',';
    writeReasonMetric(out, lengthName, "failed", reason);
    return;
  }
  writeCountMetric(out, countName, count);
  out << ',';
  writeValueMetric(out, lengthName, length, "mm");
}

// Collects names, values and units in one list first, so that the skipped, failed and computed
// forms go through the same entries in the same order.
void writeAxialMetrics(std::ostream& out, const ManifestSources& sources,
                       const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  const FaceMetrics& metrics = sources.manufacturing.faceMetrics;
  struct Entry {
    std::string name;
    double value;
    const char* unit;  // "count" writes a count entry
    bool slotFigure;
  };
  std::vector<Entry> entries;
  // 1 sharp length, 4 diameter lengths, 3 depth figures, 1 count, 4 slot areas and 4 slot depths
  // make 17. This only saves reallocations; a wrong number would do no harm.
  entries.reserve(17);
  entries.push_back({"axialCornerLenSharp", metrics.axialCornerLenSharp, "mm", false});
  for (std::size_t i = 0; i < 4; ++i) {
    entries.push_back({metricName("axialCornerLenDia", kDiameterClasses[i]),
                       metrics.axialCornerLenDia[i], "mm", false});
  }
  entries.push_back({"axialCornerDeepLen", metrics.axialCornerDeepLen, "mm", false});
  entries.push_back({"axialFilletMaxDepthRatio", metrics.axialFilletMaxDepthRatio, "ratio", false});
  entries.push_back({"axialFilletMaxDepthMm", metrics.axialFilletMaxDepthMm, "mm", false});
  // The 0.0 isn't written: the unit "count" sends this entry to the branch below that reads
  // axialFilletDeepCount.
  entries.push_back({"axialFilletDeepCount", 0.0, "count", false});
  for (std::size_t i = 0; i < 4; ++i) {
    entries.push_back({metricName("slotWallAreaDia", kDiameterClasses[i]),
                       metrics.slotWallAreaDia[i], "cm2", true});
  }
  for (std::size_t i = 0; i < 4; ++i) {
    entries.push_back({metricName("slotMaxDepthDia", kDiameterClasses[i]),
                       metrics.slotMaxDepthDia[i], "mm", true});
  }
  EntryList list(out);
  if (!derived.analyse || !run.manufacturingOk) {
    const char* status = derived.analyse ? "failed" : "skipped";
    const std::string reason = derived.analyse ? manufacturingReason(run) : kProfileSubset;
    for (const Entry& entry : entries) {
      writeReasonMetric(list.next(), entry.name.c_str(), status, reason);
    }
    return;
  }
  for (const Entry& entry : entries) {
    // Slot figures turn into null when the slots were not computed, so their stored numbers aren't
    // taken for measurements. The corner and fillet entries are unaffected.
    if (entry.slotFigure && !metrics.slotsComputed) {
      writeNullMetric(list.next(), entry.name.c_str());
    } else if (std::string_view(entry.unit) == "count") {
      // The signed count is held at 0 or above before the conversion, since -1 would otherwise
      // become 18446744073709551615. Comparing through string_view in the condition compares the
      // text of the unit and not its address.
      writeCountMetric(
          list.next(), entry.name.c_str(),
          static_cast<std::uint64_t>(std::max<std::int32_t>(0, metrics.axialFilletDeepCount)));
    } else {
      writeValueMetric(list.next(), entry.name.c_str(), entry.value, entry.unit);
    }
  }
}

// Four entries, of which just the first depends on the run. The other three keep their keys in the
// output with a fixed status and reason.
void writeFixedMetrics(std::ostream& out, const ManifestSources& sources,
                       const ManifestDerived& derived) {
  if (!derived.analyse) {
    writeReasonMetric(out, "faceOrientationJson", "skipped", kProfileSubset);
  } else if (sources.run.manufacturingOk) {
    writeRawValueStart(out, "faceOrientationJson");
    // The document is inserted as a nested object, not as a quoted string, and the added brace
    // closes the metric entry around it.
    out << faceOrientationDocument(sources) << '}';
  } else {
    writeReasonMetric(out, "faceOrientationJson", "failed", manufacturingReason(sources.run));
  }
  out << ',';
  writeReasonMetric(out, "obbTransform", "unavailable", "mesh_engine_uses_face_frame");
  out << ',';
  writeReasonMetric(out, "holeCounts", "skipped", "step_source_only");
  out << ',';
  writeReasonMetric(out, "numSegment", "skipped", "retired_metric");
}

namespace {

// The volume figures of either source; both records carry the same field names.
template <typename Volumes>
void writeVolumeValues(EntryList& list, const Volumes& volumes) {
  for (std::size_t d = 0; d < 6; ++d) {
    writeValueMetric(list.next(), metricName("cavityVol", kDirections[d]).c_str(),
                     volumes.cavityVol[d], "cm3");
    writeValueMetric(list.next(), metricName("supportVol", kDirections[d]).c_str(),
                     volumes.supportVol[d], "cm3");
    writeValueMetric(list.next(), metricName("processVol", kDirections[d]).c_str(),
                     volumes.processVol[d], "cm3");
  }
  for (std::size_t a = 0; a < 3; ++a) {
    writeValueMetric(list.next(), metricName("penetrateVol", kAxes[a]).c_str(),
                     volumes.penetrateVol[a], "cm3");
  }
  writeValueMetric(list.next(), "undercutVol", volumes.undercutVol, "cm3");
  // Widening to a signed 64-bit number first lets the two records use different integer types, and
  // a negative count then becomes 0 rather than a huge unsigned number.
  writeCountMetric(list.next(), "processDirectionCount",
                   static_cast<std::uint64_t>(std::max<std::int64_t>(
                       0, static_cast<std::int64_t>(volumes.processDirectionCount))));
}

}  // namespace

// Exactly one source fills the group, chosen beforehand in derived.volumeSource; figures from the
// grid and the directional result are not mixed.
void writeVolumeMetrics(std::ostream& out, const ManifestSources& sources,
                        const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  EntryList list(out);
  switch (derived.volumeSource) {
    case VolumeSource::volumeGrid:
      writeVolumeValues(list, run.volumeGrid.grid);
      writeValueMetric(list.next(), "toolUnreachableVol", run.volumeGrid.grid.toolUnreachableVol,
                       "cm3");
      // Returns because the tool reach was just written from the grid. Leaving the switch instead
      // would write the same key again as unavailable.
      return;
    case VolumeSource::directionalFallback:
      writeVolumeValues(list, sources.results.volumes);
      break;
    default: {
      const std::string reason = run.volumeGridMessage.empty()
                                     ? std::string("volume_grid_unavailable")
                                     : run.volumeGridMessage;
      // Repeats the names and the order of writeVolumeValues: 18 direction entries, 3 axis entries
      // and 2 single ones. A change to one has to be made in the other.
      for (std::size_t d = 0; d < 6; ++d) {
        for (const char* prefix : {"cavityVol", "supportVol", "processVol"}) {
          writeReasonMetric(list.next(), metricName(prefix, kDirections[d]).c_str(), "unavailable",
                            reason);
        }
      }
      for (const char* axis : kAxes) {
        writeReasonMetric(list.next(), metricName("penetrateVol", axis).c_str(), "unavailable",
                          reason);
      }
      writeReasonMetric(list.next(), "undercutVol", "unavailable", reason);
      writeReasonMetric(list.next(), "processDirectionCount", "unavailable", reason);
      break;
    }
  }
  // Reached by the directional source and by the case without a source, so the key is present
  // there too.
  writeReasonMetric(list.next(), "toolUnreachableVol", "unavailable", "volume_grid_only_metric");
}

// The one place that opens and closes the metrics object. The part state is checked here for the
// inner corners and the sharp edges separately, so one pair can fail while the other is computed.
void writeMetrics(std::ostream& out, const ManifestSources& sources,
                  const ManifestDerived& derived) {
  const ManufacturingMetrics& manufacturing = sources.manufacturing;
  out << '{';
  writeTopologyMetrics(out, sources, derived);
  out << ',';
  writeBodyCountMetric(out, sources);
  out << ',';
  writeThicknessMetrics(out, sources, derived);
  out << ',';
  writeFaceAreaMetrics(out, sources, derived);
  out << ',';
  writeCountLengthMetrics(
      out, sources, derived,
      manufacturing.partStates[kPartInnerCorners] == ManufacturingPartState::computed,
      "innerCornerCount", manufacturing.innerCorners.warnedCount, "innerCornerLen",
      manufacturing.innerCorners.warnedLen);
  out << ',';
  writeCountLengthMetrics(
      out, sources, derived,
      manufacturing.partStates[kPartSharpEdges] == ManufacturingPartState::computed,
      "sharpEdgeCount", manufacturing.sharpEdges.chainCount, "sharpEdgeLen",
      manufacturing.sharpEdges.chainLen);
  out << ',';
  writeAxialMetrics(out, sources, derived);
  out << ',';
  writeFixedMetrics(out, sources, derived);
  out << ',';
  writeVolumeMetrics(out, sources, derived);
  out << '}';
}

// Collects the detailed face figures, the inner corners and some wall figures in one document. The
// string stream gets the classic locale, so the integer counts carry no digit grouping. The caller
// must check that the manufacturing step succeeded, since that isn't tested here.
std::string faceOrientationDocument(const ManifestSources& sources) {
  const ManufacturingMetrics& record = sources.manufacturing;
  const FaceMetrics& m = record.faceMetrics;
  const InnerCorners& corners = record.innerCorners;
  const ThicknessGapResult& wall = sources.results.thicknessGap;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "{\"schemaVersion\":1,\"basis\":" << quoteJson(record.basis)
      << ",\"dimensionOrder\":" << quoteJson(record.dimensionOrder)
      << ",\"axisSource\":" << quoteJson(m.axisSource)
      << ",\"axisAlignDeg\":" << formatJsonNumber(m.axisAlignDeg)
      << ",\"totalArea\":" << formatJsonNumber(m.totalArea) << ",\"faceCount\":" << m.faceCount
      << ",\"pointCount\":" << m.pointCount << ",\"openEdgeCount\":" << m.openEdgeCount
      << ",\"nonManifoldEdgeCount\":" << m.nonManifoldEdgeCount << ",\"closed\":";
  writeBool(out, m.closed);
  out << ",\"orientationFlipped\":";
  writeBool(out, m.orientationFlipped);
  out << ",\"axes\":";
  writeMatrix3x3(out, m.axes);
  out << ",\"normalHistogram\":[";
  // Gives three arrays of ten numbers, the outer index being the axis. The sizes are fixed in the
  // loops and must match the histogram fields.
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (axis > 0) out << ',';
    out << '[';
    for (std::size_t bin = 0; bin < 10; ++bin) {
      if (bin > 0) out << ',';
      out << formatJsonNumber(m.normalHistogram[axis][bin]);
    }
    out << ']';
  }
  out << "],\"innerRadiusHistogram\":[";
  for (std::size_t bin = 0; bin < 10; ++bin) {
    if (bin > 0) out << ',';
    out << formatJsonNumber(m.innerRadiusHistogram[bin]);
  }
  out << "],\"axialInnerRadiusMin\":" << formatJsonNumber(m.axialInnerRadiusMin)
      << ",\"axialInnerRadiusUnderGateLen\":" << formatJsonNumber(m.axialInnerRadiusUnderGateLen)
      << ",\"axialInnerRadiusUnderGateCount\":" << m.axialInnerRadiusUnderGateCount
      << ",\"minOuterRadius\":" << formatJsonNumber(m.minOuterRadius)
      << ",\"sharpConcaveLen\":" << formatJsonNumber(m.sharpConcaveLen)
      << ",\"sharpConvexLen\":" << formatJsonNumber(m.sharpConvexLen) << ",\"axisResidual\":";
  writeNumberArray3(out, m.axisResidual);
  out << ",\"planarResidual\":" << formatJsonNumber(m.planarResidual) << ",\"invariantsPassed\":";
  writeBool(out, m.invariantsPassed);
  out << ",\"faceFrame\":{\"ok\":";
  writeBool(out, sources.run.faceFrame.ok);
  // warnedCount and warnedLen are the same figures that writeMetrics publishes as innerCornerCount
  // and innerCornerLen; the relieved and dropped ones appear only in this document.
  out << ",\"reason\":" << quoteJson(sources.run.faceFrame.reason) << "},\"innerCorners\":{"
      << "\"warnedCount\":" << corners.warnedCount
      << ",\"warnedLen\":" << formatJsonNumber(corners.warnedLen)
      << ",\"relievedCount\":" << corners.relievedCount
      << ",\"relievedLen\":" << formatJsonNumber(corners.relievedLen)
      << ",\"minOpeningDeg\":" << formatJsonNumber(corners.minOpeningDeg)
      << ",\"droppedShortCount\":" << corners.droppedShortCount << ",\"countByAxis\":["
      << corners.countByAxis[0] << ',' << corners.countByAxis[1] << ',' << corners.countByAxis[2]
      << "],\"lenByAxis\":";
  writeNumberArray3(out, corners.lenByAxis);
  // These figures come from the session's thickness-gap result, not from the manufacturing record
  // that supplies most of the document. The last brace closes the document itself.
  out << "},\"dominantWall\":{\"axisAlignedRatio\":" << formatJsonNumber(wall.axisAlignedRatio)
      << ",\"wallConsistency\":" << formatJsonNumber(wall.wallConsistency)
      << ",\"wallAreaRatio\":" << formatJsonNumber(wall.wallAreaRatio)
      << ",\"plateAspect\":" << formatJsonNumber(wall.plateAspect)
      << ",\"edgeAreaRatio\":" << formatJsonNumber(wall.edgeAreaRatio) << "}}";
  return out.str();
}

}  // namespace veltis
