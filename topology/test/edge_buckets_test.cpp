/*
 * Checks that buildEdgeBuckets and sortShortRun give exactly the results of plain, slower code
 * written here or in the standard library. Each face list goes through expectSameBuckets, which
 * runs a local reference builder and the shared one and compares both the offsets and the packed
 * entries. The lists come from fixture meshes and from small random faces drawn with a fixed seed,
 * so a failing round can be repeated. The sort is compared with std::sort on copies of the same
 * run.
 */
#include "topology/edge_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/mesh_fixtures.h"

namespace veltis {
namespace {

using testing::cubeMesh;
using testing::duplicateFaceMesh;
using testing::edgeFanMesh;
using testing::nestedCubeMesh;
using testing::openBoxMesh;
using testing::plateMesh;
using testing::ringMesh;
using testing::tetrahedronMesh;
using testing::touchingTetrahedraMesh;

// The builder as the topology, the surface features and the axis depth probe each wrote it
// before they shared one: counts, offsets, entries, then each bucket sorted.
EdgeBuckets referenceBuckets(const std::vector<Face>& faces, std::size_t pointCount) {
  EdgeBuckets out;
  std::vector<std::size_t>& start = out.start;
  // The extra last slot is never counted into, as long as vertex indices stay below pointCount, so
  // the running sum below turns it into the total.
  start.assign(pointCount + 1, 0);
  for (const Face& face : faces) {
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t a = face[i];
      const std::uint64_t b = face[(i + 1) % 3];
      if (a != b) ++start[std::min(a, b)];
    }
  }
  // Counts become start offsets in place: counts 2, 1, 0 turn into 0, 2, 3, and bucket v spans
  // start[v] to start[v + 1].
  std::size_t running = 0;
  for (std::size_t& s : start) {
    const std::size_t n = s;
    s = running;
    running += n;
  }
  std::vector<std::uint64_t>& entries = out.entries;
  entries.resize(running);
  // Write cursors are a copy, because advancing start itself would lose the bucket bounds that the
  // sort below reads.
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 0; k < faces.size(); ++k) {
    const Face& face = faces[k];
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t a = face[i];
      const std::uint64_t b = face[(i + 1) % 3];
      if (a == b) continue;
      // The larger end sits in the high 32 bits and the face index in the low 32, so sorting puts
      // the faces of one edge side by side in face order. Side 5 to 3 of face 2 goes into bucket 3
      // as (5 << 32) | 2. Face indices must fit in 32 bits.
      entries[fill[std::min(a, b)]++] = (std::max(a, b) << 32) | k;
    }
  }
  for (std::size_t v = 0; v < pointCount; ++v) {
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(start[v]);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    if (last - first > 1) std::sort(first, last);
  }
  return out;
}

void expectSameBuckets(const std::vector<Face>& faces, std::size_t pointCount) {
  const EdgeBuckets expected = referenceBuckets(faces, pointCount);
  EdgeBuckets actual;
  actual.entries.assign(3, 7);  // a reused record is refilled, not appended to
  buildEdgeBuckets(faces, pointCount, actual);
  EXPECT_EQ(actual.start, expected.start);
  EXPECT_EQ(actual.entries, expected.entries);
}

TEST(EdgeBuckets, MatchTheFormerBuildersOnTheFixtures) {
  Mesh repeated = tetrahedronMesh();
  repeated.faces.push_back(Face{0, 0, 1});  // a side with equal ends is no edge
  repeated.faces.push_back(Face{2, 3, 2});  // a face naming one edge twice
  const std::vector<Mesh> meshes = {cubeMesh(),
                                    nestedCubeMesh(),
                                    openBoxMesh(),
                                    ringMesh(),
                                    plateMesh(),
                                    tetrahedronMesh(),
                                    touchingTetrahedraMesh(),
                                    edgeFanMesh(5),
                                    duplicateFaceMesh(),
                                    repeated,
                                    Mesh{}};
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    SCOPED_TRACE(::testing::Message() << "fixture " << m);
    expectSameBuckets(meshes[m].faces, meshes[m].points.size());
  }
}

TEST(EdgeBuckets, MatchTheFormerBuildersOnRandomFaceLists) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    // At least one point keeps the modulus below nonzero, and at most 12 makes equal ends and
    // shared edges frequent.
    const std::size_t pointCount = 1 + random() % 12;
    std::vector<Face> faces(random() % 30);
    for (Face& f : faces)
      f = Face{random() % pointCount, random() % pointCount, random() % pointCount};
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expectSameBuckets(faces, pointCount);
  }
}

// The bucket and fan sort against std::sort on runs of every length up to past its insertion
// limit, with repeats, extremes and already sorted or reversed input.
TEST(EdgeBuckets, ShortRunSortIsStdSort) {
  std::mt19937_64 random(5);
  for (std::size_t length = 0; length <= 40; ++length) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE("length " + std::to_string(length) + " kind " + std::to_string(kind));
      std::vector<std::uint64_t> run(length);
      for (std::uint64_t& v : run) {
        v = kind == 1 ? random() % 4 : random();
        // Extremes go in before the ordering steps, so kinds 2 and 3 remain fully sorted or
        // reversed.
        if (random() % 9 == 0) v = random() % 2 == 0 ? 0 : ~std::uint64_t{0};
      }
      if (kind == 2) std::sort(run.begin(), run.end());
      // Sorting through reverse iterators leaves the run in descending order.
      if (kind == 3) std::sort(run.rbegin(), run.rend());
      std::vector<std::uint64_t> expected = run;
      std::sort(expected.begin(), expected.end());
      sortShortRun(run.data(), run.data() + run.size());
      EXPECT_EQ(run, expected);
    }
  }
}

}  // namespace
}  // namespace veltis
