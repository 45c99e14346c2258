/*
 * Runs random unions through uniteSets and findSetRoot and, in step, through a plain model that
 * stores each element's root outright, then compares the answers. The model relabels in linear
 * time, so its results do not depend on the shape of any path. A small fixed case follows, which
 * pins the default rule and one raw parent link.
 */
#include "mesh/types/disjoint_sets.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace veltis {
namespace {

// The rule written out: every element holds the root of its set, relabelled on each union, so
// no find and no halving is involved.
struct ReferenceSets {
  std::vector<std::size_t> root;
  explicit ReferenceSets(std::size_t n) : root(n) {
    for (std::size_t i = 0; i < n; ++i) root[i] = i;
  }
  // Returns false and changes nothing when a and b already share a root. Otherwise the losing
  // label is rewritten across the whole array: with roots 2 and 5 under smallerRootStays, every 5
  // becomes 2.
  bool unite(std::size_t a, std::size_t b, SetUnion rule) {
    const std::size_t ra = root[a];
    const std::size_t rb = root[b];
    if (ra == rb) return false;
    std::size_t stays = ra;
    if (rule == SetUnion::secondRootStays) stays = rb;
    if (rule == SetUnion::smallerRootStays) stays = ra < rb ? ra : rb;
    const std::size_t goes = stays == ra ? rb : ra;
    for (std::size_t& r : root) {
      if (r == goes) r = stays;
    }
    return true;
  }
};

template <class Index>
void expectSameAsReference(SetUnion rule, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::size_t n = 1 + random() % 40;
  std::vector<Index> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<Index>(i);
  ReferenceSets reference(n);
  for (std::size_t step = 0; step < 2 * n; ++step) {
    const std::size_t a = random() % n;
    const std::size_t b = random() % n;
    // Both sides change their own structure here, and the returned flags must agree on whether two
    // sets were merged.
    ASSERT_EQ(uniteSets(parent, static_cast<Index>(a), static_cast<Index>(b), rule),
              reference.unite(a, b, rule))
        << "step " << step;
    // Finds in a scrambled order: halving must not move a root.
    for (std::size_t k = 0; k < n; ++k) {
      // With n = 10 and step 3 the order is 3, 0, 7, 4 and so on; the start moves on with each
      // step.
      const std::size_t x = (k * 7 + step) % n;
      ASSERT_EQ(static_cast<std::size_t>(findSetRoot(parent, static_cast<Index>(x))),
                reference.root[x])
          << "element " << x << " after step " << step;
    }
  }
}

TEST(DisjointSets, EachUnionRuleMatchesTheRelabellingReferenceInEveryIndexWidth) {
  for (const SetUnion rule :
       {SetUnion::firstRootStays, SetUnion::secondRootStays, SetUnion::smallerRootStays}) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
      SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(rule) << " seed " << seed);
      expectSameAsReference<std::uint32_t>(rule, seed);
      expectSameAsReference<std::uint64_t>(rule, seed);
      expectSameAsReference<std::size_t>(rule, seed);
    }
  }
}

TEST(DisjointSets, TheDefaultRuleKeepsTheRootOfTheFirst) {
  std::vector<std::uint64_t> parent = {0, 1, 2, 3, 4};
  EXPECT_TRUE(uniteSets(parent, 3, 4));
  EXPECT_EQ(parent[4], 3u);
  // 4 hangs under 3, so it is root 3 that goes under 1, and both 3 and 4 must then answer 1.
  EXPECT_TRUE(uniteSets(parent, 1, 4));
  EXPECT_EQ(findSetRoot(parent, 4), 1u);
  EXPECT_EQ(findSetRoot(parent, 3), 1u);
  EXPECT_FALSE(uniteSets(parent, 4, 3));  // already one set
  EXPECT_EQ(findSetRoot(parent, 3), 1u);
  EXPECT_EQ(findSetRoot(parent, 0), 0u);
  EXPECT_EQ(findSetRoot(parent, 2), 2u);
}

}  // namespace
}  // namespace veltis
