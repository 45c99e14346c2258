#include "mesh/types/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace veltis {
namespace {

// The doubles a sweep meets at its ties and edges: both zeros, the smallest subnormals, the
// infinities and a few repeated ordinary values.
std::vector<double> awkwardDoubles() {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  return {0.0,
          -0.0,
          tiny,
          -tiny,
          1.0,
          -1.0,
          1e-300,
          -1e-300,
          3.5,
          -3.5,
          1e300,
          -1e300,
          inf,
          -inf,
          std::numeric_limits<double>::min(),
          -std::numeric_limits<double>::min(),
          std::numeric_limits<double>::max(),
          -std::numeric_limits<double>::max()};
}

TEST(RadixSort, DoubleKeysOrderAsLessThan) {
  const std::vector<double> values = awkwardDoubles();
  for (const double a : values) {
    for (const double b : values) {
      SCOPED_TRACE(testing::Message() << a << " vs " << b);
      EXPECT_EQ(a < b, orderedDoubleKey(a) < orderedDoubleKey(b));
      EXPECT_EQ(a == b, orderedDoubleKey(a) == orderedDoubleKey(b));
    }
  }
}

struct Entry {
  double min;
  std::uint32_t face;
};

bool entryBefore(const Entry& x, const Entry& y) {
  if (x.min != y.min) return x.min < y.min;
  return x.face < y.face;
}

// Entries in ascending face order, as a component lists them, with many equal minima (both zeros
// among them): the stable radix sort must give the comparison sort's order, face deciding ties.
TEST(RadixSort, SweepEntriesMatchTheComparisonSort) {
  std::mt19937_64 random(7);
  const std::vector<double> awkward = awkwardDoubles();
  for (const std::size_t size : {2u, 3u, 600u, 5000u, 70000u}) {
    for (int mix = 0; mix < 3; ++mix) {
      SCOPED_TRACE(testing::Message() << "size " << size << " mix " << mix);
      std::vector<Entry> entries(size);
      std::uint32_t face = 0;
      for (Entry& e : entries) {
        face += 1 + static_cast<std::uint32_t>(random() % 3);
        const std::uint64_t pick = random();
        if (mix == 0) {
          e.min = awkward[pick % awkward.size()];
        } else if (mix == 1) {
          e.min = static_cast<double>(static_cast<int>(pick % 21) - 10) * 0.25;  // ±0 at 0
          if (e.min == 0.0 && (pick >> 32) % 2 == 1) e.min = -0.0;
        } else {
          e.min = std::uniform_real_distribution<double>(-1e3, 1e3)(random);
        }
        e.face = face;
      }
      std::vector<Entry> expected = entries;
      std::sort(expected.begin(), expected.end(), entryBefore);
      std::vector<Entry> scratch;
      stableRadixSortBy(entries, scratch, [](const Entry& e) { return orderedDoubleKey(e.min); });
      ASSERT_EQ(entries.size(), expected.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].face, expected[i].face) << "position " << i;
      }
    }
  }
}

TEST(RadixSort, KeysMatchStdSort) {
  std::mt19937_64 random(11);
  for (const std::size_t size : {0u, 1u, 100u, 513u, 200000u}) {
    for (const int shape : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " shape " << shape);
      std::vector<std::uint64_t> keys(size);
      for (std::uint64_t& key : keys) {
        if (shape == 0) {
          key = random();
        } else if (shape == 1) {  // edge keys: two small vertex numbers, most keys twice
          const std::uint64_t a = random() % 5000;
          const std::uint64_t b = random() % 5000;
          key = (std::min(a, b) << 32) | std::max(a, b);
        } else {
          key = random() % 3 == 0 ? ~std::uint64_t{0} : random() % 7;
        }
      }
      std::vector<std::uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      sortKeys(keys);
      EXPECT_EQ(keys, expected);
    }
  }
}

// The coarse sort written literally: a stable comparison sort by value (both zeros equal, input
// order deciding ties), on doubles chosen so
// that coarse keys collide (values far closer than the span / 2^32 beside a far outlier), on the
// awkward doubles, on repeated values and on random ones.
TEST(RadixSort, CoarseAndCountedSortsMatchTheComparisonSorts) {
  std::mt19937_64 random(13);
  const std::vector<double> awkward = awkwardDoubles();
  struct Tagged {
    double value;
    std::uint32_t tag;
  };
  for (const std::size_t size : {2u, 3u, 700u, 5000u, 70000u}) {
    for (int mix = 0; mix < 6; ++mix) {
      SCOPED_TRACE(testing::Message() << "size " << size << " mix " << mix);
      std::vector<double> values(size);
      for (double& v : values) {
        const std::uint64_t pick = random();
        if (mix == 0) {  // the awkward doubles, held to a finite span
          v = awkward[pick % awkward.size()];
          if (std::fabs(v) > 1e300) v = std::copysign(1e300, v);  // a span within range
        } else if (mix == 1) {                                    // a lattice with both zeros
          v = static_cast<double>(static_cast<int>(pick % 21) - 10) * 0.25;
          if (v == 0.0 && (pick >> 32) % 2 == 1) v = -0.0;
        } else if (mix == 2) {  // neighbours of 1 a few ulps apart, one far value
          v = 1.0 + static_cast<double>(pick % 64) * 2.220446049250313e-16;
          if (pick % 997 == 0) v = 1e9;
        } else if (mix == 3) {  // one value
          v = 3.5;
        } else if (mix == 4) {  // whole numbers and their next doubles: many short runs
          v = static_cast<double>(pick % 1000);
          if ((pick >> 40) % 2 == 1) v = std::nextafter(v, 2000.0);
        } else {
          v = std::uniform_real_distribution<double>(-1e3, 1e3)(random);
        }
      }
      const double lo = *std::min_element(values.begin(), values.end());
      const double hi = *std::max_element(values.begin(), values.end());
      CoarseKey coarse;
      ASSERT_TRUE(coarseKeyOver(lo, hi, coarse));

      std::vector<Tagged> items(size);
      CoarseCounts counts;
      for (std::size_t i = 0; i < size; ++i) {
        items[i] = {values[i], static_cast<std::uint32_t>(i)};
        counts.add(coarse(values[i]));
      }
      std::vector<Tagged> expected = items;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Tagged& x, const Tagged& y) { return x.value < y.value; });
      std::vector<Tagged> scratch;
      stableCoarseSort(items, scratch, counts, coarse, [](const Tagged& t) { return t.value; });
      ASSERT_EQ(items.size(), expected.size());
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(items[i].tag, expected[i].tag) << i;
    }
  }
}

TEST(RadixSort, CoarseKeyNeedsAFiniteSpan) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  CoarseKey key;
  EXPECT_TRUE(coarseKeyOver(-1.0, 1.0, key));
  EXPECT_TRUE(coarseKeyOver(2.0, 2.0, key));
  EXPECT_EQ(key(2.0), 0u);
  EXPECT_FALSE(coarseKeyOver(0.0, inf, key));
  EXPECT_FALSE(coarseKeyOver(-inf, 0.0, key));
  EXPECT_FALSE(coarseKeyOver(-big, big, key));    // the span itself overflows
  EXPECT_FALSE(coarseKeyOver(0.0, 1e-300, key));  // the factor overflows
  // Both zeros on one key, the top of the span on the last.
  ASSERT_TRUE(coarseKeyOver(-0.0, 1e-290, key));
  EXPECT_EQ(key(0.0), key(-0.0));
  EXPECT_EQ(key(1e-290), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace veltis
