#pragma once
// The manifest.json text of one run.

#include <chrono>
#include <functional>
#include <string>

#include "mesh/types/mesh_types.h"
#include "report/artifact_collection.h"
#include "report/manifest_sources.h"

namespace veltis {

// The calendar clock "createdAt" reads, once per manifest.
using CalendarClock = std::function<std::chrono::system_clock::time_point()>;

// The complete manifest.json text of the run, ending with "}" and a line feed. Changes nothing
// and writes no file. Throws std::invalid_argument ("non-finite value cannot be serialized") when
// a figure its producer promised finite is not.
std::string buildManifest(const AnalysisRun& run, const std::string& toolName,
                          const ArtifactCollection& collection);

// The same text from gathered sources and a given clock.
std::string buildManifestText(const ManifestSources& sources, const std::string& toolName,
                              const ArtifactCollection& collection, const CalendarClock& clock);

// "fnv1a64:" and the mesh digest as 16 lower-case hex digits, leading zeros kept.
std::string meshIdentityText(const Mesh& mesh);

// A time point as "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds (rounded down).
std::string formatUtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace veltis
