/*
 * Judges an output directory by checking the manifest and the files/ directory against each other
 * in both directions, stopping at the first problem found. checkBundle takes each manifest entry
 * through entryProblem, records its path and digest, and then looks in files/ for names it did not
 * record. sameBundle compares two such results without going back to the disk. The remaining
 * functions work from directory names alone, so they can also describe an output directory whose
 * manifest is missing or broken.
 */
#include "run/test/bundle_check.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "run/bundle/sha256.h"
#include "testing/file_bytes.h"

namespace veltis::testing {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// A directory that cannot be opened yields an empty list, because the error code ends the loop.
// The slash added to directories lets callers tell a directory from a file of the same name.
std::vector<std::string> sortedNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().u8string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isStagingName(const std::string& name) { return name.rfind(".staging-", 0) == 0; }

// One entry of the files list, checked against the file it names. Empty: it matches.
std::string entryProblem(const fs::path& outputDir, const Json& entry) {
  if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
      !entry.contains("bytes") || !entry["bytes"].is_number_unsigned() ||
      !entry.contains("sha256") || !entry["sha256"].is_string()) {
    return "malformed files entry: " + entry.dump();
  }
  const std::string path = entry["path"].get<std::string>();
  const std::string prefix = "files/";
  // "files/a.bin" gives "a.bin", while "a.bin" gives an empty name and "files/a/b.bin" keeps a
  // slash; the last two are refused below, so a listed path can only name a direct child of
  // files/.
  const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return "listed path outside files/: " + path;
  }
  const fs::path file = outputDir / "files" / fs::u8path(name);
  std::error_code ec;
  // symlink_status does not follow links, so a link to a matching file still counts as missing.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return "listed file missing: " + path;
  std::string digest;
  // The size is compared first, so a file of the wrong length is never hashed. The error code is
  // tested after file_size has set it.
  if (fs::file_size(file, ec) != entry["bytes"].get<std::uint64_t>() || ec ||
      !sha256File(file, digest) || digest != entry["sha256"].get<std::string>()) {
    return "listed file differs from its declaration: " + path;
  }
  return "";
}

}  // namespace

BundleCheck checkBundle(const fs::path& outputDir) {
  BundleCheck check;
  const fs::path manifestPath = outputDir / "manifest.json";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(manifestPath, ec))) {
    check.problem = "manifest.json is not a regular file";
    return check;
  }
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // test catches.
  const Json manifest = Json::parse(readFileBytes(manifestPath), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    check.problem = "manifest.json does not parse";
    return check;
  }
  if (!manifest.contains("files") || !manifest["files"].is_array()) {
    check.problem = "manifest.json has no files list";
    return check;
  }
  for (const Json& entry : manifest["files"]) {
    const std::string problem = entryProblem(outputDir, entry);
    if (!problem.empty()) {
      check.problem = problem;
      return check;
    }
    const std::string path = entry["path"].get<std::string>();
    // emplace keeps the first entry and reports false for a repeated path, even if both digests
    // agree.
    if (!check.files.emplace(path, entry["sha256"].get<std::string>()).second) {
      check.problem = "listed twice: " + path;
      return check;
    }
  }
  // A subdirectory appears here as "files/x/", which no accepted entry can equal, so it is
  // reported as unlisted.
  for (const std::string& present : sortedNames(outputDir / "files")) {
    if (check.files.count("files/" + present) == 0) {
      check.problem = "files/ holds an unlisted entry: " + present;
      return check;
    }
  }
  const Json::json_pointer identity("/meshes/source/identity");
  if (!manifest.contains(identity) || !manifest[identity].is_string()) {
    check.problem = "manifest.json records no source identity";
    return check;
  }
  check.sourceIdentity = manifest[identity].get<std::string>();
  // Set only after the last check. On an early return it stays false, though files may already
  // hold some entries.
  check.complete = true;
  return check;
}

// Requiring both to be complete keeps two failed checks, whose fields may both be empty, from
// passing as equal.
bool sameBundle(const BundleCheck& found, const BundleCheck& reference) {
  return found.complete && reference.complete && found.sourceIdentity == reference.sourceIdentity &&
         found.files == reference.files;
}

std::vector<std::string> publicationLeftovers(const fs::path& outputDir) {
  std::vector<std::string> found;
  for (const std::string& name : sortedNames(outputDir)) {
    // Both spellings are needed because sortedNames marks directories with a slash; a leftover
    // counts whether it is a file or a directory.
    if (isStagingName(name) || name == ".files.bak/" || name == ".files.bak" ||
        name == ".manifest.bak" || name == ".manifest.bak/") {
      found.push_back(name);
    }
  }
  return found;
}

std::string describeOutputState(const fs::path& outputDir) {
  std::string text;
  for (const std::string& name : sortedNames(outputDir)) {
    if (!text.empty()) text += " ";
    if (isStagingName(name)) {
      text += ".staging-*";
      if (name.back() == '/') {
        text += "/{";
        std::string inner;
        for (const std::string& own : sortedNames(outputDir / name)) {
          inner += (inner.empty() ? "" : " ") + own;
        }
        text += inner + "}";
      }
    } else {
      text += name;
    }
  }
  return text.empty() ? "(empty)" : text;
}

}  // namespace veltis::testing
