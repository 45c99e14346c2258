/*
 * Checks the model's bookkeeping as source meshes are stored and repaired meshes are committed
 * against them, and the conversion to 32-bit indices and back. A commit carries the source
 * identity its caller captured, and is taken only while both generation and serial still match.
 * Loads and accepted commits move the generation on and draw serials from one counter, so the
 * expected numbers follow from the order of the calls before them.
 */
#include "mesh/mesh_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace veltis {
namespace {

// The offset moves only the first point's x, so a test can tell from points[0].x which mesh the
// model holds.
Mesh triangleMesh(double offset = 0.0) {
  return {{{offset, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
}

void expectIdentity(const MeshIdentity& id, std::uint64_t generation, std::uint64_t serial) {
  EXPECT_EQ(id.generation, generation);
  EXPECT_EQ(id.serial, serial);
}

// Storing also writes the new source identity into the caller's record, which is why the record is
// a named variable that can be compared afterwards.
void load(MeshModel& model, Mesh mesh) {
  MeshModelStatus record;
  record.meshChanged = true;
  record.message = "loaded";
  model.storeSourceMesh(std::move(mesh), record);
  EXPECT_EQ(record.sourceIdentity, model.sourceIdentity);
}

// The two meshes get different offsets so that swapping accepted and metric would show.
bool commit(MeshModel& model, const MeshIdentity& captured) {
  MeshModelStatus record;
  record.finalGateAccepted = true;
  record.acceptedVolume = 2.5;
  record.message = "accepted";
  return model.commitRepairedMeshes(captured, triangleMesh(0.25), triangleMesh(0.5), record);
}

TEST(MeshModelTest, FreshModelIsEmpty) {
  const MeshModel model;
  EXPECT_TRUE(model.source.points.empty());
  expectIdentity(model.sourceIdentity, 0, 0);
  expectIdentity(model.acceptedIdentity, 0, 0);
  expectIdentity(model.metricIdentity, 0, 0);
  // Serials start at 1, which leaves 0 for a mesh that has not been stored.
  EXPECT_EQ(model.nextSerial, 1u);
  EXPECT_FALSE(model.status.meshChanged);
  EXPECT_FALSE(model.status.acceptedVolume.has_value());
}

TEST(MeshModelTest, LoadThenCommitHandsOutGenerationsAndSerials) {
  MeshModel model;
  load(model, triangleMesh());
  expectIdentity(model.sourceIdentity, 1, 1);
  // The repaired meshes take the load's generation but have serial 0, because they are empty.
  expectIdentity(model.acceptedIdentity, 1, 0);
  expectIdentity(model.metricIdentity, 1, 0);
  EXPECT_TRUE(model.accepted.faces.empty());
  EXPECT_EQ(model.status.message, "loaded");
  expectIdentity(model.status.sourceIdentity, 1, 1);

  ASSERT_TRUE(commit(model, model.sourceIdentity));
  expectIdentity(model.sourceIdentity, 1, 1);
  expectIdentity(model.acceptedIdentity, 2, 2);
  // A commit is one generation but two meshes, so it uses serials 2 and 3 and leaves 4 as the
  // next.
  expectIdentity(model.metricIdentity, 2, 3);
  EXPECT_EQ(model.nextSerial, 4u);
  EXPECT_EQ(model.accepted.points[0].x, 0.25);
  EXPECT_EQ(model.metric.points[0].x, 0.5);
  EXPECT_TRUE(model.status.finalGateAccepted);
  EXPECT_EQ(model.status.acceptedVolume, 2.5);
  EXPECT_EQ(model.status.message, "accepted");
  expectIdentity(model.status.sourceIdentity, 1, 1);
  expectIdentity(model.status.acceptedIdentity, 2, 2);

  // A second load starts above every generation handed out and empties the repaired meshes.
  load(model, triangleMesh(3.0));
  // One above the commit's 2; counting on from the source's own 1 would hand out generation 2
  // again.
  expectIdentity(model.sourceIdentity, 3, 4);
  expectIdentity(model.acceptedIdentity, 3, 0);
  expectIdentity(model.metricIdentity, 3, 0);
  EXPECT_EQ(model.nextSerial, 5u);
  EXPECT_EQ(model.source.points[0].x, 3.0);
  EXPECT_TRUE(model.accepted.points.empty());
  EXPECT_TRUE(model.metric.faces.empty());
}

TEST(MeshModelTest, StaleCommitIsRefusedAndClearsTheStatus) {
  struct Case {
    const char* name;
    MeshIdentity (*stale)(const MeshIdentity& current);
  };
  const Case cases[] = {
      {"earlier source",
       [](const MeshIdentity& c) {
         // After two loads the source is generation 2, serial 2, so this gives 1 and 1, the
         // identity the first load had.
         return MeshIdentity{c.generation - 1, 1};
       }},
      {"same generation, other serial",
       [](const MeshIdentity& c) {
         return MeshIdentity{c.generation, c.serial + 1};
       }},
      {"same serial, other generation",
       [](const MeshIdentity& c) {
         return MeshIdentity{c.generation + 1, c.serial};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshModel model;
    load(model, triangleMesh());
    load(model, triangleMesh(7.0));
    const MeshIdentity source = model.sourceIdentity;
    MeshModelStatus record;
    record.message = "accepted";
    Mesh accepted = triangleMesh(0.25);
    Mesh metric = triangleMesh(0.5);
    // std::move is only a cast, so the meshes are emptied only if the model takes them. It must
    // compare the identities before moving anything, or the caller would lose its meshes on a
    // refusal.
    EXPECT_FALSE(model.commitRepairedMeshes(c.stale(source), std::move(accepted), std::move(metric),
                                            record));
    EXPECT_EQ(accepted.points.size(), 3u) << "refused meshes stay with the caller";
    EXPECT_EQ(metric.points.size(), 3u);
    EXPECT_TRUE(model.status.message.empty());
    EXPECT_FALSE(model.status.meshChanged);
    EXPECT_EQ(model.sourceIdentity, source);
    EXPECT_EQ(model.acceptedIdentity.serial, 0u);
    // The two loads used serials 1 and 2, and the refused commit uses none.
    EXPECT_EQ(model.nextSerial, 3u);
    EXPECT_EQ(model.source.points[0].x, 7.0);
    EXPECT_TRUE(model.accepted.points.empty());
  }
}

TEST(MeshModelTest, ClearStatusLeavesMeshesAndIdentities) {
  MeshModel model;
  load(model, triangleMesh());
  ASSERT_TRUE(commit(model, model.sourceIdentity));
  model.clearStatus();
  EXPECT_TRUE(model.status.message.empty());
  EXPECT_FALSE(model.status.finalGateAccepted);
  EXPECT_FALSE(model.status.acceptedVolume.has_value());
  // The status has its own copy of the identities, which goes back to zero while the model's stays
  // at 2, 2.
  expectIdentity(model.status.acceptedIdentity, 0, 0);
  expectIdentity(model.acceptedIdentity, 2, 2);
  EXPECT_EQ(model.accepted.faces.size(), 1u);
  EXPECT_EQ(model.nextSerial, 4u);
}

TEST(MeshConversionTest, CompactMeshLimitsAndRoundTrip) {
  // This is 2^32, the first index that does not fit in 32 bits; the 4294967295 in face 1 is the
  // last that does.
  const std::uint64_t first64 = 4294967296ull;
  Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
            {{0, 1, 2}, {2, 1, 4294967295ull}, {0, first64, 1}, {0, 1, 2}}};
  CompactMesh compact;
  // A failed conversion leaves its output partly filled, so callers must check the result before
  // using the mesh. The second conversion below starts from a fresh one.
  EXPECT_FALSE(toCompactMesh(mesh, compact));
  EXPECT_EQ(compact.points.size(), 3u);
  ASSERT_EQ(compact.faces.size(), 2u) << "the faces before the failing one";
  EXPECT_EQ(compact.faces[1].c, 4294967295u) << "indices are not compared with the point count";

  mesh.faces.erase(mesh.faces.begin() + 2);
  CompactMesh ok;
  ASSERT_TRUE(toCompactMesh(mesh, ok));
  const Mesh back = fromCompactMesh(ok);
  ASSERT_EQ(back.faces.size(), 3u);
  EXPECT_EQ(back.faces[1].c, 4294967295ull);
  ASSERT_EQ(back.points.size(), 3u);
  EXPECT_EQ(back.points[2].y, 1.0);
}

}  // namespace
}  // namespace veltis
