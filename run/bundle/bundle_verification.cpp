/*
 * Checks a staged bundle file by file and stops at the first failure. verifyBundleFiles walks the
 * staging directory, pairs each entry with its declaration by bundle path and passes both to
 * checkBundleFile, which adds the file to a shared BundleTally. The staged manifest goes through
 * the same check last, so it counts towards the bundle limits too. checkBundleReferences is
 * independent of the tally and compares path strings without touching the disk.
 */
#include "run/bundle/bundle_verification.h"

#include <algorithm>
#include <system_error>

namespace veltis {
namespace fs = std::filesystem;

namespace {

// Returns false so that a check can record its message and end in one return statement.
bool fail(BundleTally& tally, std::string message) {
  tally.error = std::move(message);
  return false;
}

}  // namespace

bool checkBundleFile(BundleTally& tally, const fs::path& file,
                     const DeclaredBundleFile* declaration) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is judged by its target.
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) {
    return fail(tally, "cannot stat bundle file: " + file.u8string());
  }
  const std::uintmax_t rawSize = fs::file_size(file, ec);
  if (ec) return fail(tally, "cannot stat bundle file: " + file.u8string());
  const std::uint64_t size = static_cast<std::uint64_t>(rawSize);

  // The manifest is recognised by comparing paths as written, so `file` must be spelled exactly
  // like stagingManifestPath.
  const BundleFileKind kind = file == tally.stagingManifestPath ? BundleFileKind(kArtifactJsonKind)
                                                                : artifactFileKind(file);

  if (declaration != nullptr && (declaration->path != "files/" + file.filename().u8string() ||
                                 declaration->bytes != size || declaration->kind != kind)) {
    return fail(tally, "bundle file declaration mismatch: " + file.u8string());
  }

  if (kind == kArtifactJsonKind && size > kMaxArtifactJsonBytes) {
    return fail(tally, "artifact json exceeds 8 MiB");
  }
  if (kind == kSourceMeshKind && size > kMaxSourceMeshBytes) {
    return fail(tally, "source mesh exceeds 256 MiB");
  }
  if (kind == kArtifactBufferKind && size > kMaxArtifactBufferBytes) {
    return fail(tally, "artifact binary exceeds 32 MiB");
  }

  // Counted before the limit test, so a file refused here is in fileCount but not in byteTotal.
  ++tally.fileCount;
  // Each size is at most 256 MiB here, so the sum cannot wrap.
  if (tally.fileCount > kMaxBundleFiles || tally.byteTotal + size > kMaxBundleBytes) {
    return fail(tally, "bundle file count or total bytes exceeded");
  }
  tally.byteTotal += size;
  return true;
}

bool verifyBundleFiles(const fs::path& stagingFilesDir, const fs::path& stagingManifestPath,
                       const std::vector<DeclaredBundleFile>& declared, std::string& error) {
  BundleTally tally;
  tally.stagingManifestPath = stagingManifestPath;

  std::error_code ec;
  fs::directory_iterator it(stagingFilesDir, ec);
  if (ec) {
    error = "cannot list bundle files: " + ec.message();
    return false;
  }
  for (const fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    const std::string bundlePath = "files/" + entry.filename().u8string();
    const DeclaredBundleFile* declaration = nullptr;
    for (const DeclaredBundleFile& d : declared) {
      if (d.path == bundlePath) {
        declaration = &d;
        break;
      }
    }
    // Must stop here: checkBundleFile takes a null declaration as the manifest's case and would
    // skip the comparison.
    if (declaration == nullptr) {
      error = "undeclared bundle file: " + bundlePath;
      return false;
    }
    if (!checkBundleFile(tally, entry, declaration)) {
      error = tally.error;
      return false;
    }
    // A failed increment leaves the iterator at the end, so without the test below a broken
    // listing would pass for a complete one.
    it.increment(ec);
    if (ec) {
      error = "cannot list bundle files: " + ec.message();
      return false;
    }
  }

  // Each declared file found was counted once: a missing or twice-listed declaration falls short.
  if (tally.fileCount != declared.size()) {
    error = "missing bundle file";
    return false;
  }
  // Tallied after the comparison above because it raises fileCount: with 3 declared files the
  // count becomes 4.
  if (!checkBundleFile(tally, stagingManifestPath, nullptr)) {
    error = tally.error;
    return false;
  }
  return true;
}

bool checkBundleReferences(const std::vector<std::string>& referenced,
                           const std::vector<DeclaredBundleFile>& declared, std::string& error) {
  for (const std::string& path : referenced) {
    // Paths must match character for character; an empty `referenced` list passes.
    const bool found = std::any_of(declared.begin(), declared.end(),
                                   [&](const DeclaredBundleFile& d) { return d.path == path; });
    if (!found) {
      error = "manifest references an unlisted file: " + path;
      return false;
    }
  }
  return true;
}

}  // namespace veltis
