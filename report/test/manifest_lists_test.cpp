/*
 * Compares the artifact and file lists of a manifest with their exact expected text. The helper
 * gathers the writer's output in a string, and the tests build the records by hand. Raw text is
 * compared because the output is a run of object members without enclosing braces, and because
 * member order and escaping matter here.
 */
#include "report/manifest_lists.h"

#include <gtest/gtest.h>

#include <sstream>

namespace veltis {
namespace {

std::string listsOf(const ArtifactCollection& collection) {
  std::ostringstream out;
  writeManifestLists(out, collection);
  return out.str();
}

TEST(ManifestListsTest, EmptyCollection) {
  // Both keys stay present with empty arrays when the collection holds nothing.
  EXPECT_EQ(listsOf({}), "\"artifacts\":[],\"files\":[]");
}

// Each record leaves different members unset, so a member written empty instead of left out would
// change the text.
TEST(ManifestListsTest, EntriesWriteOnlyTheirSetMembersInOrder) {
  ArtifactCollection collection;
  ArtifactRecord mesh;
  mesh.type = "acceptedMesh";
  mesh.status = "computed";
  mesh.coordinateSpace = "viewer_mesh";
  mesh.payloadKind = "triangleMesh";
  mesh.buffers.push_back({"positions", "files/acceptedMesh.positions.f32.bin", "float32", 108});
  collection.artifacts.push_back(mesh);
  ArtifactRecord undercut;
  undercut.type = "undercut";
  undercut.status = "skipped";
  undercut.reason = "profile_volume";
  undercut.meshRef = "files/analysisMesh.json";
  undercut.payloadKind = "pointCloud";
  // A status without a reason gives a nested volumeMesh object holding status alone; the third
  // record sets both.
  undercut.volumeMeshStatus = "omitted";
  collection.artifacts.push_back(undercut);
  ArtifactRecord edges;
  edges.type = "sharpEdge";
  edges.status = "computed";
  edges.coordinateSpace = "viewer_mesh";
  edges.omittedReason = "artifact_too_large";
  edges.volumeMeshStatus = "omitted";
  // The quotes inside the reason must come out as backslash-quote, or the string would end early.
  edges.volumeMeshReason = "volume \"mesh\" too large";
  collection.artifacts.push_back(edges);
  collection.files.push_back(
      {"files/acceptedMesh.json", 1234, std::string(64, 'f'), "artifactJson"});
  collection.files.push_back({"files/acceptedMesh.stl", 684, std::string(64, '0'), "sourceMesh"});
  EXPECT_EQ(
      listsOf(collection),
      "\"artifacts\":["
      "{\"type\":\"acceptedMesh\",\"status\":\"computed\",\"coordinateSpace\":\"viewer_mesh\","
      "\"payloadKind\":\"triangleMesh\",\"buffers\":[{\"name\":\"positions\",\"ref\":"
      "\"files/acceptedMesh.positions.f32.bin\",\"componentType\":\"float32\",\"count\":108}]},"
      "{\"type\":\"undercut\",\"status\":\"skipped\",\"reason\":\"profile_volume\",\"meshRef\":"
      "\"files/analysisMesh.json\",\"payloadKind\":\"pointCloud\",\"volumeMesh\":{\"status\":"
      "\"omitted\"}},"
      "{\"type\":\"sharpEdge\",\"status\":\"computed\",\"coordinateSpace\":\"viewer_mesh\","
      "\"omittedReason\":\"artifact_too_large\",\"volumeMesh\":{\"status\":\"omitted\","
      "\"reason\":\"volume \\\"mesh\\\" too large\"}}],"
      "\"files\":[{\"path\":\"files/acceptedMesh.json\",\"bytes\":1234,\"sha256\":\"" +
          std::string(64, 'f') +
          "\",\"kind\":\"artifactJson\"},{\"path\":\"files/acceptedMesh.stl\",\"bytes\":684,"
          "\"sha256\":\"" +
          std::string(64, '0') + "\",\"kind\":\"sourceMesh\"}]");
}

}  // namespace
}  // namespace veltis
