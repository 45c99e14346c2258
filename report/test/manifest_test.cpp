/*
 * Builds whole manifests and checks them as raw text, as parsed trees and against golden files.
 * Runs come either filled by hand from manifest_test_support or from runAnalysis on generated STL
 * cubes. For a golden check the text first passes the compactness rules, is then parsed with its
 * duplicate keys recorded, has its volatile members overwritten and is dumped with indentation for
 * the comparison. The order matters, because parsing discards the white space and the overwriting
 * discards real values.
 */
#include "report/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "report/test/manifest_test_support.h"
#include "run/analysis_pipeline.h"
#include "testing/golden_text.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using manifest_test::HandRun;
using manifest_test::Json;

// Built from the source directory given at compile time, so the golden files are found whatever
// directory the test is started in.
const std::filesystem::path kGoldenDir =
    std::filesystem::path(VELTIS_SOURCE_DIR) / "report" / "test" / "golden";

// The writing rules on the raw text: no white space outside strings, "}" and a line feed last.
void expectCompactText(const std::string& text) {
  // Must stop here on shorter text, since size() - 2 would wrap around below zero. ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  bool inString = false;
  // Stops one short of the end, because the last character is the required line feed, which the
  // white space check would refuse.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in "a\"b c" does not end the string and
        // the space after it is still taken as string content.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    ASSERT_FALSE(c == ' ' || c == '\t' || c == '\n' || c == '\r') << "white space at " << i;
  }
}

// Json is an ordered type, so the keys come back in the order of the text, and comparing the lists
// checks the order of members as well as their presence.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Parses, checks the raw rules and every object's keys for duplicates, normalises the volatile
// members and compares the tree with the golden file.
void expectGoldenManifest(const std::string& text, const std::string& goldenName) {
  SCOPED_TRACE(goldenName);
  expectCompactText(text);
  manifest_test::ParsedManifest parsed = manifest_test::parseManifest(text);
  // Checked apart from the golden comparison, because a parsed object holds one member for each
  // key and a repeated key would not show in the dump.
  EXPECT_TRUE(parsed.duplicateKeys.empty());
  manifest_test::normaliseVolatileMembers(parsed.document);
  // The one-space indent puts each member on its own line in the golden file, so a difference
  // shows up line by line. It says nothing of the manifest's own layout, which was checked on the
  // raw text.
  testing::expectGoldenText(parsed.document.dump(1) + "\n", kGoldenDir / goldenName);
}

TEST(ManifestTest, TopLevelMembersProducerSourceAndOptions) {
  const auto hand = manifest_test::okVolumeRun();
  // Calls the builder directly instead of manifestOf, which passes a different tool name, so the
  // producer check below sees a name chosen here.
  const std::string text =
      buildManifestText(hand->sources(), "tarvo-cli", {}, manifest_test::fixedClock());
  expectCompactText(text);
  const Json doc = manifest_test::parseManifest(text).document;
  EXPECT_EQ(keysOf(doc),
            (std::vector<std::string>{"schemaVersion", "kind", "status", "createdAt", "producer",
                                      "source", "options", "meshes", "metrics", "geometrySummary",
                                      "evidence", "artifacts", "files"}));
  EXPECT_EQ(doc["schemaVersion"], 1u);
  EXPECT_EQ(doc["kind"], "ombrell.analysis-bundle");
  EXPECT_EQ(doc["status"], "ok");
  EXPECT_EQ(doc["createdAt"], "2026-12-27T09:08:07Z");
  EXPECT_EQ(keysOf(doc["producer"]),
            (std::vector<std::string>{"tool", "version", "target", "kernelSourceDigest", "buildId",
                                      "compiler", "schemaVersion", "engine"}));
  EXPECT_EQ(doc["producer"]["tool"], "tarvo-cli");
  const std::string version = doc["producer"]["version"].get<std::string>();
  // Exactly two dots, and nothing but digits and dots in the next check, together ask for a
  // version of the form 1.2.3 without fixing its numbers.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_EQ(doc["producer"]["kernelSourceDigest"].get<std::string>().substr(0, 7), "sha256:");
  EXPECT_EQ(doc["producer"]["engine"], "mesh");
  EXPECT_EQ(doc["source"], Json::parse(R"({"fileName":"cube.stl","bytes":684,"format":"stl",
      "sha256":")" + std::string(64, 'a') +
                                       "\"}"));
  // Needed beside the comparison above, since JSON numbers compare by value across types: 684.0
  // would equal 684 there but is not an unsigned integer.
  EXPECT_TRUE(doc["source"]["bytes"].is_number_unsigned());
  EXPECT_EQ(doc["options"], Json::parse(R"({"profile":"volume"})"));
  EXPECT_EQ(keysOf(doc["meshes"]), (std::vector<std::string>{"source", "accepted", "analysis"}));
  EXPECT_EQ(keysOf(doc["meshes"]["analysis"]),
            (std::vector<std::string>{"identity", "mesh", "pointCount", "faceCount"}));
  EXPECT_EQ(doc["meshes"]["analysis"]["mesh"], "accepted_mesh");
  // With an unchanged repair the analysis mesh is the metric mesh. It is a copy of the accepted
  // cube, so the content digests agree although their MeshIdentity values, {1, 2} and {1, 3},
  // differ.
  EXPECT_EQ(doc["meshes"]["analysis"]["identity"], doc["meshes"]["accepted"]["identity"]);
  EXPECT_EQ(doc["meshes"]["source"]["faceCount"], 12u);
}

TEST(ManifestTest, StatusSourceDigestAndMeshesFollowTheRun) {
  auto hand = manifest_test::okAnalyseRun();
  EXPECT_EQ(manifest_test::parseManifest(manifest_test::manifestOf(*hand)).document["options"],
            Json::parse(R"({"profile":"analyse"})"));
  // Changes a finished run in several places before building one manifest: manufacturing fails,
  // the source digest is emptied, and the accepted mesh is cleared along with the flag that
  // selects it. The analysis entry must then turn to the source mesh.
  hand->run.manufacturingOk = false;
  hand->run.sha256.clear();
  hand->run.useAcceptedMesh = false;
  hand->run.meshModel.accepted = Mesh{};
  hand->run.meshModel.acceptedIdentity = {};
  Json doc = manifest_test::parseManifest(manifest_test::manifestOf(*hand)).document;
  EXPECT_EQ(doc["status"], "partial");
  EXPECT_EQ(doc["source"]["sha256"], nullptr);
  EXPECT_EQ(doc["meshes"]["accepted"], nullptr);
  EXPECT_EQ(doc["meshes"]["analysis"]["mesh"], "source_mesh");
  EXPECT_EQ(doc["meshes"]["analysis"]["identity"], doc["meshes"]["source"]["identity"]);

  // A run in its default state, with nothing loaded, must still give a valid manifest, with null
  // meshes and without the two sections that describe results.
  HandRun fresh;
  doc = manifest_test::parseManifest(manifest_test::manifestOf(fresh)).document;
  EXPECT_EQ(doc["meshes"], nullptr);
  EXPECT_EQ(doc["status"], "partial");
  // Uses contains() because operator[] on a mutable object would insert the key being asked about.
  EXPECT_FALSE(doc.contains("geometrySummary"));
  EXPECT_FALSE(doc.contains("evidence"));
}

TEST(ManifestTest, ByteIdenticalSourcesGiveEqualIdentities) {
  testing::TempDir dir;
  const std::string bytes = testing::binaryStl(testing::cubeTriangles(10.0));
  testing::writeBytes(dir.path() / "a.stl", bytes);
  testing::writeBytes(dir.path() / "b.stl", bytes);
  const auto first = runAnalysis(AnalysisMode::volume, (dir.path() / "a.stl").u8string());
  const auto second = runAnalysis(AnalysisMode::volume, (dir.path() / "b.stl").u8string());
  // Stops the test when loading failed, as two manifests without meshes would compare equal and
  // prove nothing.
  ASSERT_TRUE(first->loaded);
  const Json a = manifest_test::parseManifest(buildManifest(*first, "tarvo-cli", {})).document;
  const Json b = manifest_test::parseManifest(buildManifest(*second, "tarvo-cli", {})).document;
  // Compares the whole source entries, not just the identities, so nothing in them may depend on
  // the file name or path, the only input that differs.
  EXPECT_EQ(a["meshes"]["source"], b["meshes"]["source"]);
  EXPECT_EQ(a["meshes"]["source"]["identity"].get<std::string>().size(), 24u);
}

TEST(ManifestTest, GoldenManifestsOfHandFilledRuns) {
  ArtifactCollection collection;
  ArtifactRecord mesh;
  mesh.type = "acceptedMesh";
  mesh.status = "computed";
  mesh.coordinateSpace = "viewer_mesh";
  mesh.payloadKind = "triangleMesh";
  // 108 is the element count: 12 triangles with 3 corners of 3 coordinates. At 4 bytes for each
  // float32 this gives the 432 bytes of the file record below, so the two numbers must change
  // together.
  mesh.buffers.push_back({"positions", "files/acceptedMesh.positions.f32.bin", "float32", 108});
  collection.artifacts.push_back(mesh);
  collection.files.push_back(
      {"files/acceptedMesh.positions.f32.bin", 432, std::string(64, 'c'), "artifactBuffer"});
  // Holds the maker functions rather than finished runs, so each state is built fresh inside the
  // loop and no case sees another's changes.
  const std::pair<const char*, std::function<std::unique_ptr<HandRun>()>> states[] = {
      {"volume_cube10_ok.json", manifest_test::okVolumeRun},
      {"analyse_cube10_ok.json", manifest_test::okAnalyseRun},
      {"analyse_cube116_fallback.json", manifest_test::fallbackRun},
      {"volume_cube116_neither.json", manifest_test::neitherRun},
  };
  for (const auto& [golden, make] : states) {
    const auto hand = make();
    expectGoldenManifest(manifest_test::manifestOf(*hand, collection), golden);
  }
}

// Whole pipeline runs on generated cubes: the 10 mm cube's grid is adopted; the 116 mm cube's is
// refused, which leaves the volume mode without volumes and the analyse mode with the directional
// fallback.
TEST(ManifestTest, GoldenManifestsOfPipelineRuns) {
  testing::TempDir dir;
  const std::pair<const char*, double> cubes[] = {{"cube10.stl", 10.0}, {"cube116.stl", 116.0}};
  for (const auto& [name, size] : cubes) {
    testing::writeBytes(dir.path() / name, testing::binaryStl(testing::cubeTriangles(size)));
  }
  struct Case {
    AnalysisMode mode;
    const char* tool;
    const char* input;
    const char* golden;
  };
  // Crosses both modes with both cube sizes, which covers an adopted and a refused grid in each
  // mode.
  const Case cases[] = {
      {AnalysisMode::volume, "tarvo-cli", "cube10.stl", "run_tarvo_cube10.json"},
      {AnalysisMode::analyse, "quisk-cli", "cube10.stl", "run_quisk_cube10.json"},
      {AnalysisMode::volume, "tarvo-cli", "cube116.stl", "run_tarvo_cube116.json"},
      {AnalysisMode::analyse, "quisk-cli", "cube116.stl", "run_quisk_cube116.json"},
  };
  for (const Case& c : cases) {
    const auto run = runAnalysis(c.mode, (dir.path() / c.input).u8string());
    ASSERT_TRUE(run->loaded);
    // Real runs carry measured times and the current clock, so these golden files hold steady only
    // because normaliseVolatileMembers levels such values first.
    expectGoldenManifest(buildManifest(*run, c.tool, {}), c.golden);
  }
}

TEST(ManifestTest, GoldenManifestOfARunWhosePrepareFailed) {
  const auto hand = manifest_test::loadedCubeRun(AnalysisMode::analyse);
  // Only the message is set. The run stays at the loaded and repaired stage, so the manifest has
  // to describe a run without prepared results.
  hand->run.prepareMessage = "non-finite point";
  expectGoldenManifest(manifest_test::manifestOf(*hand), "analyse_cube10_prepare_failed.json");
}

}  // namespace
}  // namespace veltis
