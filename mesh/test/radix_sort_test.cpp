#include "mesh/types/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace veltis
