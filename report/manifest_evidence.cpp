/*
 * Streams, as hand-built JSON, the part of the manifest that backs up the metric values. The two
 * entry points, writeGeometrySummary and writeEvidence, write their own leading comma, so they
 * must follow another member of an open object. The other writers append one complete object, and
 * the caller supplies the key and the comma before it. writeEvidence fixes the member order and
 * hands the same read-only sources to its helpers, which go straight to the shared stream.
 * Integers are streamed directly and so follow that stream's locale; ownershipDocument, which
 * returns a string, sets the classic locale on its own stream.
 */
#include "report/manifest_evidence.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "run/text/json_text.h"

namespace veltis {

namespace {

// Spells the words out because a stream prints a bool as 1 or 0 unless boolalpha is set, and JSON
// needs true or false whatever the stream's flags are.
void writeBool(std::ostream& out, bool value) { out << (value ? "true" : "false"); }

// The returned words are written between quotes without escaping, so a new one must stay free of
// quotes and backslashes. A kind without a case of its own comes out as "none", which looks the
// same as no failure; add a case together with a new enumerator.
const char* failureKindName(ContainmentFailureKind kind) {
  switch (kind) {
    case ContainmentFailureKind::invalidInput:
      return "invalid_input";
    case ContainmentFailureKind::componentBudget:
      return "component_budget";
    case ContainmentFailureKind::componentPairBudget:
      return "component_pair_budget";
    case ContainmentFailureKind::candidateBudget:
      return "candidate_budget";
    case ContainmentFailureKind::geometryBudget:
      return "geometry_budget";
    case ContainmentFailureKind::unprovenContact:
      return "unproven_contact";
    case ContainmentFailureKind::pointInShell:
      return "point_in_shell";
    default:
      return "none";
  }
}

// Works like failureKindName, with the same rule for new words. The caller tests for
// ContainmentWitnessKind::none first and then leaves the witness out, so "none" would appear there
// just for a kind that has no case here.
const char* witnessKindName(ContainmentWitnessKind kind) {
  switch (kind) {
    case ContainmentWitnessKind::selfPair:
      return "self_pair";
    case ContainmentWitnessKind::crossPair:
      return "cross_pair";
    case ContainmentWitnessKind::boundaryMargin:
      return "boundary_margin";
    case ContainmentWitnessKind::pointInShell:
      return "point_in_shell";
    default:
      return "none";
  }
}

// The numbers go out through operator<<, so a stream locale with digit grouping would put
// separators inside them and break the array.
void writeIntArray3(std::ostream& out, const std::array<std::int32_t, 3>& values) {
  out << '[' << values[0] << ',' << values[1] << ',' << values[2] << ']';
}

// Writes the twelve numbers as one flat array in stored order, with no nesting into rows. A reader
// has to know the layout from elsewhere.
void writeTransform(std::ostream& out, const std::array<double, 12>& values) {
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ',';
    out << formatJsonNumber(values[i]);
  }
  out << ']';
}

// Reports whether the face frame was found and the sizes measured in it. The basis and
// dimensionOrder words are constants, so they are present even when faceFrameOk is false and don't
// show by themselves that a frame exists.
void writeFrameEvidence(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  out << "{\"faceFrameOk\":";
  writeBool(out, run.faceFrame.ok);
  out << ",\"reason\":" << quoteJson(run.faceFrame.reason)
      << ",\"axisSource\":" << quoteJson(sources.results.faceMetrics.axisSource)
      << ",\"basis\":\"source_face_normal\",\"dimensionOrder\":\"face_xyz\"";
  // This member is left out when the extents were not measured, unlike gridBboxExtents below,
  // which is written in both cases.
  if (run.faceFrameExtentsOk) {
    out << ",\"faceFrameExtents\":";
    writeNumberArray3(out, run.faceFrameExtents);
  }
  out << ",\"gridBboxExtents\":";
  // Both flags are needed before the stored grid extents are used. With extents measured but no
  // volume grid attempted, faceFrameExtents is present while gridBboxExtents reads as three zeros,
  // so zeros here mean "not measured" and not a flat part.
  if (run.faceFrameExtentsOk && run.volumeGridAttempted) {
    writeNumberArray3(out, run.gridBboxExtents);
  } else {
    writeNumberArray3(out, 0.0, 0.0, 0.0);
  }
  out << '}';
}

// The availability flag, mesh name and stage message are written in either case, so a failed stage
// still shows its message. The counts follow only after success, because the topology result is
// not read before that.
void writeTopologyEvidence(std::ostream& out, const ManifestSources& sources,
                           const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  const bool available = run.stageSucceeded(StageId::topology);
  out << "{\"available\":";
  writeBool(out, available);
  // The mesh name is put between quotes without escaping, unlike the message beside it, so it has
  // to be a plain word.
  out << ",\"source\":\"meshModel.analysisSession.topology\",\"mesh\":\""
      << derived.analysisMeshName
      << "\",\"message\":" << quoteJson(run.stageSlot(StageId::topology).message);
  if (available) {
    const MeshTopology& topology = sources.results.topology;
    // The state is reported separately from the stage's success: a stage can succeed and still
    // find a mesh that isn't valid. writeRepairEvidence therefore tests both before it uses these
    // counts.
    out << ",\"state\":\"" << topologyStateName(topology.state)
        << "\",\"componentCount\":" << topology.componentCount
        << ",\"bodyCount\":" << topology.bodyCount
        << ",\"boundaryEdgeCount\":" << topology.boundaryEdges.size()
        << ",\"nonManifoldVertexCount\":" << topology.nonManifoldVertices.size()
        << ",\"nonManifoldEdgeCount\":" << topology.nonManifoldEdges.size()
        << ",\"trappedVolumeCount\":" << topology.trappedVolumeCount
        << ",\"netVolume\":" << formatJsonNumber(topology.netVolume);
  }
  out << '}';
}

// Keeps "available" and "adopted" apart. The details depend on availability alone, so a grid that
// was built but not adopted still shows its figures, together with the reason.
void writeVolumeGridEvidence(std::ostream& out, const AnalysisRun& run) {
  const VolumeGridAdoption& adoption = run.volumeGrid;
  out << "{\"available\":";
  writeBool(out, adoption.available);
  out << ",\"adopted\":";
  writeBool(out, adoption.adopted);
  out << ",\"reason\":" << quoteJson(adoption.reason);
  if (adoption.available) {
    const VolumeGridResult& grid = adoption.grid;
    out << ",\"source\":\"meshModel.volumeGrid\",\"openLineCount\":" << grid.openLineCount
        << ",\"gridSize\":" << formatJsonNumber(grid.gridSize) << ",\"gridDim\":";
    writeIntArray3(out, grid.gridDim);
    out << ",\"origin\":";
    writeNumberArray3(out, grid.origin);
    out << ",\"cellSize\":";
    writeNumberArray3(out, grid.cellSize);
    out << ",\"sampleOrigin\":";
    writeNumberArray3(out, grid.sampleOrigin);
    out << ",\"analysisToDisplayTransform\":";
    writeTransform(out, grid.analysisToDisplayTransform);
    out << ",\"voidVol\":" << formatJsonNumber(grid.voidVol)
        << ",\"solidVol\":" << formatJsonNumber(grid.solidVol) << ",\"undercutBoundaryOversized\":";
    writeBool(out, grid.undercutBoundaryOversized);
    // These six times are the ones writeEvidence adds up for the "ms" of the volumeGrid stage, so
    // a phase added here has to be added there too.
    out << ",\"ms\":{\"rasterize\":" << formatJsonNumber(grid.msRasterize)
        << ",\"solidGrid\":" << formatJsonNumber(grid.msSolidGrid)
        << ",\"process\":" << formatJsonNumber(grid.msProcess)
        << ",\"undercut\":" << formatJsonNumber(grid.msUndercut)
        << ",\"toolReach\":" << formatJsonNumber(grid.msToolReach)
        << ",\"mesh\":" << formatJsonNumber(grid.msMesh) << '}';
  }
  out << '}';
}

// Describes the directional result whether or not it supplied the volume metrics;
// "volumeColumnsSource" in writeEvidence tells which source did. The status uses the metric
// wording of metricStatusName, while the stage entry for the same slot uses stageStatusName.
void writeDirectionalVolumesEvidence(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  out << "{\"status\":\"" << metricStatusName(run.stageSlot(StageId::volumes).status) << '"';
  if (run.stageSucceeded(StageId::volumes)) {
    const DirectionalVolumes& volumes = sources.results.volumes;
    out << ",\"gridSize\":" << formatJsonNumber(volumes.gridSize) << ",\"gridDim\":";
    writeIntArray3(out, volumes.gridDim);
    out << ",\"gridOrigin\":";
    writeNumberArray3(out, volumes.gridOrigin);
    out << ",\"gridCellSize\":";
    writeNumberArray3(out, volumes.gridCellSize);
    out << ",\"gridToDisplayTransform\":";
    writeTransform(out, volumes.gridToDisplayTransform);
    out << ",\"voxelTotal\":" << volumes.voxelTotal << ",\"voxelStride\":" << volumes.voxelStride;
  }
  out << '}';
}

}  // namespace

// The flags are tested before the extent, so a grid extent is read only once the grid was
// attempted. A NaN extent fails the comparison and counts as not established.
bool faceFrameEstablished(const AnalysisRun& run) {
  return run.prepared && run.faceFrameExtentsOk && run.volumeGridAttempted &&
         run.gridBboxExtents[0] > 0.0;
}

void writeGeometrySummary(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  // Returns before the leading comma is written, so the enclosing object stays valid without this
  // member.
  if (!run.loaded) return;
  const Mesh& source = run.meshModel.source;
  const double inf = std::numeric_limits<double>::infinity();
  // Starting from opposite infinities lets the first point set both bounds without a special case.
  // For x values -2, 5 and 1, low ends at -2, high at 5, and the extent written below is 7. A NaN
  // coordinate fails both comparisons and leaves the bounds as they were.
  std::array<double, 3> low = {inf, inf, inf};
  std::array<double, 3> high = {-inf, -inf, -inf};
  for (const Point3& p : source.points) {
    const std::array<double, 3> c = {p.x, p.y, p.z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (c[axis] < low[axis]) low[axis] = c[axis];
      if (c[axis] > high[axis]) high[axis] = c[axis];
    }
  }
  // This one flag steers the frame sizes, the basis members and obbComputed, so the summary can't
  // claim a frame in one place and deny it in another.
  const bool frame = faceFrameEstablished(run);
  out << ",\"geometrySummary\":{";
  if (frame) {
    out << "\"bbx\":" << formatJsonNumber(run.gridBboxExtents[0])
        << ",\"bby\":" << formatJsonNumber(run.gridBboxExtents[1])
        << ",\"bbz\":" << formatJsonNumber(run.gridBboxExtents[2]) << ',';
  }
  // These sizes come from the source points in their own axes and don't depend on the face frame.
  // They are therefore present when bbx, bby and bbz are missing, and can differ from them for a
  // part that lies at an angle.
  out << "\"axisAlignedBbx\":" << formatJsonNumber(high[0] - low[0])
      << ",\"axisAlignedBby\":" << formatJsonNumber(high[1] - low[1])
      << ",\"axisAlignedBbz\":" << formatJsonNumber(high[2] - low[2])
      << ",\"pointCount\":" << source.points.size() << ",\"faceCount\":" << source.faces.size()
      << ",\"unitLength\":\"mm\"";
  if (frame) {
    out << ",\"basis\":\"source_face_normal\",\"source\":\"" << derived.analysisMeshName
        << "\",\"coordinateSpace\":\"face_normal_frame\",\"dimensionOrder\":\"face_xyz\"";
  }
  out << ",\"obbComputed\":";
  writeBool(out, frame);
  if (!frame) out << ",\"obbFallbackReason\":\"mesh_engine_uses_face_frame\"";
  out << '}';
}

// The slot supplies the status and message, while the time is kept in AnalysisResults under a
// separate field per stage. The caller must pass the time that belongs to the same id, since
// nothing here ties the two together.
void writeStageEvidence(std::ostream& out, const AnalysisRun& run, StageId id, double ms) {
  const StageSlot& slot = run.stageSlot(id);
  out << "{\"status\":\"" << stageStatusName(slot.status) << "\",\"ms\":" << formatJsonNumber(ms)
      << ",\"message\":" << quoteJson(slot.message) << '}';
}

// Combines the repair report, its resolver report, the source and accepted meshes, and the later
// topology stage. The yes-or-no results are worked out first, because several members below depend
// on the same combinations.
void writeRepairEvidence(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  const RepairReport& report = run.repair;
  const ResolverReport& resolver = report.resolver;
  const MeshModel& model = run.meshModel;
  // Acceptance is a range test on the enumerator's number: from 0 up to and including
  // RepairStatus::bestEffort. The order of the enumerators therefore matters, and a new one placed
  // inside that range would count as accepted.
  const bool repairAccepted = static_cast<std::int32_t>(report.status) >= 0 &&
                              static_cast<std::int32_t>(report.status) <=
                                  static_cast<std::int32_t>(RepairStatus::bestEffort);
  // Anything other than unchanged or repaired counts as failed, which matches the three-way choice
  // for nonManifoldResolverAction below. The two must stay in step.
  const bool actionFailed =
      resolver.action != ResolverAction::unchanged && resolver.action != ResolverAction::repaired;
  const MeshTopology& topology = sources.results.topology;
  // The counts describe the repaired mesh only if the repair was accepted, the topology stage ran
  // through and its state is valid. Otherwise the topology result is left unused here.
  const bool topologyCountsApply = repairAccepted && run.stageSucceeded(StageId::topology) &&
                                   topology.state == ValidityState::valid;
  // An empty component list has to give false at the outset, since the loop below would find no
  // open component and leave the value true. After that, a single open component is enough to make
  // it false.
  bool closedAfterRepair = topologyCountsApply && !topology.components.empty();
  if (closedAfterRepair) {
    for (const ShellComponent& component : topology.components) {
      if (component.closed == 0) closedAfterRepair = false;
    }
  }
  out << "{\"status\":\"" << repairStatusText(report.status)
      << "\",\"message\":" << quoteJson(report.message) << ",\"repairPolicy\":\""
      << (report.bestEffort ? "mesh_core_topology_best_effort" : "mesh_core_strict_containment")
      << "\",\"bestEffort\":";
  writeBool(out, report.bestEffort);
  out << ",\"bestEffortFaceDeduplication\":";
  writeBool(out, report.bestEffortFaceDeduplication);
  // inputPointCount and inputVertexCount both carry source.points.size(), so they must change
  // together. The final counts come from the accepted mesh, and the before and after counts from
  // the resolver's own report.
  out << ",\"productionFanVerticesAdded\":" << report.productionFanVerticesAdded
      << ",\"productionOpposingDuplicateFacesDropped\":"
      << report.productionOpposingDuplicateFacesDropped
      << ",\"productionDegenerateFacesDropped\":" << report.productionDegenerateFacesDropped
      << ",\"productionDegenerateSeamsSplit\":" << report.productionDegenerateSeamsSplit
      << ",\"productionOrphanVerticesRemoved\":" << report.productionOrphanVerticesRemoved
      << ",\"sourceGeneration\":" << model.sourceIdentity.generation
      << ",\"acceptedGeneration\":" << model.acceptedIdentity.generation
      << ",\"finalGate\":" << quoteJson(report.finalGate)
      << ",\"inputPointCount\":" << model.source.points.size()
      << ",\"inputVertexCount\":" << model.source.points.size()
      << ",\"inputFaceCount\":" << model.source.faces.size()
      << ",\"finalVertexCount\":" << model.accepted.points.size()
      << ",\"finalFaceCount\":" << model.accepted.faces.size()
      << ",\"nonManifoldResolverAction\":\""
      << (resolver.action == ResolverAction::unchanged  ? "unchanged"
          : resolver.action == ResolverAction::repaired ? "repaired"
                                                        : "failed")
      << "\",\"nonManifoldResolverRung\":" << quoteJson(resolver.rung)
      << ",\"nonManifoldResolverVerticesBefore\":" << resolver.verticesBefore
      << ",\"nonManifoldResolverTrianglesBefore\":" << resolver.trianglesBefore
      << ",\"nonManifoldResolverVerticesAfter\":" << resolver.verticesAfter
      << ",\"nonManifoldResolverTrianglesAfter\":" << resolver.trianglesAfter
      << ",\"nonManifoldResolverNonManifoldEdgesBefore\":" << resolver.nonManifoldEdgesBefore
      << ",\"nonManifoldResolverOpenEdgesBefore\":" << resolver.openEdgesBefore
      << ",\"nonManifoldResolverNonManifoldEdgesWelded\":" << resolver.nonManifoldEdgesWelded
      << ",\"nonManifoldResolverOpenEdgesWelded\":" << resolver.openEdgesWelded
      << ",\"nonManifoldResolverTimedOut\":";
  writeBool(out, resolver.timedOut);
  out << ",\"nonManifoldResolverCollinearBoundaryEdgesSplit\":"
      << resolver.collinearBoundaryEdgesSplit << ",\"nonManifoldResolverSkipped\":[";
  for (std::size_t i = 0; i < resolver.skipped.size(); ++i) {
    if (i > 0) out << ',';
    out << quoteJson(resolver.skipped[i]);
  }
  out << "],\"nonManifoldResolverAdopted\":";
  // The action alone is not enough: if the resolver repaired the mesh but the repair as a whole
  // was rejected, the action still reads "repaired" while this is false.
  writeBool(out, repairAccepted && resolver.action == ResolverAction::repaired);
  // The reason stays an empty string unless the resolver itself failed. A repair rejected for
  // another cause shows it in the status and message at the top of the object.
  out << ",\"nonManifoldResolverRejectionReason\":"
      << quoteJson(actionFailed ? report.message : std::string())
      << ",\"loadModelResolveNonManifoldMs\":" << formatJsonNumber(report.resolveMs)
      << ",\"nonManifoldRepairSucceeded\":";
  // An unchanged mesh counts as success too, as nothing needed resolving; an accepted repair with
  // a failed resolver action does not.
  writeBool(out, repairAccepted && !actionFailed);
  out << ",\"isClosedAfterRepair\":";
  writeBool(out, closedAfterRepair);
  // A zero can mean "none found" or "not applicable", because the counts fall back to 0 when
  // topologyCountsApply is false. The topology evidence shows which of the two it is.
  out << ",\"nonManifoldVertexCountAfterCleanup\":"
      << (topologyCountsApply ? topology.nonManifoldVertices.size() : 0)
      << ",\"nonManifoldEdgeCountAfterCleanup\":"
      << (topologyCountsApply ? topology.nonManifoldEdges.size() : 0) << '}';
}

// Lists the shells in the order of topology.components and joins two parallel lists to them by
// index: the areas and the containment entries.
void writeShellReport(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  out << "{\"shellComponentReportTruncated\":false";
  // Without a topology the object still has the component count and an empty array, so a reader
  // can loop over it without a check. finalBoundaryEdgeCount and tinyShellCandidateCount are
  // missing in this form.
  if (!run.stageSucceeded(StageId::topology)) {
    out << ",\"shellComponentCount\":0,\"shellComponents\":[]}";
    return;
  }
  const MeshTopology& topology = sources.results.topology;
  double areaSum = 0.0;
  // The sum is the divisor for the area ratios, so it must be complete before the first component
  // is written.
  for (double area : topology.componentArea) areaSum += area;
  const std::vector<ComponentContainment>& containment =
      run.strictShellContainment.componentContainment;
  // Counted while the components are written, which is why the total comes after the array.
  std::uint64_t tinyCount = 0;
  out << ",\"shellComponentCount\":" << topology.components.size()
      << ",\"finalBoundaryEdgeCount\":" << topology.boundaryEdges.size()
      << ",\"shellComponents\":[";
  for (std::size_t i = 0; i < topology.components.size(); ++i) {
    const ShellComponent& component = topology.components[i];
    // Fewer than 12 faces cannot render as a solid of its own.
    const bool tiny = component.faceCount < 12;
    if (tiny) ++tinyCount;
    // Gives 0 when the total area isn't positive or the area list is shorter than the component
    // list, which avoids a division by zero and a read past the end. Areas of 30 and 10 give
    // ratios of 0.75 and 0.25.
    const double areaRatio = areaSum > 0.0 && i < topology.componentArea.size()
                                 ? topology.componentArea[i] / areaSum
                                 : 0.0;
    if (i > 0) out << ',';
    // Component ids start at 1, so index 0 is written as 1. The containing id below gets the same
    // shift, which lets a reader match the two.
    out << "{\"componentId\":" << i + 1 << ",\"faceCount\":" << component.faceCount
        << ",\"areaRatio\":" << formatJsonNumber(areaRatio)
        << ",\"signedVolume\":" << formatJsonNumber(component.signedVolume)
        << ",\"bboxMinX\":" << formatJsonNumber(component.bboxMin[0])
        << ",\"bboxMinY\":" << formatJsonNumber(component.bboxMin[1])
        << ",\"bboxMinZ\":" << formatJsonNumber(component.bboxMin[2])
        << ",\"bboxMaxX\":" << formatJsonNumber(component.bboxMax[0])
        << ",\"bboxMaxY\":" << formatJsonNumber(component.bboxMax[1])
        << ",\"bboxMaxZ\":" << formatJsonNumber(component.bboxMax[2]) << ",\"closed\":";
    writeBool(out, component.closed != 0);
    out << ",\"tinyShellCandidate\":";
    writeBool(out, tiny);
    // The containment members are left out, rather than written as false, when the containment run
    // failed or has no entry for this component. Their absence means "unknown".
    if (run.containmentOk && i < containment.size()) {
      const ComponentContainment& entry = containment[i];
      out << ",\"geometryContainmentChecked\":";
      writeBool(out, entry.classified != 0);
      out << ",\"geometricallyContained\":";
      writeBool(out, !entry.containers.empty());
      if (!entry.containers.empty()) {
        // Just the first container is named, even if several enclose this shell. Widening to 64
        // bits before adding 1 keeps a narrower index type from wrapping at its largest value.
        out << ",\"containingComponentId\":"
            << static_cast<std::uint64_t>(entry.containers.front()) + 1;
      }
    }
    out << '}';
  }
  out << "],\"tinyShellCandidateCount\":" << tinyCount << '}';
}

// Reports the strict containment proof and, when it failed, what stopped it. One proof value feeds
// "available", "checked" and "exact", so these three can't disagree.
void writeSelfIntersectionEvidence(std::ostream& out, const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  const StrictShellContainment& record = run.strictShellContainment;
  // The run must have succeeded with a valid state, and then one component that was not settled
  // exactly is enough to withdraw the proof. With no component entries the first two conditions
  // decide alone.
  bool proof = run.containmentOk && record.state == ValidityState::valid;
  for (const ComponentContainment& entry : record.componentContainment) {
    if (entry.exact == 0) proof = false;
  }
  out << "{\"available\":";
  writeBool(out, proof);
  out << ",\"source\":\"meshModel.strictShellContainment\",\"checked\":";
  writeBool(out, proof);
  out << ",\"message\":" << quoteJson(run.containmentMessage) << ",\"state\":\""
      << containmentStateName(record.state) << "\",\"cavityCount\":";
  // Null keeps "not determined" apart from a real count of 0. The test uses record.checked and not
  // proof, so a count can appear even though the proof is false.
  if (run.containmentOk && record.checked != 0) {
    out << record.cavityCount;
  } else {
    out << "null";
  }
  // The work counters and the failure kind are written only after a successful topology stage;
  // before that the object ends with the cavity count.
  if (run.stageSucceeded(StageId::topology)) {
    out << ",\"candidatePairs\":" << record.candidatePairs
        << ",\"candidateBudget\":" << record.candidateBudget
        << ",\"bvhNodeChecks\":" << record.bvhNodeChecks
        << ",\"bvhLeafChecks\":" << record.bvhLeafChecks << ",\"bvhBudgetExceeded\":";
    writeBool(out, record.bvhBudgetExceeded != 0);
    out << ",\"geometryInspections\":" << record.geometryInspections
        << ",\"pairChecks\":" << record.pairChecks << ",\"candidateBudgetExceeded\":";
    writeBool(out, record.candidateBudgetExceeded != 0);
    out << ",\"geometryBudgetExceeded\":";
    writeBool(out, record.geometryBudgetExceeded != 0);
    out << ",\"failureKind\":\"" << failureKindName(record.failureKind) << '"';
    const ContainmentWitness& witness = record.witness;
    if (witness.kind != ContainmentWitnessKind::none) {
      out << ",\"witness\":{\"kind\":\"" << witnessKindName(witness.kind) << "\",\"ambiguous\":";
      writeBool(out, witness.ambiguous != 0);
      out << ",\"firstComponent\":" << witness.firstComponent
          << ",\"secondComponent\":" << witness.secondComponent;
      // Each test asks whether the value is present, not whether it is nonzero, so face or vertex
      // index 0 is still written.
      if (witness.firstFace) out << ",\"firstFace\":" << *witness.firstFace;
      if (witness.secondFace) out << ",\"secondFace\":" << *witness.secondFace;
      if (witness.vertex) out << ",\"vertex\":" << *witness.vertex;
      out << ",\"sharedVertexIndices\":[";
      for (std::size_t i = 0; i < witness.sharedVertexIndices.size(); ++i) {
        if (i > 0) out << ',';
        out << witness.sharedVertexIndices[i];
      }
      out << "]}";
    }
    out << ",\"pairCount\":" << record.pairCount
        << ",\"ambiguousPairCount\":" << record.ambiguousPairCount << ",\"exact\":";
    writeBool(out, proof);
  }
  out << '}';
}

// Returns the document as a string, which writeEvidence inserts without quotes as a nested object.
// A new string stream takes the global locale, so the classic one is set first; otherwise a count
// of 1234 could come out with a separator and break the JSON.
std::string ownershipDocument(const ManifestSources& sources) {
  const AnalysisRun& run = sources.run;
  const MeshTopology& topology = sources.results.topology;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // These two counts come from the topology result and not from the ownership result, so they are
  // present in the unavailable form as well.
  out << "{\"orientationTestsEnabled\":true,\"minRenderableFaceCount\":12,\"componentCount\":"
      << topology.componentCount << ",\"bodyCount\":" << topology.bodyCount;
  if (run.ownershipRan && run.ownershipOk) {
    const MaterialBodyOwnership& ownership = run.ownership;
    // The status follows the counted bodies and not the raw list. Three bodies with one counted
    // give rawVolumeCount 3, validVolumeCount 1 and "valid_single_body"; none counted gives
    // "invalid_volume_decomposition" even if bodies are listed.
    const char* status = ownership.countedBodyCount == 0   ? "invalid_volume_decomposition"
                         : ownership.countedBodyCount == 1 ? "valid_single_body"
                                                           : "valid_multi_body";
    out << ",\"status\":\"" << status << "\",\"rawVolumeCount\":" << ownership.bodies.size()
        << ",\"validVolumeCount\":" << ownership.countedBodyCount
        << ",\"ignoredSmallVolumeCount\":" << ownership.smallBodyCount
        << ",\"errorCodesComplete\":true,\"volumes\":[";
    for (std::size_t i = 0; i < ownership.bodies.size(); ++i) {
      const MaterialBody& body = ownership.bodies[i];
      if (i > 0) out << ',';
      // errorCode and classification are the same for each listed body, including one that isn't
      // counted. countedAsBody is the member that tells them apart.
      out << "{\"volumeId\":" << body.id << ",\"faceCount\":" << body.faceCount
          << ",\"errorCode\":\"VALID_VOLUME\",\"countedAsBody\":";
      writeBool(out, body.countedAsBody != 0);
      out << ",\"classification\":\"material_body\",\"shellComponentIds\":[";
      for (std::size_t k = 0; k < body.shellComponentIds.size(); ++k) {
        if (k > 0) out << ',';
        out << body.shellComponentIds[k];
      }
      out << "]}";
    }
    out << "]}";
  } else {
    // The counts are null, not 0, so that a failed or skipped decomposition can't be read as a
    // part without bodies. A fixed text stands in when the run left no message, so the reason
    // isn't blank.
    out << ",\"status\":\"volume_decomposition_unavailable\",\"rawVolumeCount\":null,"
           "\"validVolumeCount\":null,\"ignoredSmallVolumeCount\":null,"
           "\"errorCodesComplete\":false,\"unavailableReason\":"
        << quoteJson(run.ownershipMessage.empty()
                         ? std::string("material-body ownership is unavailable")
                         : run.ownershipMessage)
        << '}';
  }
  return out.str();
}

void writeEvidence(std::ostream& out, const ManifestSources& sources,
                   const ManifestDerived& derived) {
  const AnalysisRun& run = sources.run;
  // Nothing is written for an unprepared session, not even the comma, so the manifest object stays
  // valid.
  if (!run.prepared) return;
  const AnalysisResults& results = sources.results;
  // A grid counts as a success only if it is both available and adopted; a grid that was built but
  // turned down is reported as "failed" below.
  const bool gridAdopted = run.volumeGrid.available && run.volumeGrid.adopted;
  out << ",\"evidence\":{\"stages\":{\"topology\":";
  writeStageEvidence(out, run, StageId::topology, results.msTopology);
  out << ",\"innerCorners\":";
  writeStageEvidence(out, run, StageId::innerCorners, results.msInnerCorners);
  out << ",\"sharpEdges\":";
  writeStageEvidence(out, run, StageId::sharpEdges, results.msSharpEdges);
  out << ",\"thicknessGap\":";
  writeStageEvidence(out, run, StageId::thicknessGap, results.msThicknessGap);
  out << ",\"volumes\":";
  writeStageEvidence(out, run, StageId::volumes, results.msVolumes);
  // The volume grid has no stage slot here, so its status is derived from two flags and the object
  // is written by hand instead of through writeStageEvidence.
  out << ",\"volumeGrid\":{\"status\":\""
      << (gridAdopted               ? "success"
          : run.volumeGridAttempted ? "failed"
                                    : "skipped")
      << '"';
  // The time is left out when no grid was attempted, so a missing "ms" isn't mistaken for a run
  // that took no time.
  if (run.volumeGridAttempted) {
    const VolumeGridResult& grid = run.volumeGrid.grid;
    double ms = grid.msRasterize;
    ms += grid.msSolidGrid;
    ms += grid.msProcess;
    ms += grid.msUndercut;
    ms += grid.msToolReach;
    ms += grid.msMesh;
    out << ",\"ms\":" << formatJsonNumber(ms);
  }
  // The three closing braces in this statement end the volumeGrid, manufacturing and stages
  // objects. A further stage has to go before the last of them.
  out << ",\"reason\":" << quoteJson(run.volumeGridMessage) << "},\"manufacturing\":{\"status\":\""
      << (run.manufacturingOk    ? "success"
          : run.manufacturingRan ? "failed"
                                 : "skipped")
      << "\",\"message\":" << quoteJson(run.manufacturingMessage) << "}}";
  out << ",\"session\":{\"msFaceMetrics\":" << formatJsonNumber(results.msFaceMetrics)
      << ",\"msBvh\":" << formatJsonNumber(results.msBvh)
      << ",\"prepareGeneration\":" << sources.prepareGeneration << ",\"optionsDigest\":\""
      << sources.optionsDigest << "\"}";
  out << ",\"frame\":";
  writeFrameEvidence(out, sources);
  out << ",\"repair\":";
  writeRepairEvidence(out, sources);
  out << ",\"topology\":";
  writeTopologyEvidence(out, sources, derived);
  out << ",\"shellReport\":";
  writeShellReport(out, sources);
  out << ",\"selfIntersection\":";
  writeSelfIntersectionEvidence(out, sources);
  out << ",\"ownership\":" << ownershipDocument(sources) << ",\"containmentUnavailable\":";
  // True only if the topology was there and containment still failed. A missing topology is left
  // to the topology evidence and does not count as a containment problem.
  writeBool(out, run.stageSucceeded(StageId::topology) && !run.containmentOk);
  out << ",\"containmentFailure\":" << quoteJson(run.containmentMessage)
      << ",\"volumeColumnsSource\":\"" << volumeSourceName(derived.volumeSource)
      << "\",\"volumeGrid\":";
  writeVolumeGridEvidence(out, run);
  out << ",\"directionalVolumes\":";
  writeDirectionalVolumesEvidence(out, sources);
  out << '}';
}

}  // namespace veltis
