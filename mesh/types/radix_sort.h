#pragma once
// Least-significant-digit radix sorts for the large key arrays of the repair gates and the
// containment sweeps. Each gives exactly the order of the comparison sort it replaces: keys that
// compare equal keep their input order, so a caller whose ties fall to an ascending index passes
// its items in that index's order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltis {

// A key whose unsigned order is the order `<` gives two non-NaN doubles. Both zeros compare equal
// under `<`, so both map to one key and fall to the caller's tie-break. NaN has no place in that
// order: callers test for it first (std::isnan) and sort by comparison then.
inline std::uint64_t orderedDoubleKey(double value) {
  const double folded = value == 0.0 ? 0.0 : value;  // -0.0 becomes +0.0
  std::uint64_t bits = 0;
  std::memcpy(&bits, &folded, sizeof bits);
  constexpr std::uint64_t kSign = 0x8000000000000000ull;
  // Negative doubles order backwards in their bits: all bits flipped. Positive ones sit above them.
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

namespace radix_detail {

constexpr int kDigitBits = 11;
constexpr int kPasses = (64 + kDigitBits - 1) / kDigitBits;  // 6
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
// Below this a comparison sort is quicker than the histograms.
constexpr std::size_t kSmallSort = 512;

inline std::size_t digitOf(std::uint64_t key, int pass) {
  return static_cast<std::size_t>((key >> (pass * kDigitBits)) & (kBuckets - 1));
}

}  // namespace radix_detail

// Stable sort of `items` ascending by keyOf(item), a 64-bit unsigned key. `scratch` is resized to
// the item count and left in an unspecified state. A digit every key shares is skipped.
template <typename T, typename KeyOf>
void stableRadixSortBy(std::vector<T>& items, std::vector<T>& scratch, KeyOf keyOf) {
  using namespace radix_detail;
  const std::size_t n = items.size();
  if (n < 2) return;
  if (n > 0xFFFFFFFFu) {  // past the 32-bit bucket counts
    std::stable_sort(items.begin(), items.end(),
                     [&keyOf](const T& x, const T& y) { return keyOf(x) < keyOf(y); });
    return;
  }
  std::vector<std::array<std::uint32_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  for (const T& item : items) {
    const std::uint64_t key = keyOf(item);
    for (int pass = 0; pass < kPasses; ++pass) {
      ++counts[static_cast<std::size_t>(pass)][digitOf(key, pass)];
    }
  }
  if (scratch.size() != n) scratch = items;  // any contents: every slot is written
  std::vector<T>* from = &items;
  std::vector<T>* to = &scratch;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::array<std::uint32_t, kBuckets>& c = counts[static_cast<std::size_t>(pass)];
    const T& first = (*from)[0];
    if (c[digitOf(keyOf(first), pass)] == n) continue;  // every key has this digit
    std::uint32_t running = 0;
    for (std::uint32_t& slot : c) {
      const std::uint32_t size = slot;
      slot = running;
      running += size;
    }
    T* out = to->data();
    for (const T& item : *from) out[c[digitOf(keyOf(item), pass)]++] = item;
    std::swap(from, to);
  }
  if (from != &items) items.swap(scratch);
}

// Ascending sort of plain 64-bit keys: the sequence std::sort gives, which equal keys leave
// indistinguishable.
inline void sortKeys(std::vector<std::uint64_t>& keys) {
  if (keys.size() < radix_detail::kSmallSort || keys.size() > 0xFFFFFFFFu) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint64_t> scratch;
  stableRadixSortBy(keys, scratch, [](std::uint64_t key) { return key; });
}

}  // namespace veltis
