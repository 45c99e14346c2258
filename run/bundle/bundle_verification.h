#pragma once
// Checks a staged bundle against its manifest and the bundle limits before it is published.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/bundle/bundle_listing.h"
#include "run/text/bundle_limits.h"

namespace veltis {

// One file the manifest declares.
struct DeclaredBundleFile {
  std::string path;         // "files/" + file name
  std::uint64_t bytes = 0;  // stated size
  BundleFileKind kind;      // stated kind
};

// Shared by every check of one verification.
struct BundleTally {
  std::uint64_t fileCount = 0;
  std::uint64_t byteTotal = 0;
  std::filesystem::path stagingManifestPath;  // checked as "artifactJson"
  std::string error;                          // the first failed check's message
};

// Checks one file against its declaration (nullptr for the staged manifest), its kind's limit and
// the bundle's count and byte limits. False: `tally.error` holds the message.
bool checkBundleFile(BundleTally& tally, const std::filesystem::path& file,
                     const DeclaredBundleFile* declaration);

// Every entry of the staging files directory must be declared and match its declaration, every
// declaration must be found, and the staged manifest must fit. Reads only. True: `error` is
// untouched. False: `error` holds the message of the first failed check.
bool verifyBundleFiles(const std::filesystem::path& stagingFilesDir,
                       const std::filesystem::path& stagingManifestPath,
                       const std::vector<DeclaredBundleFile>& declared, std::string& error);

// Every bundle path the manifest's computed records name (documents, mesh references, buffers)
// must be declared. The collection already drops records drawn on a missing file, so this is a
// last guard that a manifest never sends a reader to a file the bundle does not hold. True:
// `error` is untouched. False: `error` holds "manifest references an unlisted file: " and the
// first such path.
bool checkBundleReferences(const std::vector<std::string>& referenced,
                           const std::vector<DeclaredBundleFile>& declared, std::string& error);

}  // namespace veltis
