#include "report/artifact_collection.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "report/analysis_artifacts.h"
#include "report/manifest_sources.h"
#include "report/mesh_artifacts.h"
#include "run/analysis_run.h"
#include "run/utf8_path.h"

namespace veltis {

namespace {

constexpr std::size_t kFilesPrefixLength = 6;  // "files/"

bool listed(const std::vector<std::string>& paths, const std::string& ref) {
  return std::binary_search(paths.begin(), paths.end(), ref);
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
  collection.files = listBundleFiles(stagingFilesDir);
  checkArtifactFiles(collection, stagingFilesDir);
  return collection;
}

void checkArtifactFiles(ArtifactCollection& collection,
                        const std::filesystem::path& stagingFilesDir) {
  std::vector<std::string> paths;
  paths.reserve(collection.files.size());
  for (const BundleFileEntry& entry : collection.files) paths.push_back(entry.path);

  for (ArtifactRecord& record : collection.artifacts) {
    if (record.status != "computed") continue;
    bool missing = false;
    for (BufferRecord& buffer : record.buffers) {
      if (!listed(paths, buffer.ref)) {
        missing = true;
        continue;
      }
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(
          stagingFilesDir / pathFromUtf8(buffer.ref.substr(kFilesPrefixLength)), error);
      if (error || size % 4 != 0) {
        missing = true;
        continue;
      }
      buffer.count = static_cast<std::uint64_t>(size / 4);
    }
    if (missing || !listed(paths, bundleRef(record.type + ".json"))) {
      record.setStatus("failed", "binary_missing");
    }
  }
}

}  // namespace veltis
