#include "topology/distinct_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace veltis {
namespace {

struct Item {
  std::uint32_t key;
  std::uint32_t tag;  // the item's first position, so a moved item is told from its key alone
  bool operator==(const Item& other) const { return key == other.key && tag == other.tag; }
};

std::vector<Item> itemsOf(const std::vector<std::uint32_t>& keys) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    items.push_back({keys[i], static_cast<std::uint32_t>(i)});
  }
  return items;
}

// Every nth position of `keys` selected both ways must leave the same arrangement.
void expectSameAsStandard(const std::vector<std::uint32_t>& keys, std::size_t nth) {
  std::vector<Item> expected = itemsOf(keys);
  std::vector<Item> actual = expected;
  std::nth_element(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(nth),
                   expected.end(), [](const Item& x, const Item& y) { return x.key < y.key; });
  selectNthDistinct(actual.data(), actual.data() + nth, actual.data() + actual.size(),
                    [](const Item& x) { return x.key; });
  ASSERT_TRUE(actual == expected) << "nth " << nth;
}

// Keys in the order that drives a median-of-three quickselect to its worst case, found by
// running std::nth_element against an adversary that settles each key only when it must, the
// larger side of every partition left unsettled: the selection spends its depth limit and ends in
// the heap selection.
std::vector<std::uint32_t> adversarialKeys(std::size_t n, std::size_t nth) {
  const std::uint32_t gas = static_cast<std::uint32_t>(n);
  std::vector<std::uint32_t> value(n, gas);
  std::uint32_t solid = 0;
  std::size_t candidate = 0;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nth), order.end(),
                   [&](std::uint32_t x, std::uint32_t y) {
                     if (value[x] == gas && value[y] == gas)
                       value[x == candidate ? x : y] = solid++;
                     if (value[x] == gas) {
                       candidate = x;
                     } else if (value[y] == gas) {
                       candidate = y;
                     }
                     return value[x] < value[y];
                   });
  for (std::uint32_t& v : value) {
    if (v == gas) v = solid++;
  }
  return value;
}

TEST(DistinctSelection, LeavesItemsWhereTheStandardSelectionLeavesThem) {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  };
  struct Case {
    std::string name;
    std::vector<std::uint32_t> keys;
  };
  std::vector<Case> cases;
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                              std::size_t{5}, std::size_t{9}, std::size_t{17}, std::size_t{130},
                              std::size_t{257}, std::size_t{1000}, std::size_t{5000}}) {
    std::vector<std::uint32_t> ascending(n);
    std::iota(ascending.begin(), ascending.end(), 0u);
    std::vector<std::uint32_t> shuffled = ascending;
    for (std::size_t i = n; i > 1; --i) std::swap(shuffled[i - 1], shuffled[next() % i]);
    std::vector<std::uint32_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::uint32_t> organ(n);  // up then down
    for (std::size_t i = 0; i < n; ++i)
      organ[i] = static_cast<std::uint32_t>(i % 2 == 0 ? i : 2 * n - i);
    std::vector<std::uint32_t> sparse(n);  // keys far apart, in runs
    for (std::size_t i = 0; i < n; ++i)
      sparse[i] = static_cast<std::uint32_t>(((i / 7) * 1000003u + (i % 7) * 13u) % 4294967291u);
    cases.push_back({"ascending " + std::to_string(n), ascending});
    cases.push_back({"shuffled " + std::to_string(n), shuffled});
    cases.push_back({"descending " + std::to_string(n), descending});
    cases.push_back({"organ pipe " + std::to_string(n), organ});
    cases.push_back({"sparse runs " + std::to_string(n), sparse});
    cases.push_back({"adversarial " + std::to_string(n), adversarialKeys(n, n / 2)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.keys.size();
    if (n <= 20) {
      for (std::size_t nth = 0; nth <= n; ++nth) expectSameAsStandard(c.keys, nth);
    } else {
      for (const std::size_t nth : {std::size_t{0}, n / 3, n / 2, n - 1}) {
        expectSameAsStandard(c.keys, nth);
      }
    }
  }
}

}  // namespace
}  // namespace veltis
