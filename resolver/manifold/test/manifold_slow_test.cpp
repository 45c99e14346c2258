// The layer on inputs of the size the resolver hands it: a million faces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>

#include "resolver/manifold/manifold.h"
#include "resolver/manifold/test/manifold_test_meshes.h"

namespace veltis {
namespace {

using manifold_test::addCube;
using manifold_test::signedVolume;
using manifold_test::statusOf;
using manifold_test::TestMesh;
using manifold_test::toRecord;
using manifold_test::torus;
using manifold_test::unweld;

struct Timed {
  MeshGL64 out;
  std::size_t parts = 0;
  int status = -1;
  bool merged = false;
  double seconds = 0.0;
};

// The clock covers the whole path from mesh to parts, the building of the record included.
Timed runLayer(const TestMesh& mesh) {
  const auto start = std::chrono::steady_clock::now();
  Timed t;
  MeshGL64 record = toRecord(mesh);
  t.merged = record.Merge();
  const Manifold solid(record);
  t.status = statusOf(solid);
  t.out = solid.GetMeshGL64(-1);
  t.parts = solid.Decompose().size();
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

TEST(ManifoldLarge, MillionFaceTorusWeldedAndAsSoup) {
  const TestMesh welded = torus(1000, 500);
  ASSERT_EQ(welded.faceCount(), 1000000u);
  const double volume = signedVolume(toRecord(welded));
  ASSERT_GT(volume, 0.0);
  for (const bool soup : {false, true}) {
    SCOPED_TRACE(soup ? "soup" : "welded");
    const Timed t = runLayer(soup ? unweld(welded) : welded);
    std::cout << (soup ? "soup" : "welded") << ": " << t.seconds << " s\n";
    // The welded torus has no open edge, so Merge returns false for it and true for the soup.
    EXPECT_EQ(t.merged, soup);
    ASSERT_EQ(t.status, 0);
    // Both inputs must come back at the welded size: the soup's duplicates are gone and no face is
    // lost.
    EXPECT_EQ(t.out.vertProperties.size(), 3 * welded.pointCount());
    EXPECT_EQ(t.out.triVerts.size(), 3 * welded.faceCount());
    EXPECT_EQ(t.parts, 1u);
    EXPECT_NEAR(signedVolume(t.out), volume, 1e-9 * volume);
    EXPECT_LT(t.seconds, 120.0);
  }
}

TEST(ManifoldLarge, EightyThousandSeparateCubes) {
  TestMesh welded;
  // 83334 cubes of 12 faces make 1000008 faces. With sides of 10 on a pitch of 20 the gaps are 10
  // wide, and i / 90000 is an integer division that stays 0, so all cubes lie in one layer.
  for (int i = 0; i < 83334; ++i) {
    addCube(welded, 20.0 * (i % 300), 20.0 * ((i / 300) % 300), 20.0 * (i / 90000), 10.0);
  }
  const Timed t = runLayer(unweld(welded));
  std::cout << "cubes: " << t.seconds << " s\n";
  EXPECT_TRUE(t.merged);
  ASSERT_EQ(t.status, 0);
  // The largest coordinate is 20 * 299 + 10 = 5990, which puts the tolerance near 6e-9, so the
  // merge can join corners of one cube but not of two.
  EXPECT_EQ(t.out.vertProperties.size(), 3 * welded.pointCount());
  EXPECT_EQ(t.parts, 83334u);
  EXPECT_LT(t.seconds, 120.0);
}

}  // namespace
}  // namespace veltis
