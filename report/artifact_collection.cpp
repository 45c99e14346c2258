/*
 * Turns one analysis run into artifact files in a staging directory plus the records that describe
 * them. The builders write files and append records first, then the directory is listed, and two
 * checks compare the records with that listing and with each other. Both checks change the
 * collection in place, and the second relies on statuses the first may have lowered, so their
 * order matters. What is left as "computed" is what referencedBundleFiles names.
 */
#include "report/artifact_collection.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "report/analysis_artifacts.h"
#include "report/manifest_sources.h"
#include "report/mesh_artifacts.h"
#include "run/platform/utf8_path.h"
#include "run/record/analysis_run.h"

namespace veltis {

namespace {

constexpr std::size_t kFilesPrefixLength = 6;  // "files/"

// Searches by halves, so `paths` must already be sorted in ascending byte order; an unsorted list
// can report a present path as missing.
bool listed(const std::vector<std::string>& paths, const std::string& ref) {
  return std::binary_search(paths.begin(), paths.end(), ref);
}

// "acceptedMesh" -> "accepted_mesh_unavailable": the reason a record on that mesh is given when
// the mesh itself is not there.
std::string meshUnavailableReason(const std::string& meshType) {
  std::string reason;
  for (const char c : meshType) {
    // Only the ASCII capitals are changed, by range, so the result does not depend on the locale.
    // A leading capital would also get an underscore in front.
    if (c >= 'A' && c <= 'Z') {
      reason += '_';
      reason += static_cast<char>(c - 'A' + 'a');
    } else {
      reason += c;
    }
  }
  return reason + "_unavailable";
}

// The record's document and buffer paths, "files/" included.
std::vector<std::string> recordFiles(const ArtifactRecord& record) {
  // The document comes first and is named from the type, so a record without buffers still gives
  // one path.
  std::vector<std::string> paths{bundleRef(record.type + ".json")};
  for (const BufferRecord& buffer : record.buffers) paths.push_back(buffer.ref);
  return paths;
}

}  // namespace

ArtifactCollection collectArtifacts(const AnalysisRun& run,
                                    const std::filesystem::path& stagingFilesDir) {
  return collectArtifactsFrom(manifestSources(run), stagingFilesDir);
}

ArtifactCollection collectArtifactsFrom(const ManifestSources& sources,
                                        const std::filesystem::path& stagingFilesDir) {
  ArtifactCollection collection;
  if (!sources.run.loaded) return collection;
  collectMeshArtifacts(collection, sources, stagingFilesDir);
  collectAnalysisArtifacts(collection, sources, stagingFilesDir);
  // Listing has to wait until both builders have finished, since a file written later would count
  // as missing.
  collection.files = listBundleFiles(stagingFilesDir);
  checkArtifactFiles(collection, stagingFilesDir);
  // Runs after the file check so that a mesh record just turned to "failed" no longer counts as
  // published, and the records drawn on it fall with it.
  dropRecordsOnUnpublishedMeshes(collection, stagingFilesDir);
  return collection;
}

void dropRecordsOnUnpublishedMeshes(ArtifactCollection& collection,
                                    const std::filesystem::path& stagingFilesDir) {
  std::vector<std::string> published;
  for (const ArtifactRecord& record : collection.artifacts) {
    // Only computed records publish a document; a mesh file still on disk under a failed record
    // does not count.
    if (record.status == "computed") published.push_back(bundleRef(record.type + ".json"));
  }
  std::sort(published.begin(), published.end());

  std::vector<std::string> removed;
  for (ArtifactRecord& record : collection.artifacts) {
    // An empty `meshRef` means the record depends on no mesh document, as with innerCorner and
    // sharpEdge, so it is kept.
    if (record.status != "computed" || record.meshRef.empty() ||
        listed(published, record.meshRef)) {
      continue;
    }
    for (const std::string& ref : recordFiles(record)) {
      // With nothing after the prefix, the joined path would be the staging directory itself, and
      // a shorter text would make substr throw.
      if (ref.size() <= kFilesPrefixLength) continue;
      const std::filesystem::path file =
          stagingFilesDir / pathFromUtf8(ref.substr(kFilesPrefixLength));
      std::error_code error;
      // The error code form does not throw. A file that was already absent gives no error either,
      // so its path is also taken off the listing.
      std::filesystem::remove(file, error);
      // A file that will not go stays listed: the listing describes the directory.
      if (!error) removed.push_back(ref);
    }
    // Recovers the mesh type from the reference: "files/acceptedMesh.json" loses its six-character
    // prefix, then ".json", and leaves "acceptedMesh". The min keeps substr within range for a
    // short reference.
    std::string meshType =
        record.meshRef.substr(std::min(record.meshRef.size(), kFilesPrefixLength));
    const std::size_t dot = meshType.rfind(".json");
    if (dot != std::string::npos) meshType.erase(dot);
    ArtifactRecord placeholder = newArtifactRecord(record.type, record.payloadKind);
    placeholder.setStatus("unavailable", meshUnavailableReason(meshType));
    // The old record is overwritten only here, after its paths, type and payload kind have been
    // read.
    record = std::move(placeholder);
  }
  if (removed.empty()) return;
  std::sort(removed.begin(), removed.end());
  // remove_if keeps the order of the remaining entries, so a sorted listing stays sorted for later
  // searches.
  collection.files.erase(
      std::remove_if(collection.files.begin(), collection.files.end(),
                     [&](const BundleFileEntry& entry) { return listed(removed, entry.path); }),
      collection.files.end());
}

std::vector<std::string> referencedBundleFiles(const ArtifactCollection& collection) {
  std::vector<std::string> paths;
  for (const ArtifactRecord& record : collection.artifacts) {
    if (record.status != "computed") continue;
    // recordFiles returns its own vector, so its strings can be moved out without touching the
    // const collection; `meshRef` belongs to the record and is copied.
    for (std::string& ref : recordFiles(record)) paths.push_back(std::move(ref));
    if (!record.meshRef.empty()) paths.push_back(record.meshRef);
  }
  std::sort(paths.begin(), paths.end());
  // unique drops only neighbours, hence the sort before it. A mesh document is named by its own
  // record and again by records drawn on it, and one entry remains.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

void checkArtifactFiles(ArtifactCollection& collection,
                        const std::filesystem::path& stagingFilesDir) {
  std::vector<std::string> paths;
  paths.reserve(collection.files.size());
  // The paths keep the listing's order and are not sorted here, so the listing must arrive sorted
  // by path for listed() to work.
  for (const BundleFileEntry& entry : collection.files) paths.push_back(entry.path);

  for (ArtifactRecord& record : collection.artifacts) {
    if (record.status != "computed") continue;
    bool missing = false;
    for (BufferRecord& buffer : record.buffers) {
      if (!listed(paths, buffer.ref)) {
        missing = true;
        // The loop goes on after a bad buffer, so the others still get their counts.
        continue;
      }
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(
          stagingFilesDir / pathFromUtf8(buffer.ref.substr(kFilesPrefixLength)), error);
      // The error is tested first because a failed file_size returns no usable size. A 72-byte
      // file passes and gives a count of 18; one of 70 bytes fails the record.
      if (error || size % 4 != 0) {
        missing = true;
        continue;
      }
      buffer.count = static_cast<std::uint64_t>(size / 4);
    }
    // A computed record without buffers depends on its document alone.
    if (missing || !listed(paths, bundleRef(record.type + ".json"))) {
      record.setStatus("failed", "binary_missing");
    }
  }
}

}  // namespace veltis
