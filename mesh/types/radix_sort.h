#pragma once
// Least-significant-digit radix sorts for the large key arrays of the repair gates and the
// containment sweeps. Each gives exactly the order of the comparison sort it replaces: keys that
// compare equal keep their input order, so a caller whose ties fall to an ascending index passes
// its items in that index's order.

#include <algorithm>
#include <array>
#include <cmath>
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

// A 32-bit key for the doubles of a finite span [lo, hi] that never falls as the value rises:
// rounded subtraction and multiplication by a positive factor are monotone, and so are the
// truncation and the clamp. Both zeros get one key (their difference from lo is equal or a zero
// either way). Values far closer than the span / 2^32 may share a key; the sorts below put those
// in order afterwards, so the coarse key only has to be monotone, never exact.
struct CoarseKey {
  double lo = 0.0;
  double scale = 0.0;  // 0 when every value is lo: all share key 0

  std::uint32_t operator()(double value) const {
    const double t = (value - lo) * scale;
    return t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(t);
  }
};

// The coarse key over [lo, hi]; false when the span is not finite (an infinite value, or a
// difference beyond the largest double), where the key would lump values together.
inline bool coarseKeyOver(double lo, double hi, CoarseKey& key) {
  const double span = hi - lo;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(span) || span < 0.0) return false;
  key.lo = lo;
  key.scale = span > 0.0 ? 4294967295.0 / span : 0.0;
  return std::isfinite(key.scale);
}

// The digit counts of coarse keys, gathered while the caller makes them so that the sort needs
// no counting pass of its own, and the bits every key shares, so that a digit all keys have in
// common costs no pass.
struct CoarseCounts {
  static constexpr int kPasses = 3;  // 11 + 11 + 10 bits
  std::uint32_t counts[kPasses][radix_detail::kBuckets];
  std::uint32_t anyBits;
  std::uint32_t allBits;

  CoarseCounts() { clear(); }
  void clear() {
    std::memset(counts, 0, sizeof counts);
    anyBits = 0;
    allBits = 0xFFFFFFFFu;
  }
  static std::size_t digitOf(std::uint32_t key, int pass) {
    return static_cast<std::size_t>((key >> (pass * radix_detail::kDigitBits)) &
                                    (radix_detail::kBuckets - 1));
  }
  void add(std::uint32_t key) {
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][digitOf(key, pass)];
    anyBits |= key;
    allBits &= key;
  }
};

// Stable ascending sort of `items` by valueOf(item), a double that is never NaN (both zeros
// compare equal and keep their input order), in the three passes of the 32-bit coarse keys
// instead of the six of a 64-bit key. `counts` holds coarse(valueOf(item)) of every item and is
// spent; `scratch` is working space; fewer than 2^32 items. After the passes the items are in
// order of coarse key, and only items of one coarse key can be out of order by value: each such
// run is sorted stably by value, so the result is the stable sort by value itself.
template <typename T, typename ValueOf>
void stableCoarseSort(std::vector<T>& items, std::vector<T>& scratch, CoarseCounts& counts,
                      const CoarseKey& coarse, ValueOf valueOf) {
  using namespace radix_detail;
  const std::size_t n = items.size();
  if (n < 2) return;
  if (scratch.size() != n) scratch = items;  // any contents: every slot is written
  for (int pass = 0; pass < CoarseCounts::kPasses; ++pass) {
    if (CoarseCounts::digitOf(counts.anyBits ^ counts.allBits, pass) == 0) continue;
    std::uint32_t running = 0;
    for (std::uint32_t& slot : counts.counts[pass]) {
      const std::uint32_t size = slot;
      slot = running;
      running += size;
    }
    std::uint32_t* const start = counts.counts[pass];
    const T* const from = items.data();
    T* const to = scratch.data();
    for (std::size_t i = 0; i < n; ++i) {
      to[start[CoarseCounts::digitOf(coarse(valueOf(from[i])), pass)]++] = from[i];
    }
    items.swap(scratch);
  }
  constexpr std::size_t kShortRun = 32;
  T* const a = items.data();
  for (std::size_t i = 1; i < n; ++i) {
    if (!(valueOf(a[i]) < valueOf(a[i - 1]))) continue;
    const std::uint32_t key = coarse(valueOf(a[i]));
    std::size_t begin = i - 1;
    while (begin > 0 && coarse(valueOf(a[begin - 1])) == key) --begin;
    std::size_t end = i + 1;
    while (end < n && coarse(valueOf(a[end])) == key) ++end;
    if (end - begin <= kShortRun) {
      // Insertion sort, stable, and without the working buffer stable_sort would allocate for
      // each of what are mostly pairs and triples.
      for (std::size_t k = begin + 1; k < end; ++k) {
        const T item = a[k];
        std::size_t at = k;
        for (; at > begin && valueOf(item) < valueOf(a[at - 1]); --at) a[at] = a[at - 1];
        a[at] = item;
      }
    } else {
      std::stable_sort(a + begin, a + end,
                       [&valueOf](const T& x, const T& y) { return valueOf(x) < valueOf(y); });
    }
    i = end - 1;
  }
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
