#pragma once
// The run's artifacts: written into the staging files directory, listed and checked.

#include <filesystem>
#include <vector>

#include "report/artifact_records.h"
#include "run/bundle/bundle_listing.h"

namespace veltis {

struct AnalysisRun;
struct ManifestSources;

// The artifacts of one run and the files they left in the staging files directory. Owns its
// records; records are moved in, never shared.
struct ArtifactCollection {
  std::vector<ArtifactRecord> artifacts;  // in manifest order
  std::vector<BundleFileEntry> files;     // listBundleFiles of the staging files directory
};

// Writes every artifact of the run into `stagingFilesDir`, lists what was written, checks every
// computed record against that list and then against the mesh documents it is drawn on
// (dropRecordsOnUnpublishedMeshes). A run whose source was not loaded gives an empty collection
// and writes nothing. Throws ArtifactWriteError when the file system refuses an artifact file, and
// may throw a standard exception from outside an artifact's writing step (the topology fetch, the
// self-intersection scan, the listing).
ArtifactCollection collectArtifacts(const AnalysisRun& run,
                                    const std::filesystem::path& stagingFilesDir);
ArtifactCollection collectArtifactsFrom(const ManifestSources& sources,
                                        const std::filesystem::path& stagingFilesDir);

// A computed record whose document or any buffer is not among `collection.files`, or whose buffer
// cannot be measured or is not a whole number of 4-byte values, becomes {"failed",
// "binary_missing"}; every buffer found gets its count from its file size.
void checkArtifactFiles(ArtifactCollection& collection,
                        const std::filesystem::path& stagingFilesDir);

// A computed record whose `meshRef` names no computed record's document (the mesh document was
// left out for its size, failed, or never written) would send a reader to a file the bundle does
// not hold, or draw its values on nothing: it becomes "unavailable" with the mesh's own reason
// ("accepted_mesh_unavailable", "analysis_mesh_unavailable"), keeps only its type and payload
// kind, and its document and buffer files leave the staging files directory and `files`.
void dropRecordsOnUnpublishedMeshes(ArtifactCollection& collection,
                                    const std::filesystem::path& stagingFilesDir);

// Every bundle path a computed record names: its document, its `meshRef` and its buffers' refs,
// sorted, each once.
std::vector<std::string> referencedBundleFiles(const ArtifactCollection& collection);

}  // namespace veltis
