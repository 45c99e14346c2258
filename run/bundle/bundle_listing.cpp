#include "run/bundle/bundle_listing.h"

#include <algorithm>
#include <system_error>

#include "run/bundle/sha256.h"

namespace veltis {
namespace fs = std::filesystem;

BundleFileKind artifactFileKind(const fs::path& file) {
  const fs::path name = file.filename();
  if (name.extension().u8string() == ".json") return kArtifactJsonKind;
  const std::string text = name.u8string();
  if (text == "acceptedMesh.stl" || text == "analysisMesh.stl") return kSourceMeshKind;
  return kArtifactBufferKind;
}

std::vector<BundleFileEntry> listBundleFiles(const fs::path& stagingFilesDir) {
  std::vector<BundleFileEntry> entries;
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(stagingFilesDir, ec);
  if (ec) return entries;
  // The throwing forms are meant: a broken listing must not pass as a shorter one.
  for (; it != fs::directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    if (!entry.is_regular_file()) continue;
    std::error_code sizeError;
    const std::uintmax_t size = entry.file_size(sizeError);
    if (sizeError) continue;
    entries.push_back(BundleFileEntry{"files/" + entry.path().filename().u8string(),
                                      static_cast<std::uint64_t>(size), std::string(),
                                      artifactFileKind(entry.path())});
    paths.push_back(entry.path());
  }
  // Every file is digested from its bytes on disk. Largest first, so that the pairs the digest
  // reads together are of like size (the two mesh copies, the two position buffers).
  std::vector<std::size_t> bySize(entries.size());
  for (std::size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].bytes > entries[b].bytes;
  });
  std::vector<fs::path> ordered;
  ordered.reserve(bySize.size());
  for (const std::size_t i : bySize) ordered.push_back(paths[i]);
  const std::vector<Sha256FileDigest> digests = sha256Files(ordered);
  std::vector<bool> readable(entries.size(), false);
  for (std::size_t k = 0; k < bySize.size(); ++k) {
    if (!digests[k].ok) continue;
    entries[bySize[k]].sha256 = digests[k].digest;
    readable[bySize[k]] = true;
  }
  // A file whose digest cannot be read is left out.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!readable[i]) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::sort(entries.begin(), entries.end(),
            [](const BundleFileEntry& a, const BundleFileEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace veltis
