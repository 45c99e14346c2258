#include "run/test/bundle_check.h"

#include <algorithm>
#include <regex>
#include <set>
#include <system_error>

#include "run/sha256.h"
#include "run/test/bundle_tree.h"

namespace veltis::testing {
namespace fs = std::filesystem;

namespace {

// One entry of a files list; the name keeps to the characters the two bundles use.
const char kEntryPattern[] =
    "\\{\"path\":\"files/([A-Za-z0-9._-]+)\",\"bytes\":([0-9]+),\"sha256\":\"([0-9a-f]{64})\"\\}";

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

}  // namespace

std::vector<CheckFile> bundleContents(const std::string& label) {
  if (label == "A") {
    return {{"common.json", "{\"bundle\":\"A\"}"}, {"a-only.bin", std::string(3000, '\x41')}};
  }
  return {{"b-only.bin", std::string(5000, '\x42')},
          {"b-second.json", "[1,2,3]"},
          {"common.json", "{\"bundle\":\"B\",\"more\":true}"}};
}

std::string bundleManifest(const std::string& label, const std::vector<BundleFileEntry>& listed) {
  std::string text = "{\"bundle\":\"" + label + "\",\"files\":[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i != 0) text += ",";
    text += "{\"path\":\"" + listed[i].path + "\",\"bytes\":" + std::to_string(listed[i].bytes) +
            ",\"sha256\":\"" + listed[i].sha256 + "\"}";
  }
  return text + "]}\n";
}

BundleCheck checkBundle(const fs::path& outputDir) {
  BundleCheck check;
  const fs::path manifestPath = outputDir / "manifest.json";
  std::error_code ec;
  if (!fs::is_regular_file(manifestPath, ec)) {
    check.problem = "manifest.json is not a regular file";
    return check;
  }
  const std::string manifest = readFile(manifestPath);
  const std::string entry = kEntryPattern;
  const std::regex whole("\\{\"bundle\":\"(A|B)\",\"files\":\\[(" + entry + "(," + entry +
                         ")*)?\\]\\}\n");
  std::smatch parts;
  if (!std::regex_match(manifest, parts, whole)) {
    check.problem = "manifest.json does not parse: " + manifest;
    return check;
  }
  const std::string label = parts[1];
  const std::string list = parts[2];

  std::set<std::string> listedNames;
  const std::regex entryRegex(entry);
  for (std::sregex_iterator it(list.begin(), list.end(), entryRegex), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const fs::path file = outputDir / "files" / name;
    if (!fs::is_regular_file(file, ec)) {
      check.problem = "listed file missing: files/" + name;
      return check;
    }
    std::string digest;
    if (fs::file_size(file, ec) != std::stoull((*it)[2]) || !sha256File(file, digest) ||
        digest != (*it)[3]) {
      check.problem = "listed file differs from its declaration: files/" + name;
      return check;
    }
    listedNames.insert(name);
  }
  for (const std::string& present : sortedNames(outputDir / "files")) {
    if (listedNames.count(present) == 0) {
      check.problem = "files/ holds an unlisted entry: " + present;
      return check;
    }
  }
  std::set<std::string> expected;
  for (const CheckFile& file : bundleContents(label)) expected.insert(file.name);
  if (expected != listedNames) {
    check.problem = "manifest lists another set of files than bundle " + label;
    return check;
  }
  check.complete = true;
  check.label = label;
  return check;
}

std::vector<std::string> publicationLeftovers(const fs::path& outputDir) {
  std::vector<std::string> found;
  for (const std::string& name : sortedNames(outputDir)) {
    if (isStagingName(name) || name == ".files.bak/" || name == ".files.bak" ||
        name == ".manifest.bak") {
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
