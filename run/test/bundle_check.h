#pragma once
// The completeness check of a published output directory: its manifest.json parses, every entry
// of its files list exists with exactly the bytes and SHA-256 it declares, and nothing else is in
// files/. A complete bundle is then told apart from others by what its manifest records of it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace veltis::testing {

struct BundleCheck {
  bool complete = false;
  std::string problem;                       // why not complete
  std::string sourceIdentity;                // the identity the manifest records of the input mesh
  std::map<std::string, std::string> files;  // listed path -> declared SHA-256
};

BundleCheck checkBundle(const std::filesystem::path& outputDir);

// True when both are complete bundles of the same input with the same listed files, byte for byte.
bool sameBundle(const BundleCheck& found, const BundleCheck& reference);

// The entries of the output directory a finished publication or recovery must not leave: every
// ".staging-" entry, ".files.bak" and ".manifest.bak".
std::vector<std::string> publicationLeftovers(const std::filesystem::path& outputDir);

// The top-level entries, sorted, directories with a trailing slash and every staging directory
// shown as ".staging-*/" with its own entries, e.g. "files/ manifest.json .staging-*/{files/}".
std::string describeOutputState(const std::filesystem::path& outputDir);

}  // namespace veltis::testing
