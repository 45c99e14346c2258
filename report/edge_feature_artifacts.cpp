/*
 * Writes line segment artifacts for inner corners and sharp edges, each as a raw float32 buffer
 * and a JSON document. Rows of vertex pairs are turned into coordinates through the analysis mesh,
 * checked, written as bytes and then described by the document and the record. One record is
 * appended per type whether or not there is data, with the status telling the cases apart. A bad
 * row fails only its own record, while a file that cannot be written ends the whole build.
 */
#include "report/edge_feature_artifacts.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "report/edge_segment_records.h"
#include "report/manifest_rules.h"
#include "run/platform/utf8_path.h"
#include "run/text/bundle_limits.h"
#include "run/text/json_text.h"

namespace veltis {

namespace {

// Largest finite float32, held as a double so that the comparison is made before narrowing.
constexpr double kFloat32Max = 3.4028234663852886e38;

float edgeCoordinate(double value) {
  // The negated comparison also catches NaN, for which every ordered comparison is false;
  // `fabs(value) > kFloat32Max` would let it through. The check comes before the cast because
  // converting an out-of-range double to float is undefined.
  if (!(std::fabs(value) <= kFloat32Max)) {
    throw std::runtime_error("manufacturing edge position exceeds float32 range");
  }
  return static_cast<float>(value);
}

// Works for any row type with `lowVertex` and `highVertex`, which lets both edge kinds share the
// same checks and layout.
template <class Row>
std::vector<float> segmentPositions(const std::vector<Row>& rows, const Mesh& mesh) {
  std::vector<float> positions;
  positions.reserve(6 * rows.size());
  const std::size_t pointCount = mesh.points.size();
  for (const Row& row : rows) {
    // Both indices are checked before either point is read, since the vector access below does no
    // bounds check.
    if (row.lowVertex >= pointCount || row.highVertex >= pointCount) {
      throw std::runtime_error("manufacturing edge references an invalid vertex");
    }
    // The order is fixed as low x, y, z, then high x, y, z; a reader takes the values in groups of
    // six.
    for (const std::uint32_t v : {row.lowVertex, row.highVertex}) {
      const Point3& p = mesh.points[v];
      positions.push_back(edgeCoordinate(p.x));
      positions.push_back(edgeCoordinate(p.y));
      positions.push_back(edgeCoordinate(p.z));
    }
  }
  return positions;
}

// Uses a string as a plain byte container for writeTextFile; zero bytes inside it are kept because
// its size, not a terminator, sets the length.
std::string floatBytes(const std::vector<float>& values) {
  std::string bytes;
  bytes.resize(4 * values.size());
  // float32 little-endian is the host layout on every target of these programs.
  if (!values.empty()) std::memcpy(&bytes[0], values.data(), bytes.size());
  return bytes;
}

template <class Row, class Positions>
ArtifactRecord buildEdgeFeatureRecord(const std::string& type, const char* noRowsReason,
                                      const std::vector<Row>& rows, Positions&& positionsOf,
                                      const Mesh& mesh,
                                      const std::filesystem::path& stagingFilesDir) {
  ArtifactRecord record = newArtifactRecord(type, payload_kind::kEdgeSegments);
  // Finding no edges is a normal result, reported as "skipped" with the caller's reason, and no
  // file is written.
  if (rows.empty()) {
    record.setStatus("skipped", noRowsReason);
    return record;
  }
  try {
    // All positions are computed before the first write, so an invalid vertex or coordinate leaves
    // no file behind.
    const std::vector<float> positions = positionsOf(rows, mesh);
    const std::uint64_t valueCount = positions.size();
    // The limit is in bytes, four per value, and a buffer exactly at the limit is still written.
    // Three rows give 18 values, 72 bytes and a `segmentCount` of 3.
    const bool withBuffer = 4 * valueCount <= kMaxArtifactBufferBytes;
    const std::string bufferFile = type + ".positions.f32.bin";
    if (withBuffer) {
      writeTextFile(stagingFilesDir / pathFromUtf8(bufferFile), floatBytes(positions));
    }
    std::ostringstream document;
    document << "{\"artifactType\":" << quoteJson(type)
             << ",\"schemaVersion\":2,\"payloadKind\":\"edgeSegments\","
                "\"sourceCoordinateSpace\":\"post_cleanup_mesh\",\"coordinateSpace\":"
                "\"viewer_mesh\",\"segmentCount\":"
             << valueCount / 6;
    if (withBuffer) {
      document << ",\"buffers\":{\"positions\":{\"ref\":" << quoteJson(bundleRef(bufferFile))
               << ",\"componentType\":\"float32\",\"count\":" << valueCount << "}}";
    } else {
      // Without the buffer the document still gives the segment count, so a reader learns how many
      // edges there are but gets no geometry.
      document << ",\"omittedReason\":\"artifact_too_large\"";
    }
    document << '}';
    // The document is written after the buffer it refers to, so a failed buffer write leaves no
    // document pointing at it.
    writeTextFile(stagingFilesDir / pathFromUtf8(type + ".json"), document.str());
    if (withBuffer) {
      // The mesh reference is empty, so dropRecordsOnUnpublishedMeshes leaves this record alone.
      // The count is final here, though checkArtifactFiles measures it again from the file.
      record.setComputed(std::string(),
                         {makeBufferRecord("positions", bufferFile, "float32", valueCount)});
    } else {
      // The record stays "computed" with an empty buffer list, so checkArtifactFiles asks only for
      // the document.
      record.setStatus("computed", std::string());
      record.coordinateSpace = "viewer_mesh";
      record.omittedReason = "artifact_too_large";
    }
  } catch (const ArtifactWriteError&) {
    // This handler must stay ahead of the general one, which would otherwise turn a refused file
    // into a failed record and let the run go on.
    throw;
  } catch (const std::exception& error) {
    record.markFailed(error);
  }
  return record;
}

}  // namespace

std::vector<float> innerCornerSegmentPositions(const std::vector<InnerCornerRow>& rows,
                                               const Mesh& mesh) {
  return segmentPositions(rows, mesh);
}

std::vector<float> sharpEdgeSegmentPositions(const std::vector<SharpEdgeRow>& rows,
                                             const Mesh& mesh) {
  return segmentPositions(rows, mesh);
}

void buildEdgeFeatureArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                               const std::filesystem::path& stagingFilesDir) {
  const AnalysisRun& run = sources.run;
  const ManufacturingMetrics& manufacturing = sources.manufacturing;
  // A part of the calculation that did not finish has no rows to trust, even when the
  // calculation as a whole is reported as done.
  const auto partUsable = [&](std::size_t part) {
    // Both conditions are needed: the calculation as a whole and this one part.
    return run.manufacturingOk &&
           manufacturing.partStates[part] == ManufacturingPartState::computed;
  };
  // Stands in for a record that cannot be built. Volume mode is reported as "skipped", since the
  // profile leaves these edges out; in other modes the figures are "unavailable".
  const auto placeholder = [&](const std::string& type) {
    ArtifactRecord record = newArtifactRecord(type, payload_kind::kEdgeSegments);
    if (run.mode == AnalysisMode::volume) {
      record.setStatus("skipped", "profile_volume");
    } else {
      record.setStatus("unavailable", "manufacturing_metrics_unavailable");
    }
    return record;
  };
  // Row vertex indices are looked up in this mesh, so the rows must have been computed on it.
  const Mesh& mesh = manifestAnalysisMesh(run);
  const bool analyse = run.mode != AnalysisMode::volume;

  if (analyse && partUsable(kPartInnerCorners)) {
    // Only the warned inner corners are drawn, whereas sharp edges use all their rows.
    collection.artifacts.push_back(buildEdgeFeatureRecord(
        "innerCorner", "no_inner_corners", manufacturing.innerCorners.warnedRows,
        innerCornerSegmentPositions, mesh, stagingFilesDir));
  } else {
    collection.artifacts.push_back(placeholder("innerCorner"));
  }
  if (analyse && partUsable(kPartSharpEdges)) {
    // The literal type name also becomes the stem of both file names, so changing it renames the
    // files.
    collection.artifacts.push_back(
        buildEdgeFeatureRecord("sharpEdge", "no_sharp_edges", manufacturing.sharpEdges.rows,
                               sharpEdgeSegmentPositions, mesh, stagingFilesDir));
  } else {
    collection.artifacts.push_back(placeholder("sharpEdge"));
  }
}

}  // namespace veltis
