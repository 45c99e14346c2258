#pragma once
// Hand-filled runs in the states a manifest must describe, a parser that keeps key order and
// records every object's keys as read, and the normalisation that makes two manifests of
// different moments and builds comparable.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/manifest.h"
#include "report/manifest_sources.h"

namespace veltis::manifest_test {

using Json = nlohmann::ordered_json;

// A run with the records that the manifest reads beside it.
struct HandRun {
  AnalysisRun run;
  AnalysisResults results;
  ManufacturingMetrics manufacturing;
  std::uint64_t prepareGeneration = 0;
  std::uint64_t optionsDigest = 0;

  ManifestSources sources() const {
    return ManifestSources{run, results, manufacturing, prepareGeneration, optionsDigest};
  }
};

// The states, each on a 10 mm cube (116 mm where said):
std::unique_ptr<HandRun> loadedCubeRun(AnalysisMode mode);  // loaded and repaired, not prepared
std::unique_ptr<HandRun> okVolumeRun();   // volume mode, topology, containment, grid adopted
std::unique_ptr<HandRun> okAnalyseRun();  // analyse mode, every stage, manufacturing, grid
std::unique_ptr<HandRun> fallbackRun();   // analyse mode, 116 mm: grid refused, volumes stage
std::unique_ptr<HandRun> neitherRun();    // volume mode, 116 mm: grid refused, no volumes stage

// 2026-12-27T09:08:07Z.
CalendarClock fixedClock();
std::string manifestOf(const HandRun& hand, const ArtifactCollection& collection = {});

struct ParsedManifest {
  Json document;
  // The keys of every object in the order the parser met them, one list per object, listed in
  // the order the objects were closed.
  std::vector<std::vector<std::string>> objectKeys;
  std::vector<std::string> duplicateKeys;
};

// Fails the test (and returns an empty document) when the text is not JSON.
ParsedManifest parseManifest(const std::string& text);

// Sets "createdAt", the producer's build values and every time member to fixed values.
void normaliseVolatileMembers(Json& manifest);

// The JSON type names the tests check values against.
bool isUnsigned(const Json& value);

}  // namespace veltis::manifest_test
