/*
 * Composes the manifest as one JSON text in memory, from the run, its derived values and the
 * finished artifact collection. Members are streamed in a fixed order, with mesh digests worked
 * out on the way and reused where two meshes have equal bytes. The collection is only read, so it
 * must have been checked beforehand. Time comes in through a clock function, which lets a caller
 * fix `createdAt`.
 */
#include "report/manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "report/manifest_evidence.h"
#include "report/manifest_lists.h"
#include "report/manifest_metrics.h"
#include "report/manifest_rules.h"
#include "run/text/command_line.h"
#include "run/text/json_text.h"
#include "run/text/release_identity.h"
#include "session/session_digests.h"

namespace veltis {

namespace {

// Civil date of a day count since 1970-01-01 in the proleptic Gregorian calendar; the standard
// library's calendar types arrive only with C++20, and gmtime differs between platforms.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day zero to 0000-03-01. With years starting in March, the leap day is the last day of
  // the year and needs no special case.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative counts are
  // shifted first to round down: -1 becomes -146097 and gives era -1.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0. For 1970-01-01 the shifted count 719468 gives era 4, year 369
  // and day of year 306, hence month index 10 and day 1.
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1 is
  // 1970.
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool sameMeshBytes(const Mesh& a, const Mesh& b) {
  // Equal sizes are required before the comparison, which reads both arrays over the length of the
  // first.
  if (a.points.size() != b.points.size() || a.faces.size() != b.faces.size()) return false;
  // Bytes rather than ==: the digest tells -0.0 from +0.0, and a NaN equals nothing.
  static_assert(sizeof(Point3) == 3 * sizeof(double) && sizeof(Face) == 3 * sizeof(std::uint64_t),
                "no padding bytes in the records the digest reads member by member");
  // Empty arrays are skipped because data() may then be null, which memcmp does not accept even
  // for zero bytes.
  return (a.points.empty() ||
          std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Point3)) == 0) &&
         (a.faces.empty() ||
          std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(Face)) == 0);
}

void writeMeshCounts(std::ostream& out, const Mesh& mesh) {
  out << "\"pointCount\":" << mesh.points.size() << ",\"faceCount\":" << mesh.faces.size();
}

void writeMeshes(std::ostream& out, const AnalysisRun& run, const ManifestDerived& derived) {
  const MeshModel& model = run.meshModel;
  const std::string sourceIdentity = meshIdentityText(model.source);
  // A serial of 0 marks that there is no accepted mesh; its identity then stays empty and the
  // member is written as null.
  const bool acceptedExists = model.acceptedIdentity.serial != 0;
  // The digest reads the meshes' bytes, so an accepted mesh whose bytes are the source's has the
  // source's digest; a clean input is accepted as read, and the comparison costs far less.
  const std::string acceptedIdentity = !acceptedExists ? ""
                                       : sameMeshBytes(model.accepted, model.source)
                                           ? sourceIdentity
                                           : meshIdentityText(model.accepted);
  // A digest is worked out once for a mesh that two members name, and taken over where the
  // analysed mesh has the bytes of one already digested (the metric mesh of a clean input).
  const Mesh& analysis = *derived.analysisMesh;
  // Addresses are compared first because that costs nothing, then bytes, and a new digest is the
  // last resort. The `acceptedExists` tests keep the empty accepted identity from being taken
  // over.
  const std::string analysisIdentity =
      &analysis == &model.source                                  ? sourceIdentity
      : &analysis == &model.accepted && acceptedExists            ? acceptedIdentity
      : sameMeshBytes(analysis, model.source)                     ? sourceIdentity
      : acceptedExists && sameMeshBytes(analysis, model.accepted) ? acceptedIdentity
                                                                  : meshIdentityText(analysis);
  out << "{\"source\":{\"identity\":" << quoteJson(sourceIdentity) << ',';
  writeMeshCounts(out, model.source);
  out << "},\"accepted\":";
  if (acceptedExists) {
    out << "{\"identity\":" << quoteJson(acceptedIdentity) << ',';
    writeMeshCounts(out, model.accepted);
    out << '}';
  } else {
    out << "null";
  }
  out << ",\"analysis\":{\"identity\":" << quoteJson(analysisIdentity) << ",\"mesh\":\""
      << derived.analysisMeshName << "\",";
  writeMeshCounts(out, *derived.analysisMesh);
  out << "}}";
}

}  // namespace

std::string formatUtcTimestamp(std::chrono::system_clock::time_point time) {
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // The remainder of a negative number is negative, so a day is added and the remainder taken
  // again. For -1 second this gives 86399, and the line below gives day -1: 1969-12-31T23:59:59Z.
  const std::int64_t secondsOfDay = ((seconds % 86400) + 86400) % 86400;
  const std::int64_t days = (seconds - secondsOfDay) / 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02uZ", year, month, day,
                static_cast<unsigned>(secondsOfDay / 3600),
                static_cast<unsigned>(secondsOfDay / 60 % 60),
                static_cast<unsigned>(secondsOfDay % 60));
  return text;
}

std::string meshIdentityText(const Mesh& mesh) {
  return meshDigestText(meshDigest(mesh.points, mesh.faces));
}

std::string buildManifestText(const ManifestSources& sources, const std::string& toolName,
                              const ArtifactCollection& collection, const CalendarClock& clock) {
  const AnalysisRun& run = sources.run;
  const ManifestDerived derived = deriveManifestValues(run);
  std::ostringstream out;
  // The classic locale keeps digit grouping and decimal commas of a global locale out of the JSON
  // numbers.
  out.imbue(std::locale::classic());
  // Any bundle status other than ok is written as "partial". An empty `sha256` becomes null rather
  // than an empty string.
  out << "{\"schemaVersion\":1,\"kind\":\"ombrell.analysis-bundle\",\"status\":\""
      << (run.bundleStatus() == BundleStatus::ok ? "ok" : "partial")
      << "\",\"createdAt\":" << quoteJson(formatUtcTimestamp(clock()))
      << ",\"producer\":{\"tool\":" << quoteJson(toolName)
      << ",\"version\":" << quoteJson(releaseVersion())
      << ",\"target\":" << quoteJson(releaseTarget())
      << ",\"kernelSourceDigest\":" << quoteJson(releaseKernelSourceDigest())
      << ",\"buildId\":" << quoteJson(releaseBuildId())
      << ",\"compiler\":" << quoteJson(releaseCompiler())
      << ",\"schemaVersion\":1,\"engine\":\"mesh\"},\"source\":{\"fileName\":"
      << quoteJson(run.fileName) << ",\"bytes\":" << run.bytes << ",\"format\":\"stl\",\"sha256\":"
      << (run.sha256.empty() ? std::string("null") : quoteJson(run.sha256))
      << "},\"options\":{\"profile\":" << quoteJson(profileName(run.mode)) << "},\"meshes\":";
  // writeMeshes dereferences `derived.analysisMesh` and digests whole meshes, so it is entered
  // only for a loaded run.
  if (run.loaded) {
    writeMeshes(out, run, derived);
  } else {
    out << "null";
  }
  out << ",\"metrics\":";
  // The order of these calls sets the order of the members. No comma is added between the three,
  // so each later writer has to begin with its own separator.
  writeMetrics(out, sources, derived);
  writeGeometrySummary(out, sources, derived);
  writeEvidence(out, sources, derived);
  out << ',';
  writeManifestLists(out, collection);
  out << "}\n";
  return out.str();
}

// Gathers the sources from the run again, so `collection` must come from the same run or the
// manifest would mix two.
std::string buildManifest(const AnalysisRun& run, const std::string& toolName,
                          const ArtifactCollection& collection) {
  return buildManifestText(manifestSources(run), toolName, collection,
                           [] { return std::chrono::system_clock::now(); });
}

}  // namespace veltis
