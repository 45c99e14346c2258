#pragma once
// The selection the containment hierarchy splits its nodes with, written out so the tree does not
// depend on the standard library's selection algorithm, and so its partitions run without a
// hard-to-predict branch per element.
//
// selectNthDistinct makes the comparisons and the moves of GCC's std::nth_element (introselect:
// median of three to the front, Hoare's unguarded partition, a heap selection once the depth
// limit is spent, insertion sort below four elements) on items whose keys are pairwise distinct,
// and leaves every item where that algorithm leaves it. The hierarchy's face order within its
// leaves is the sequence of these permutations, so the identity matters, not only the median.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace veltis {
namespace distinct_select_detail {

// Hoare's partition of [lo, hi) around the key `pivot`, which no item there has, as the classic
// loop does it: the left scan stops at each item above the pivot, the right scan at each item
// below it, and the two stops swap until the scans cross. With distinct keys the crossing point
// is lo plus the number of items below the pivot, and the i-th item above the pivot left of that
// point swaps with the i-th item below it right of it (counted from the end). Knowing the
// crossing point first, the stops are gathered a block at a time without a branch per item.
template <typename T, typename KeyOf>
T* partitionAround(T* lo, T* hi, std::uint64_t pivot, KeyOf keyOf) {
  std::size_t below = 0;
  for (const T* it = lo; it != hi; ++it) below += static_cast<std::size_t>(keyOf(*it) < pivot);
  T* const cut = lo + below;

  constexpr std::size_t kBlock = 128;
  std::uint32_t aboveAt[kBlock];  // offsets from aboveBase of the items above the pivot
  std::uint32_t belowAt[kBlock];  // offsets from belowBase of the items below it, descending
  T* left = lo;                   // [lo, left) of the left part scanned
  T* right = hi;                  // [right, hi) of the right part scanned
  T* aboveBase = lo;
  T* belowBase = hi;
  std::size_t aboveCount = 0, aboveNext = 0, belowCount = 0, belowNext = 0;
  while (true) {
    if (aboveNext == aboveCount) {
      aboveNext = 0;
      aboveCount = 0;
      while (aboveCount == 0 && left < cut) {
        const std::size_t length = std::min(kBlock, static_cast<std::size_t>(cut - left));
        aboveBase = left;
        for (std::size_t i = 0; i < length; ++i) {
          aboveAt[aboveCount] = static_cast<std::uint32_t>(i);
          aboveCount += static_cast<std::size_t>(keyOf(left[i]) > pivot);
        }
        left += length;
      }
      // The left part holds as many items above the pivot as the right part holds below it.
      if (aboveCount == 0) return cut;
    }
    if (belowNext == belowCount) {
      belowNext = 0;
      belowCount = 0;
      while (belowCount == 0 && right > cut) {
        const std::size_t length = std::min(kBlock, static_cast<std::size_t>(right - cut));
        belowBase = right - length;
        for (std::size_t i = length; i-- > 0;) {
          belowAt[belowCount] = static_cast<std::uint32_t>(i);
          belowCount += static_cast<std::size_t>(keyOf(belowBase[i]) < pivot);
        }
        right = belowBase;
      }
    }
    const std::size_t pairs = std::min(aboveCount - aboveNext, belowCount - belowNext);
    for (std::size_t k = 0; k < pairs; ++k) {
      std::swap(aboveBase[aboveAt[aboveNext + k]], belowBase[belowAt[belowNext + k]]);
    }
    aboveNext += pairs;
    belowNext += pairs;
  }
}

// The median of first[1], the middle item and last[-1] moved to first[0], with the standard
// library's comparisons and swap.
template <typename T, typename KeyOf>
void moveMedianToFirst(T* first, T* a, T* b, T* c, KeyOf keyOf) {
  const std::uint64_t ka = keyOf(*a), kb = keyOf(*b), kc = keyOf(*c);
  if (ka < kb) {
    if (kb < kc) {
      std::swap(*first, *b);
    } else if (ka < kc) {
      std::swap(*first, *c);
    } else {
      std::swap(*first, *a);
    }
  } else if (ka < kc) {
    std::swap(*first, *a);
  } else if (kb < kc) {
    std::swap(*first, *c);
  } else {
    std::swap(*first, *b);
  }
}

// The heap of the standard library's heap selection: a hole moved down to a leaf along the
// larger children, then the value pushed up from there.
template <typename T, typename KeyOf>
void adjustHeap(T* first, std::ptrdiff_t hole, std::ptrdiff_t length, T value, KeyOf keyOf) {
  const std::ptrdiff_t top = hole;
  std::ptrdiff_t child = hole;
  while (child < (length - 1) / 2) {
    child = 2 * (child + 1);
    if (keyOf(first[child]) < keyOf(first[child - 1])) --child;
    first[hole] = first[child];
    hole = child;
  }
  if ((length & 1) == 0 && child == (length - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = first[child - 1];
    hole = child - 1;
  }
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && keyOf(first[parent]) < keyOf(value)) {
    first[hole] = first[parent];
    hole = parent;
    parent = (hole - 1) / 2;
  }
  first[hole] = value;
}

// The standard library's heap selection: the smallest middle - first items into a max-heap at
// the front.
template <typename T, typename KeyOf>
void heapSelect(T* first, T* middle, T* last, KeyOf keyOf) {
  const std::ptrdiff_t length = middle - first;
  if (length >= 2) {
    for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
      adjustHeap(first, parent, length, first[parent], keyOf);
      if (parent == 0) break;
    }
  }
  for (T* it = middle; it < last; ++it) {
    if (keyOf(*it) < keyOf(*first)) {
      const T value = *it;
      *it = *first;
      adjustHeap(first, std::ptrdiff_t{0}, length, value, keyOf);
    }
  }
}

inline int floorLog2(std::size_t n) {
  int log = 0;
  while (n > 1) {
    n >>= 1;
    ++log;
  }
  return log;
}

}  // namespace distinct_select_detail

// Rearranges [first, last) as std::nth_element(first, nth, last) does with the comparison
// keyOf(x) < keyOf(y), keyOf giving each item an unsigned key no other item of the range has.
template <typename T, typename KeyOf>
void selectNthDistinct(T* first, T* nth, T* last, KeyOf keyOf) {
  using namespace distinct_select_detail;
  if (first == last || nth == last) return;
  int depthLimit = 2 * floorLog2(static_cast<std::size_t>(last - first));
  while (last - first > 3) {
    if (depthLimit == 0) {
      heapSelect(first, nth + 1, last, keyOf);
      std::swap(*first, *nth);
      return;
    }
    --depthLimit;
    moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1, keyOf);
    T* const cut = partitionAround(first + 1, last, keyOf(*first), keyOf);
    if (cut <= nth) {
      first = cut;
    } else {
      last = cut;
    }
  }
  // Insertion sort of at most three items with distinct keys: they end ascending.
  for (T* it = first + 1; it < last; ++it) {
    for (T* at = it; at > first && keyOf(*at) < keyOf(at[-1]); --at) std::swap(*at, at[-1]);
  }
}

}  // namespace veltis
