/*
 * Turns per-face thickness and gap values into one JSON document plus up to four binary buffers.
 * Inputs are validated first, then gathered from metric into display face order, and the document
 * is assembled in memory. A value list goes either into its buffer or inline into the JSON,
 * depending on whether its buffer spec is set. The size check follows, and the files are written
 * last, through staging paths whose order must match the list of final paths.
 */
#include "artifacts/thickness_gap_artifact.h"

#include <stdexcept>

#include "artifacts/artifact_files.h"
#include "artifacts/artifact_publication.h"

namespace veltis {

void publishThicknessGapArtifact(const Mesh& display, const Mesh& metric,
                                 const MeshIdentity& displayIdentity,
                                 const MeshIdentity& metricIdentity, const FaceOrdinalMap& map,
                                 const std::vector<double>& thickness,
                                 const std::vector<double>& gap,
                                 const std::vector<std::uint32_t>& thicknessComponentIds,
                                 const std::vector<std::uint32_t>& gapComponentIds,
                                 const ThicknessGapArtifactRequest& request) {
  // Checked before anything else because the gathers below index the metric values through this
  // map.
  validateFaceOrdinalMap(display, metric, displayIdentity, metricIdentity, map);
  if (request.path.empty() || request.meshRef.empty()) {
    throw std::runtime_error("thicknessGap artifact requires meshRef and path");
  }
  request.thicknesses.validate("thicknesses");
  request.gaps.validate("gaps");
  request.thicknessComponentIds.validate("thickness component ids");
  request.gapComponentIds.validate("gap component ids");

  const std::size_t n = metric.faces.size();
  // An empty id list means the stage produced none and is accepted; a list that is not empty must
  // match the metric face count exactly.
  const bool hasThicknessIds = !thicknessComponentIds.empty();
  const bool hasGapIds = !gapComponentIds.empty();
  if (thickness.size() != n || gap.size() != n ||
      (hasThicknessIds && thicknessComponentIds.size() != n) ||
      (hasGapIds && gapComponentIds.size() != n)) {
    throw std::runtime_error("thicknessGap metric count does not match face ordinal map");
  }
  // A requested id buffer without ids is an error, but the reverse is allowed: ids without a
  // buffer are written inline further down.
  if ((request.thicknessComponentIds.isSet() && !hasThicknessIds) ||
      (request.gapComponentIds.isSet() && !hasGapIds)) {
    throw std::runtime_error("thicknessGap component buffer has no component values");
  }

  // The gathered lists are float32 although the inputs are double, so inline lists and buffers
  // carry the same reduced precision.
  const std::vector<float> thicknesses = gatherDisplayFaceScalars(thickness, map);
  const std::vector<float> gaps = gatherDisplayFaceScalars(gap, map);
  std::vector<std::uint32_t> thicknessIds;
  std::vector<std::uint32_t> gapIds;
  if (hasThicknessIds) thicknessIds = gatherDisplayFaceIds(thicknessComponentIds, map);
  if (hasGapIds) gapIds = gatherDisplayFaceIds(gapComponentIds, map);

  // Schema 3 is the form with both value lists in buffers and no inline positions. With
  // thicknesses buffered and gaps not, the document is schema 2: it has a buffers object for
  // thicknesses, and positions and gaps inline.
  const bool bothBuffered = request.thicknesses.isSet() && request.gaps.isSet();
  const bool anyBuffer = request.thicknesses.isSet() || request.gaps.isSet() ||
                         request.thicknessComponentIds.isSet() || request.gapComponentIds.isSet();
  const std::uint64_t count = display.faces.size();
  std::ostringstream out = newArtifactStream();
  out << "{\"type\":\"triangleBufferWithValue\",\"schemaVersion\":" << (bothBuffered ? 3 : 2)
      << ",\"artifactType\":\"thicknessGap\",\"payloadKind\":\"" << payload_kind::kMeshFaceScalars
      << "\",\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":\"analysis_mesh\","
         "\"coordinateSpace\":\"viewer_mesh\",\"meshRef\":\""
      << escapeJsonString(request.meshRef) << "\",\"keys\":[\"thicknesses\",\"gaps\"";
  // The keys name the id lists whenever ids exist, whether they end up in a buffer or inline.
  if (hasThicknessIds) out << ",\"thicknessComponentIds\"";
  if (hasGapIds) out << ",\"gapComponentIds\"";
  out << ']';
  if (anyBuffer) {
    out << ",\"buffers\":{";
    bool first = true;
    writeBufferDescriptor(out, "thicknesses", request.thicknesses, "float32", count, first);
    writeBufferDescriptor(out, "gaps", request.gaps, "float32", count, first);
    writeBufferDescriptor(out, "thicknessComponentIds", request.thicknessComponentIds, "uint32",
                          count, first);
    writeBufferDescriptor(out, "gapComponentIds", request.gapComponentIds, "uint32", count, first);
    out << '}';
  }
  if (!bothBuffered) {
    out << ",\"positions\":[";
    writePositionList(out, display);
    out << ']';
    if (!request.thicknesses.isSet()) {
      out << ",\"thicknesses\":[";
      writeFloat32List(out, thicknesses);
      out << ']';
    }
    if (!request.gaps.isSet()) {
      out << ",\"gaps\":[";
      writeFloat32List(out, gaps);
      out << ']';
    }
  }
  // Independent of the schema choice above: ids without a buffer stay inline even when both value
  // lists are buffered and positions are left out.
  if (hasThicknessIds && !request.thicknessComponentIds.isSet()) {
    out << ",\"thicknessComponentIds\":[";
    writeUint32List(out, thicknessIds);
    out << ']';
  }
  if (hasGapIds && !request.gapComponentIds.isSet()) {
    out << ",\"gapComponentIds\":[";
    writeUint32List(out, gapIds);
    out << ']';
  }
  out << '}';
  const std::string document = out.str();

  // A list without a buffer counts as zero here because its text is already part of the document's
  // size.
  auto valuesIf = [count](const BufferSpec& spec) -> std::uint64_t {
    return spec.isSet() ? count : 0u;
  };
  checkArtifactSizes(document.size(),
                     {valuesIf(request.thicknesses), valuesIf(request.gaps),
                      valuesIf(request.thicknessComponentIds), valuesIf(request.gapComponentIds)});

  // The document takes slot 0 and the set buffers follow in a fixed order. With gaps as the sole
  // buffer, the list is {document, gaps} and gaps is staged at index 1.
  std::vector<std::string> finalPaths = {request.path};
  for (const BufferSpec* spec : {&request.thicknesses, &request.gaps,
                                 &request.thicknessComponentIds, &request.gapComponentIds}) {
    if (spec->isSet()) finalPaths.push_back(spec->path);
  }
  publishArtifactFiles(finalPaths, [&](const std::vector<std::string>& staging) {
    writeArtifactTextFile(staging[0], document);
    // The cursor starts at 1, past the document. Its calls must keep the order in which the paths
    // were pushed, or values would land in another buffer's file.
    BufferCursor cursor{staging, 1};
    cursor.writeFloat32Buffer(request.thicknesses, thicknesses);
    cursor.writeFloat32Buffer(request.gaps, gaps);
    cursor.writeUint32Buffer(request.thicknessComponentIds, thicknessIds);
    cursor.writeUint32Buffer(request.gapComponentIds, gapIds);
  });
}

}  // namespace veltis
