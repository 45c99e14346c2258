#pragma once
// Two small, fully specified bundles, A and B, and the completeness check of an output directory:
// its manifest.json parses, every file it lists exists with exactly the bytes and SHA-256 it
// declares, nothing else is in files/, and what it lists is all of bundle A or all of bundle B.

#include <filesystem>
#include <string>
#include <vector>

#include "run/bundle_listing.h"

namespace veltis::testing {

struct CheckFile {
  std::string name;  // in files/
  std::string bytes;
};

// The files of bundle "A" or "B". Both hold a common.json of different bytes, so a manifest of
// one bundle beside the files of the other fails the check.
std::vector<CheckFile> bundleContents(const std::string& label);

// {"bundle":"<label>","files":[{"path":...,"bytes":...,"sha256":...},...]} and a new line.
std::string bundleManifest(const std::string& label, const std::vector<BundleFileEntry>& listed);

struct BundleCheck {
  bool complete = false;
  std::string label;    // the bundle found, when complete
  std::string problem;  // why not complete
};

BundleCheck checkBundle(const std::filesystem::path& outputDir);

// The entries of the output directory a finished publication or recovery must not leave: every
// ".staging-" entry, ".files.bak" and ".manifest.bak".
std::vector<std::string> publicationLeftovers(const std::filesystem::path& outputDir);

// The top-level entries, sorted, directories with a trailing slash and every staging directory
// shown as ".staging-*/" with its own entries, e.g. "files/ manifest.json .staging-*/{files/}".
std::string describeOutputState(const std::filesystem::path& outputDir);

}  // namespace veltis::testing
