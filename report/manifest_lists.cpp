/*
 * Writes two manifest arrays from a finished collection, in the collection's own order and without
 * sorting or checking. Text goes through quoteJson, while counts and byte sizes are streamed as
 * plain integers.
 */
#include "report/manifest_lists.h"

#include "run/text/json_text.h"

namespace veltis {

namespace {

// Type and status are present in every entry. The other members are left out when their source is
// empty, so a reader must treat a missing key as "not given".
void writeArtifactEntry(std::ostream& out, const ArtifactRecord& record) {
  out << "{\"type\":" << quoteJson(record.type) << ",\"status\":" << quoteJson(record.status);
  if (!record.reason.empty()) out << ",\"reason\":" << quoteJson(record.reason);
  if (!record.meshRef.empty()) out << ",\"meshRef\":" << quoteJson(record.meshRef);
  if (!record.coordinateSpace.empty()) {
    out << ",\"coordinateSpace\":" << quoteJson(record.coordinateSpace);
  }
  if (!record.payloadKind.empty()) out << ",\"payloadKind\":" << quoteJson(record.payloadKind);
  if (!record.omittedReason.empty()) {
    out << ",\"omittedReason\":" << quoteJson(record.omittedReason);
  }
  if (!record.volumeMeshStatus.empty()) {
    // The nested object depends on its status: a reason without a status is not written at all.
    out << ",\"volumeMesh\":{\"status\":" << quoteJson(record.volumeMeshStatus);
    if (!record.volumeMeshReason.empty()) {
      out << ",\"reason\":" << quoteJson(record.volumeMeshReason);
    }
    out << '}';
  }
  if (!record.buffers.empty()) {
    out << ",\"buffers\":[";
    for (std::size_t i = 0; i < record.buffers.size(); ++i) {
      const BufferRecord& buffer = record.buffers[i];
      if (i > 0) out << ',';
      out << "{\"name\":" << quoteJson(buffer.name) << ",\"ref\":" << quoteJson(buffer.ref)
          << ",\"componentType\":" << quoteJson(buffer.componentType)
          << ",\"count\":" << buffer.count << '}';
    }
    out << ']';
  }
  out << '}';
}

}  // namespace

// Both arrays are written even when empty, as [], so the two keys can be relied on. No enclosing
// braces are added.
void writeManifestLists(std::ostream& out, const ArtifactCollection& collection) {
  out << "\"artifacts\":[";
  for (std::size_t i = 0; i < collection.artifacts.size(); ++i) {
    if (i > 0) out << ',';
    writeArtifactEntry(out, collection.artifacts[i]);
  }
  out << "],\"files\":[";
  for (std::size_t i = 0; i < collection.files.size(); ++i) {
    const BundleFileEntry& file = collection.files[i];
    if (i > 0) out << ',';
    out << "{\"path\":" << quoteJson(file.path) << ",\"bytes\":" << file.bytes
        << ",\"sha256\":" << quoteJson(file.sha256) << ",\"kind\":" << quoteJson(file.kind) << '}';
  }
  out << ']';
}

}  // namespace veltis
