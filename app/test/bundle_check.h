#pragma once
// Runs a program on one input and checks the bundle it published against its own manifest: the
// file list against the files directory, every size and digest, the kinds, the references of the
// computed records, and standard output against manifest.json.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/process_run.h"

namespace veltis::testing {

using Json = nlohmann::ordered_json;

struct PublishedRun {
  ProcessResult process;
  Json manifest;  // null unless a bundle was published
  std::filesystem::path out;

  // The artifact record of `type`; fails the test and returns null when there is none.
  const Json& artifact(const std::string& type) const;
  std::string status(const std::string& type) const;
  std::string reason(const std::string& type) const;
  // The count of the record's buffer `name`; -1 when it has none.
  std::int64_t bufferCount(const std::string& type, const std::string& name) const;
  // The parsed document files/<type>.json.
  Json document(const std::string& type) const;
};

// Runs `program --input <input> --out <out>`. When it exits with 0 or 3, checks the published
// bundle in full (failures are reported through the test) and fills `manifest`.
PublishedRun runAndCheckBundle(const std::string& program, const std::filesystem::path& input,
                               const std::filesystem::path& out);

}  // namespace veltis::testing
