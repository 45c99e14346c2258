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

// The value orderedDoubleKey maps to `key`: the double itself, but +0.0 for either zero.
inline double doubleOfOrderedKey(std::uint64_t key) {
  constexpr std::uint64_t kSign = 0x8000000000000000ull;
  const std::uint64_t bits = (key & kSign) != 0 ? key & ~kSign : ~key;
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Per digit the number of keys with each of its values, gathered while the caller makes the keys
// so that a sort needs no counting pass of its own, and the bits every key shares, so that a
// digit all keys have in common costs neither a count nor a pass.
struct RadixCounts {
  std::uint32_t counts[radix_detail::kPasses][radix_detail::kBuckets];  // 48 KiB
  std::uint64_t anyBits;                                                // OR of the keys
  std::uint64_t allBits;                                                // AND of the keys
  std::uint64_t keyCount;                                               // keys added

  RadixCounts() { clear(); }
  void clear() {
    std::memset(counts, 0, sizeof counts);
    anyBits = 0;
    allBits = ~std::uint64_t{0};
    keyCount = 0;
  }
  void add(std::uint64_t key) {
    for (int pass = 0; pass < radix_detail::kPasses; ++pass) {
      ++counts[pass][radix_detail::digitOf(key, pass)];
    }
    anyBits |= key;
    allBits &= key;
    ++keyCount;
  }
  // False when every key has the same value of this digit: the pass would move nothing.
  bool digitVaries(int pass) const { return radix_detail::digitOf(anyBits ^ allBits, pass) != 0; }
  // The passes a sort makes, lowest digit first; returns their number.
  int activePasses(int (&passes)[radix_detail::kPasses]) const {
    int active = 0;
    for (int pass = 0; pass < radix_detail::kPasses; ++pass) {
      if (digitVaries(pass)) passes[active++] = pass;
    }
    return active;
  }
  // Turns the counts of `pass` into the first output position of each digit value.
  void startPositions(int pass) {
    std::uint32_t running = 0;
    for (std::uint32_t& slot : counts[pass]) {
      const std::uint32_t size = slot;
      slot = running;
      running += size;
    }
  }
};

// An item between two passes of stableRadixPlaces: its key beside the slot that names it, so a
// pass writes one stream per digit value.
struct RadixSlot {
  std::uint64_t key;
  std::uint32_t slot;
};

// Working arrays of stableRadixPlaces, kept by a caller that sorts more than once.
struct RadixPlaceBuffers {
  std::vector<RadixSlot> items[2];
};

// The stable ascending order of n items by 64-bit key without moving the items: source(i, key,
// slot) gives item i's key and a 32-bit slot that names it, and place(slot, position, key) is
// told every item's position in that order, from the last pass, in no particular order of
// items. `counts` holds the n keys (counts.add) and is spent. n must be below 2^32.
template <typename Source, typename Place>
void stableRadixPlaces(std::size_t n, RadixCounts& counts, RadixPlaceBuffers& buffers,
                       Source source, Place place) {
  using namespace radix_detail;
  int passes[kPasses];
  const int active = counts.activePasses(passes);
  if (active == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t key = 0;
      std::uint32_t slot = 0;
      source(i, key, slot);
      place(slot, static_cast<std::uint32_t>(i), key);
    }
    return;
  }
  if (active > 1) {
    for (int b = 0; b < 2; ++b) {
      if (buffers.items[b].size() < n) buffers.items[b].resize(n);
    }
  }
  // The first pass reads the source, the last tells the places, the others move the items
  // between the two buffers; each loop is its own, without a test per item.
  int into = 0;  // the buffer the next pass writes
  for (int k = 0; k < active; ++k) {
    const int pass = passes[k];
    counts.startPositions(pass);
    std::uint32_t* const start = counts.counts[pass];
    const bool last = k + 1 == active;
    RadixSlot* const to = buffers.items[into].data();
    const RadixSlot* const from = buffers.items[1 - into].data();
    if (k == 0 && last) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t key = 0;
        std::uint32_t slot = 0;
        source(i, key, slot);
        place(slot, start[digitOf(key, pass)]++, key);
      }
    } else if (k == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        RadixSlot item{0, 0};
        source(i, item.key, item.slot);
        to[start[digitOf(item.key, pass)]++] = item;
      }
    } else if (!last) {
      for (std::size_t i = 0; i < n; ++i) {
        const RadixSlot item = from[i];
        to[start[digitOf(item.key, pass)]++] = item;
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const RadixSlot item = from[i];
        place(item.slot, start[digitOf(item.key, pass)]++, item.key);
      }
    }
    into = 1 - into;
  }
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

// The digit counts of coarse keys, gathered while the caller makes them (see RadixCounts).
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
// spent; `scratch` is working space. After the passes the items are in order of coarse key, and
// only items of one coarse key can be out of order by value: each such run is sorted stably by
// value, so the result is the stable sort by value itself.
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
  T* const a = items.data();
  for (std::size_t i = 1; i < n; ++i) {
    if (!(valueOf(a[i]) < valueOf(a[i - 1]))) continue;
    const std::uint32_t key = coarse(valueOf(a[i]));
    std::size_t begin = i - 1;
    while (begin > 0 && coarse(valueOf(a[begin - 1])) == key) --begin;
    std::size_t end = i + 1;
    while (end < n && coarse(valueOf(a[end])) == key) ++end;
    std::stable_sort(a + begin, a + end,
                     [&valueOf](const T& x, const T& y) { return valueOf(x) < valueOf(y); });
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
