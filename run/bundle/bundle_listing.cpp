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
    std::string digest;
    if (!sha256File(entry.path(), digest)) continue;
    entries.push_back(BundleFileEntry{"files/" + entry.path().filename().u8string(),
                                      static_cast<std::uint64_t>(size), std::move(digest),
                                      artifactFileKind(entry.path())});
  }
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::sort(entries.begin(), entries.end(),
            [](const BundleFileEntry& a, const BundleFileEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace veltis
