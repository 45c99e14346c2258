#include "resolver/flat_key_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace veltis {
namespace {

// Erasing shifts later entries of a probe run back; a wrong shift loses keys that collide.
TEST(FlatKeyMap, AgreesWithAnOrderedMapThroughInsertsAndErases) {
  std::mt19937_64 random(7);
  FlatKeyMap<std::uint32_t> table(8);  // small on purpose: it must grow
  std::map<std::uint64_t, std::uint32_t> reference;
  for (std::uint32_t step = 0; step < 20000; ++step) {
    const std::uint64_t key = random() % 512;  // dense keys: long probe runs
    if (random() % 3 == 0) {
      EXPECT_EQ(table.erase(key), reference.erase(key) == 1);
    } else {
      const auto [value, added] = table.insert(key, step);
      const auto [it, referenceAdded] = reference.emplace(key, step);
      EXPECT_EQ(added, referenceAdded);
      EXPECT_EQ(*value, it->second);
    }
  }
  EXPECT_EQ(table.size(), reference.size());
  for (std::uint64_t key = 0; key < 512; ++key) {
    const std::uint32_t* value = table.find(key);
    const auto it = reference.find(key);
    ASSERT_EQ(value != nullptr, it != reference.end()) << key;
    if (value != nullptr) {
      EXPECT_EQ(*value, it->second);
    }
  }
}

}  // namespace
}  // namespace veltis
