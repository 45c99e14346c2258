/*
 * Launches a program, parses the manifest it prints and holds the published directory against it.
 * runAndCheckBundle is the entry point: it fills a PublishedRun and, for the two publishing exit
 * codes, passes it to checkBundle, which compares files first and artifact records second. The
 * accessors on PublishedRun then let a test look up single records by type in the stored manifest,
 * while document reads from disk, so the output directory must still exist when it is called.
 */
#include "app/test/bundle_check.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "run/bundle/bundle_listing.h"
#include "run/bundle/sha256.h"
#include "testing/file_bytes.h"

namespace veltis::testing {

namespace fs = std::filesystem;

namespace {

// The manifest must hold exactly these types in this order, computed or not, so a new artifact
// type has to be added here at its place.
const std::vector<std::string> kArtifactOrder = {
    "acceptedMesh",         "analysisMesh", "topologyComponentIndex", "volumeIndex",
    "shellComponentIndex",  "thicknessGap", "boundaryEdge",           "nmEdge",
    "selfIntersectionFace", "undercut",     "undercutSurface",        "toolUnreachable",
    "innerCorner",          "sharpEdge"};

// The two STL names are matched whole; otherwise the suffix decides. The length test keeps the
// subtraction from wrapping on names shorter than ".json".
std::string expectedKind(const std::string& name) {
  if (name == "acceptedMesh.stl" || name == "analysisMesh.stl") return "sourceMesh";
  const std::string ext = ".json";
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    return "artifactJson";
  }
  return "artifactBuffer";
}

void checkBundle(const PublishedRun& run) {
  const fs::path files = run.out / "files";
  EXPECT_EQ(run.process.out, readFileBytes(run.out / "manifest.json"));
  const Json& manifest = run.manifest;

  // The listed files are exactly the regular files of files/, with their sizes and digests.
  std::set<std::string> onDisk;
  for (const fs::directory_entry& entry : fs::directory_iterator(files)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    onDisk.insert("files/" + entry.path().filename().u8string());
  }
  std::set<std::string> listed;
  for (const Json& file : manifest["files"]) {
    const std::string path = file["path"].get<std::string>();
    SCOPED_TRACE(path);
    listed.insert(path);
    const fs::path onFile = run.out / fs::u8path(path);
    // A failed ASSERT leaves checkBundle at once, so the remaining files and all artifact records
    // go unchecked for that run.
    ASSERT_TRUE(fs::is_regular_file(onFile));
    EXPECT_EQ(file["bytes"].get<std::uint64_t>(), fs::file_size(onFile));
    std::string digest;
    ASSERT_TRUE(sha256File(onFile, digest));
    EXPECT_EQ(file["sha256"].get<std::string>(), digest);
    // Dropping six characters removes the "files/" prefix, leaving the bare name.
    EXPECT_EQ(file["kind"].get<std::string>(), expectedKind(path.substr(6)));
  }
  EXPECT_EQ(listed, onDisk);
  for (const std::string& name : onDisk) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_EQ(name.find(".bak"), std::string::npos) << name;
  }

  // Every record in its place; what a computed record names is listed.
  const Json& artifacts = manifest["artifacts"];
  // Fatal, because the loop below indexes the array by kArtifactOrder's positions and a shorter
  // array would be read past its end.
  ASSERT_EQ(artifacts.size(), kArtifactOrder.size());
  for (std::size_t i = 0; i < kArtifactOrder.size(); ++i) {
    const Json& record = artifacts[i];
    EXPECT_EQ(record["type"], kArtifactOrder[i]);
    if (record["status"] != "computed") continue;
    const std::string type = record["type"].get<std::string>();
    SCOPED_TRACE(type);
    EXPECT_EQ(listed.count("files/" + type + ".json"), 1u);
    if (record.contains("buffers")) {
      for (const Json& buffer : record["buffers"]) {
        const std::string ref = buffer["ref"].get<std::string>();
        ASSERT_EQ(listed.count(ref), 1u) << ref;
        // Buffer elements take 4 bytes each: a count of 108 needs a file of 432 bytes.
        EXPECT_EQ(buffer["count"].get<std::uint64_t>() * 4,
                  fs::file_size(run.out / fs::u8path(ref)));
      }
    }
    // The mesh a computed record is drawn on is a published record of the same bundle.
    if (record.contains("meshRef")) {
      const std::string meshRef = record["meshRef"].get<std::string>();
      EXPECT_EQ(listed.count(meshRef), 1u) << meshRef;
      // Cuts "files/" (6) and ".json" (5) off: the 23 characters of "files/acceptedMesh.json"
      // leave the 12 of "acceptedMesh".
      const std::string meshType = meshRef.substr(6, meshRef.size() - 6 - 5);
      EXPECT_EQ(run.status(meshType), "computed") << meshRef;
    }
  }
}

}  // namespace

// The reference points into this run's manifest, or to a static null that outlives the call, so it
// must not be kept beyond the run.
const Json& PublishedRun::artifact(const std::string& type) const {
  static const Json kNull;
  if (manifest.is_object() && manifest.contains("artifacts")) {
    for (const Json& record : manifest["artifacts"]) {
      if (record["type"] == type) return record;
    }
  }
  ADD_FAILURE() << "no artifact " << type;
  return kNull;
}

std::string PublishedRun::status(const std::string& type) const {
  const Json& record = artifact(type);
  return record.is_object() ? record["status"].get<std::string>() : std::string();
}

std::string PublishedRun::reason(const std::string& type) const {
  const Json& record = artifact(type);
  return record.is_object() && record.contains("reason") ? record["reason"].get<std::string>()
                                                         : std::string();
}

std::int64_t PublishedRun::bufferCount(const std::string& type, const std::string& name) const {
  const Json& record = artifact(type);
  // A result of -1 tells a missing buffer from an empty one, whose count is 0.
  if (!record.is_object() || !record.contains("buffers")) return -1;
  for (const Json& buffer : record["buffers"]) {
    if (buffer["name"] == name) return buffer["count"].get<std::int64_t>();
  }
  return -1;
}

Json PublishedRun::document(const std::string& type) const {
  // Parsing without exceptions turns a missing or broken document into a discarded value, so
  // callers should test is_object() before indexing.
  return Json::parse(readFileBytes(out / "files" / fs::u8path(type + ".json")), nullptr, false);
}

PublishedRun runAndCheckBundle(const std::string& program, const fs::path& input,
                               const fs::path& out) {
  PublishedRun run;
  run.out = out;
  run.process = runProcess(program, {"--input", input.u8string(), "--out", out.u8string()});
  // Other exit codes return with a null manifest and no test failure; judging the exit code is
  // left to the caller.
  if (run.process.exitCode != 0 && run.process.exitCode != 3) return run;
  run.manifest = Json::parse(run.process.out, nullptr, false);
  if (run.manifest.is_discarded()) {
    ADD_FAILURE() << "standard output is not JSON";
    run.manifest = Json();
    return run;
  }
  // Exit code 0 must go with "ok" and 3 with "partial".
  EXPECT_EQ(run.manifest["status"], run.process.exitCode == 0 ? "ok" : "partial");
  checkBundle(run);
  return run;
}

}  // namespace veltis::testing
