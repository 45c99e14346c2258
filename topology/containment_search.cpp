#include "topology/containment_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "mesh/types/radix_sort.h"

namespace veltis {
namespace {

// A face's box extent on the sweep axis.
struct SweepEntry {
  double min = 0.0;
  double max = 0.0;
  std::uint32_t face = 0;
};

// Minimum first, then face: a total order on entries of distinct faces.
bool sweepEntryBefore(const SweepEntry& x, const SweepEntry& y) {
  if (x.min != y.min) return x.min < y.min;
  return x.face < y.face;
}

// Below this many entries the comparison sort is the quicker.
constexpr std::size_t kRadixSweepMinimum = 512;

// The faces with their extents on `axis`, ordered by minimum, then face (a total order, hence
// unique), so the sorts and the counts read flat arrays instead of the box table in face order.
std::vector<SweepEntry> sweepEntries(const std::vector<std::uint32_t>& faces,
                                     const std::vector<Box>& triangleBoxes, std::uint64_t axis) {
  std::vector<SweepEntry> entries(faces.size());
  bool ascendingFaces = true;
  bool anyNan = false;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Box& box = triangleBoxes[faces[i]];
    entries[i] = {box.min[axis], box.max[axis], faces[i]};
    if (i > 0 && faces[i] <= faces[i - 1]) ascendingFaces = false;
    if (std::isnan(box.min[axis])) anyNan = true;
  }
  // The radix sort is stable, so faces passed in ascending order (a component's own list) keep
  // that order among equal minima, which is the comparison's tie-break. NaN has no radix key.
  if (ascendingFaces && !anyNan && entries.size() >= kRadixSweepMinimum) {
    std::vector<SweepEntry> scratch;
    stableRadixSortBy(entries, scratch,
                      [](const SweepEntry& e) { return orderedDoubleKey(e.min); });
    return entries;
  }
  std::sort(entries.begin(), entries.end(), sweepEntryBefore);
  return entries;
}

// Entries of `minima` from position `from` on that are <= `limit` (the array is ascending). The
// search gallops out from `from`: a sweep window is usually short beside the whole array.
std::uint64_t countUpTo(const std::vector<double>& minima, std::size_t from, double limit) {
  const std::size_t n = minima.size();
  if (from >= n) return 0;
  if (limit != limit) {  // NaN: whatever the plain search makes of it
    return static_cast<std::uint64_t>(
        std::upper_bound(minima.begin() + static_cast<std::ptrdiff_t>(from), minima.end(), limit) -
        (minima.begin() + static_cast<std::ptrdiff_t>(from)));
  }
  std::size_t known = from;  // minima[from, known) are all <= limit
  std::size_t step = 1;
  while (step <= n - known && minima[known + step - 1] <= limit) {
    known += step;
    step *= 2;
  }
  const std::size_t end = step <= n - known ? known + step : n;
  const auto found = std::upper_bound(minima.begin() + static_cast<std::ptrdiff_t>(known),
                                      minima.begin() + static_cast<std::ptrdiff_t>(end), limit);
  return static_cast<std::uint64_t>(found - minima.begin()) - from;
}

double centreOf(const Box& box, std::uint64_t axis) {
  return (box.min[axis] + box.max[axis]) * 0.5;
}

// A face with its box centres on the three axes, moved as one through the median selections,
// so each node reads its faces' centres in sequence instead of through the box table.
struct CentredFace {
  double centre[3];
  std::uint32_t face;

  double key(std::uint64_t axis) const { return centre[axis]; }
};

// Centre on `Axis`, then face. The selection makes the same comparisons with the same outcomes
// as one over bare face numbers that looks each centre up, so it leaves the faces in the same
// order; a function object with the axis fixed lets the comparison inline.
template <int Axis>
struct CentreBefore {
  bool operator()(const CentredFace& x, const CentredFace& y) const {
    if (x.centre[Axis] != y.centre[Axis]) return x.centre[Axis] < y.centre[Axis];
    return x.face < y.face;
  }
};

// A face with its place on each axis in the order of centre, then face. That order is total on
// distinct faces without NaN centres, so comparing places gives every comparison of centres and
// faces the same outcome, on half the bytes and with one integer test.
struct RankedFace {
  std::uint32_t rank[3];
  std::uint32_t face;
};

template <int Axis>
struct RankBefore {
  bool operator()(const RankedFace& x, const RankedFace& y) const {
    return x.rank[Axis] < y.rank[Axis];
  }
};

template <typename Item>
struct BvhBuilder {
  const std::vector<Box>& triangleBoxes;
  std::vector<Item>& faces;
  std::vector<ContainmentBvhNode>& nodes;
  double centreOfItem(std::uint64_t axis, const CentredFace& item) const {
    return item.centre[axis];
  }

  void select(std::uint64_t axis, typename std::vector<Item>::iterator first,
              typename std::vector<Item>::iterator nth, typename std::vector<Item>::iterator last);

  // Appends the node over faces[begin, end) and, above 8 faces, its two subtrees split at the
  // median centre of the axis of largest centre spread; returns the node's index.
  std::uint32_t buildNode(std::uint64_t begin, std::uint64_t end) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    nodes[index].begin = begin;
    nodes[index].end = end;
    if (end - begin <= 8) {
      Box bounds;
      for (std::uint64_t p = begin; p < end; ++p) {
        const Box& box = triangleBoxes[faces[static_cast<std::size_t>(p)].face];
        for (std::uint64_t axis = 0; axis < 3; ++axis) {
          bounds.min[axis] = std::min(bounds.min[axis], box.min[axis]);
          bounds.max[axis] = std::max(bounds.max[axis], box.max[axis]);
        }
      }
      nodes[index].bounds = bounds;
      return index;
    }

    // The first face starts each extreme and a later one replaces it only when strictly beyond,
    // kept in locals so the loop runs in registers.
    using Key = decltype(faces[0].key(0));
    const Item& firstItem = faces[static_cast<std::size_t>(begin)];
    Key min0 = firstItem.key(0), min1 = firstItem.key(1), min2 = firstItem.key(2);
    Key max0 = min0, max1 = min1, max2 = min2;
    std::uint64_t lo0 = begin, lo1 = begin, lo2 = begin, hi0 = begin, hi1 = begin, hi2 = begin;
    for (std::uint64_t p = begin + 1; p < end; ++p) {
      const Item& item = faces[static_cast<std::size_t>(p)];
      const Key k0 = item.key(0), k1 = item.key(1), k2 = item.key(2);
      if (k0 < min0) {
        min0 = k0;
        lo0 = p;
      }
      if (k0 > max0) {
        max0 = k0;
        hi0 = p;
      }
      if (k1 < min1) {
        min1 = k1;
        lo1 = p;
      }
      if (k1 > max1) {
        max1 = k1;
        hi1 = p;
      }
      if (k2 < min2) {
        min2 = k2;
        lo2 = p;
      }
      if (k2 > max2) {
        max2 = k2;
        hi2 = p;
      }
    }
    // The extreme centres a pass over the centres finds.
    const std::uint64_t lowest[3] = {lo0, lo1, lo2};
    const std::uint64_t highest[3] = {hi0, hi1, hi2};
    double spread[3];
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      spread[axis] = centreOfItem(axis, faces[static_cast<std::size_t>(highest[axis])]) -
                     centreOfItem(axis, faces[static_cast<std::size_t>(lowest[axis])]);
    }
    std::uint64_t splitAxis = 0;
    for (std::uint64_t axis = 1; axis < 3; ++axis) {
      if (spread[axis] > spread[splitAxis]) splitAxis = axis;
    }
    const std::uint64_t mid = begin + (end - begin) / 2;
    select(splitAxis, faces.begin() + static_cast<std::ptrdiff_t>(begin),
           faces.begin() + static_cast<std::ptrdiff_t>(mid),
           faces.begin() + static_cast<std::ptrdiff_t>(end));

    // Children are appended after the parent, so the parent is addressed by index: the sequence
    // may grow past its reservation and move.
    const std::uint32_t left = buildNode(begin, mid);
    nodes[index].left = left;
    const std::uint32_t right = buildNode(mid, end);
    nodes[index].right = right;
    // The union of the children's bounds holds the same values as a pass over the range's boxes:
    // a minimum or maximum of doubles does not depend on the order it is taken in, and a NaN
    // coordinate never enters it (std::min and std::max keep the running value against NaN).
    // Only the sign of a zero bound can differ, and bounds are only ever compared, where the
    // two zeros are equal.
    const Box& l = nodes[left].bounds;
    const Box& r = nodes[right].bounds;
    Box bounds;
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      bounds.min[axis] = std::min(l.min[axis], r.min[axis]);
      bounds.max[axis] = std::max(l.max[axis], r.max[axis]);
    }
    nodes[index].bounds = bounds;
    return index;
  }
};

template <>
void BvhBuilder<CentredFace>::select(std::uint64_t axis, std::vector<CentredFace>::iterator first,
                                     std::vector<CentredFace>::iterator nth,
                                     std::vector<CentredFace>::iterator last) {
  if (axis == 0) std::nth_element(first, nth, last, CentreBefore<0>());
  if (axis == 1) std::nth_element(first, nth, last, CentreBefore<1>());
  if (axis == 2) std::nth_element(first, nth, last, CentreBefore<2>());
}

// The nodes of a hierarchy over `count` faces: one, and above 8 faces those of the halves. The
// ranges of one level differ in size by one at most, so a level is two sizes and their counts.
std::size_t hierarchyNodeCount(std::size_t count) {
  if (count == 0) return 0;
  std::size_t nodes = 0;
  std::size_t size = count;  // this level's ranges hold `size` or `size + 1` faces
  std::size_t small = 1;     // ranges of `size` faces
  std::size_t large = 0;     // ranges of `size + 1` faces
  while (small + large > 0) {
    nodes += small + large;
    // Split ranges only: a range of s faces splits into s / 2 and s - s / 2.
    std::size_t nextSmall = 0;
    std::size_t nextLarge = 0;
    const std::size_t half = size / 2;
    if (size > 8) {
      if (size % 2 == 0) {
        nextSmall += 2 * small;
      } else {
        nextSmall += small;
        nextLarge += small;
      }
    }
    if (size + 1 > 8) {
      if (size % 2 == 1) {  // two halves of half + 1 faces
        nextLarge += 2 * large;
      } else {
        nextSmall += large;
        nextLarge += large;
      }
    }
    size = half;
    small = nextSmall;
    large = nextLarge;
  }
  return nodes;
}

// Below this many faces the centred selection is the quicker: the places cost three sorts.
constexpr std::size_t kRankedBuildMinimum = 512;

// The faces of a shell with their places on each axis in the order of centre, then face, and per
// axis the centre of the face at each place.
struct FaceRanks {
  std::vector<RankedFace> ranked;
  std::vector<double> centreAtRank[3];
};

// A face's centre on one axis beside the face's slot in the shell's list, sorted by centre.
struct CentreSlot {
  double centre;
  std::uint32_t slot;
};

// The places of the faces, when the order of centre, then face, is total on them and the radix
// sort can give it: faces strictly ascending (the sort is stable, so equal centres keep the face
// order) and no NaN centre. Otherwise false. Each axis sorts by the coarse key of its centres
// over their span, counted while the keys are made; an axis whose span is not finite sorts by
// the full 64-bit key instead.
bool rankFaces(const std::vector<std::uint32_t>& faces, const std::vector<Box>& triangleBoxes,
               FaceRanks& ranks) {
  const std::size_t count = faces.size();
  if (count < kRankedBuildMinimum || count > 0xFFFFFFFFu) return false;
  double lowest[3] = {0.0, 0.0, 0.0};
  double highest[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && faces[i] <= faces[i - 1]) return false;
    const Box& box = triangleBoxes[faces[i]];
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      const double centre = centreOf(box, axis);
      if (std::isnan(centre)) return false;
      if (i == 0 || centre < lowest[axis]) lowest[axis] = centre;
      if (i == 0 || centre > highest[axis]) highest[axis] = centre;
    }
  }
  ranks.ranked.resize(count);
  RankedFace* const ranked = ranks.ranked.data();
  std::vector<CentreSlot> items;
  std::vector<CentreSlot> scratch;
  CoarseCounts coarseCounts;
  struct Keyed {
    std::uint64_t key;
    std::uint32_t slot;
  };
  std::vector<Keyed> keyed;
  std::vector<Keyed> keyedScratch;
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    ranks.centreAtRank[axis].resize(count);
    double* const centres = ranks.centreAtRank[axis].data();
    CoarseKey coarse;
    if (coarseKeyOver(lowest[axis], highest[axis], coarse)) {
      items.resize(count);
      coarseCounts.clear();
      for (std::size_t i = 0; i < count; ++i) {
        const double centre = centreOf(triangleBoxes[faces[i]], axis);
        items[i] = {centre, static_cast<std::uint32_t>(i)};
        coarseCounts.add(coarse(centre));
      }
      stableCoarseSort(items, scratch, coarseCounts, coarse,
                       [](const CentreSlot& item) { return item.centre; });
      for (std::size_t r = 0; r < count; ++r) {
        ranked[items[r].slot].rank[axis] = static_cast<std::uint32_t>(r);
        centres[r] = items[r].centre;
      }
      continue;
    }
    keyed.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      keyed[i] = {orderedDoubleKey(centreOf(triangleBoxes[faces[i]], axis)),
                  static_cast<std::uint32_t>(i)};
    }
    stableRadixSortBy(keyed, keyedScratch, [](const Keyed& k) { return k.key; });
    for (std::size_t r = 0; r < count; ++r) {
      ranked[keyed[r].slot].rank[axis] = static_cast<std::uint32_t>(r);
      centres[r] = centreOf(triangleBoxes[faces[keyed[r].slot]], axis);
    }
  }
  for (std::size_t i = 0; i < count; ++i) ranked[i].face = faces[i];
  return true;
}

// The hierarchy over ranked faces. Each split selects on the places, which leaves the faces where
// a selection on centre, then face, leaves them; the extremes of a range come from one pass over
// its places, their centres from the tables. The bounds wait until the shape is done: the leaves
// then read their boxes in range order with the boxes ahead asked for, and every inner node takes
// the union of its children, last node first.
struct RankedBuilder {
  const std::vector<Box>& triangleBoxes;
  RankedFace* faces;
  const double* centreAtRank[3];
  std::vector<ContainmentBvhNode>& nodes;

  std::uint32_t buildNode(std::uint64_t begin, std::uint64_t end) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    nodes[index].begin = begin;
    nodes[index].end = end;
    if (end - begin <= 8) return index;

    std::uint32_t lo0 = faces[begin].rank[0], lo1 = faces[begin].rank[1];
    std::uint32_t lo2 = faces[begin].rank[2];
    std::uint32_t hi0 = lo0, hi1 = lo1, hi2 = lo2;
    for (std::uint64_t p = begin + 1; p < end; ++p) {
      const RankedFace& item = faces[p];
      lo0 = std::min(lo0, item.rank[0]);
      hi0 = std::max(hi0, item.rank[0]);
      lo1 = std::min(lo1, item.rank[1]);
      hi1 = std::max(hi1, item.rank[1]);
      lo2 = std::min(lo2, item.rank[2]);
      hi2 = std::max(hi2, item.rank[2]);
    }
    // The lowest and highest place hold the lowest and highest centre: the extreme centres a
    // pass over the centres finds.
    const double spread[3] = {centreAtRank[0][hi0] - centreAtRank[0][lo0],
                              centreAtRank[1][hi1] - centreAtRank[1][lo1],
                              centreAtRank[2][hi2] - centreAtRank[2][lo2]};
    std::uint64_t splitAxis = 0;
    for (std::uint64_t axis = 1; axis < 3; ++axis) {
      if (spread[axis] > spread[splitAxis]) splitAxis = axis;
    }
    const std::uint64_t mid = begin + (end - begin) / 2;
    RankedFace* const first = faces + begin;
    RankedFace* const nth = faces + mid;
    RankedFace* const last = faces + end;
    if (splitAxis == 0) {
      std::nth_element(first, nth, last, RankBefore<0>());
    } else if (splitAxis == 1) {
      std::nth_element(first, nth, last, RankBefore<1>());
    } else {
      std::nth_element(first, nth, last, RankBefore<2>());
    }
    const std::uint32_t left = buildNode(begin, mid);
    nodes[index].left = left;
    const std::uint32_t right = buildNode(mid, end);
    nodes[index].right = right;
    return index;
  }

  // The same values buildNode of the centred faces gives: a leaf's bounds over its boxes in range
  // order, an inner node's the union of its children's (see there).
  void fillBounds() {
    constexpr std::uint64_t kAhead = 48;  // faces whose boxes are asked for before they are read
    const std::uint64_t count = nodes.empty() ? 0 : nodes[0].end;
    std::uint64_t asked = 0;
    for (ContainmentBvhNode& node : nodes) {
      if (node.left != kContainmentBvhNoChild) continue;
      const std::uint64_t until = std::min(count, node.end + kAhead);
      for (; asked < until; ++asked) prefetchBox(triangleBoxes[faces[asked].face]);
      Box bounds;
      for (std::uint64_t p = node.begin; p < node.end; ++p) {
        const Box& box = triangleBoxes[faces[p].face];
        for (std::uint64_t axis = 0; axis < 3; ++axis) {
          bounds.min[axis] = std::min(bounds.min[axis], box.min[axis]);
          bounds.max[axis] = std::max(bounds.max[axis], box.max[axis]);
        }
      }
      node.bounds = bounds;
    }
    for (std::size_t n = nodes.size(); n-- > 0;) {
      ContainmentBvhNode& node = nodes[n];
      if (node.left == kContainmentBvhNoChild) continue;
      const Box& l = nodes[node.left].bounds;
      const Box& r = nodes[node.right].bounds;
      for (std::uint64_t axis = 0; axis < 3; ++axis) {
        node.bounds.min[axis] = std::min(l.min[axis], r.min[axis]);
        node.bounds.max[axis] = std::max(l.max[axis], r.max[axis]);
      }
    }
  }

  static void prefetchBox(const Box& box) {
#if defined(__GNUC__)
    __builtin_prefetch(&box.min[0]);
    __builtin_prefetch(&box.max[2]);
#else
    (void)box;
#endif
  }
};

}  // namespace

std::size_t upperBoundFrom(const std::vector<double>& minima, std::size_t hint, double limit) {
  const std::size_t n = minima.size();
  if (hint > n) hint = n;
  // Everything before `lo` is <= limit and everything from `hi` on is above it; a NaN limit is
  // above nothing, as `limit < entry` never holds, which the plain search gives too.
  std::size_t lo = 0;
  std::size_t hi = n;
  if (hint == n || limit < minima[hint]) {
    hi = hint;
    std::size_t step = 1;
    while (step <= hi && limit < minima[hi - step]) {
      hi -= step;
      step *= 2;
    }
    lo = step <= hi ? hi - step + 1 : 0;
  } else {
    lo = hint + 1;
    std::size_t step = 1;
    while (step <= n - lo && !(limit < minima[lo + step - 1])) {
      lo += step;
      step *= 2;
    }
    hi = step <= n - lo ? lo + step - 1 : n;
  }
  const auto found = std::upper_bound(minima.begin() + static_cast<std::ptrdiff_t>(lo),
                                      minima.begin() + static_cast<std::ptrdiff_t>(hi), limit);
  return static_cast<std::size_t>(found - minima.begin());
}

Box triangleBox(const Point3& a, const Point3& b, const Point3& c) {
  const double coords[3][3] = {{a.x, b.x, c.x}, {a.y, b.y, c.y}, {a.z, b.z, c.z}};
  Box box;
  for (int axis = 0; axis < 3; ++axis) {
    box.min[axis] = std::min(coords[axis][0], std::min(coords[axis][1], coords[axis][2]));
    box.max[axis] = std::max(coords[axis][0], std::max(coords[axis][1], coords[axis][2]));
  }
  return box;
}

bool contactOnBoundingPlane(const Box& a, const Box& b, const Box& outerA, const Box& outerB) {
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = std::max(a.min[axis], b.min[axis]);
    const double hi = std::min(a.max[axis], b.max[axis]);
    if (lo != hi) continue;
    const bool boundsA = lo == outerA.min[axis] || lo == outerA.max[axis];
    const bool boundsB = lo == outerB.min[axis] || lo == outerB.max[axis];
    if (boundsA && boundsB) return true;
  }
  return false;
}

std::vector<std::uint32_t> sortTrianglesByBoxMin(const std::vector<std::uint32_t>& faces,
                                                 const std::vector<Box>& triangleBoxes,
                                                 std::uint64_t axis) {
  const std::vector<SweepEntry> entries = sweepEntries(faces, triangleBoxes, axis);
  std::vector<std::uint32_t> sorted(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) sorted[i] = entries[i].face;
  return sorted;
}

SweepAxisPlan SweepAxisPlan::buildSelf(const ShellComponent& component,
                                       const std::vector<Box>& triangleBoxes) {
  SweepAxisPlan plan;
  const std::vector<std::uint32_t>& faces = component.faces;
  const std::size_t n = faces.size();
  // The sweep on an axis visits, for the face at each position p, the later positions up to the
  // upper bound of its box end among the sorted minima. That bound is at least p + 1 (every
  // minimum up to p is at most the face's own minimum, hence its end) unless a coordinate is
  // NaN or a box ends before it starts, so the count is the sum over faces of the minima at
  // most their end, less n (n + 1) / 2; the sum does not depend on the face order and comes
  // from merging the sorted minima with the sorted ends. Only the chosen axis needs the faces
  // themselves in sweep order.
  bool wellFormed = true;  // no NaN, no box ending before it starts
  bool ascendingFaces = true;
  double lowest[3] = {0.0, 0.0, 0.0};   // the least box minimum per axis
  double highest[3] = {0.0, 0.0, 0.0};  // the greatest box maximum per axis
  for (std::size_t i = 0; i < n; ++i) {
    const Box& box = triangleBoxes[faces[i]];
    if (i > 0 && faces[i] <= faces[i - 1]) ascendingFaces = false;
    for (int axis = 0; axis < 3; ++axis) {
      if (!(box.min[axis] <= box.max[axis])) wellFormed = false;
      if (i == 0 || box.min[axis] < lowest[axis]) lowest[axis] = box.min[axis];
      if (i == 0 || box.max[axis] > highest[axis]) highest[axis] = box.max[axis];
    }
  }
  CoarseKey coarse[3];
  const bool coarseSpans = wellFormed && coarseKeyOver(lowest[0], highest[0], coarse[0]) &&
                           coarseKeyOver(lowest[1], highest[1], coarse[1]) &&
                           coarseKeyOver(lowest[2], highest[2], coarse[2]);
  if (coarseSpans && n >= kRadixSweepMinimum && n <= 0xFFFFFFFFu) {
    // The same counts from the minima and ends sorted as doubles by their coarse keys (`<` and
    // `<=` on non-NaN doubles order them as their radix keys do). A NaN after the minima stops
    // the merge, as no end is at least NaN, so the merge runs without a test for the array's end.
    std::vector<double> minima;
    std::vector<double> maxima;
    std::vector<double> scratch;
    // Room for the NaN in each, as the sorts trade the three buffers among them.
    minima.reserve(n + 1);
    maxima.reserve(n + 1);
    scratch.reserve(n + 1);
    minima.resize(n);
    maxima.resize(n);
    CoarseCounts minimumCounts;
    CoarseCounts maximumCounts;
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      minimumCounts.clear();
      maximumCounts.clear();
      const CoarseKey& key = coarse[axis];
      for (std::size_t i = 0; i < n; ++i) {
        const Box& box = triangleBoxes[faces[i]];
        minima[i] = box.min[axis];
        maxima[i] = box.max[axis];
        minimumCounts.add(key(box.min[axis]));
        maximumCounts.add(key(box.max[axis]));
      }
      const auto value = [](double v) { return v; };
      stableCoarseSort(minima, scratch, minimumCounts, key, value);
      stableCoarseSort(maxima, scratch, maximumCounts, key, value);
      minima.resize(n + 1);
      minima[n] = std::numeric_limits<double>::quiet_NaN();
      std::uint64_t sum = 0;
      std::size_t below = 0;  // minima at most the current end
      for (const double end : maxima) {
        while (minima[below] <= end) ++below;
        sum += below;
      }
      minima.resize(n);
      const std::uint64_t count = sum - static_cast<std::uint64_t>(n) * (n + 1) / 2;
      if (axis == 0 || count < plan.candidateCount) {
        plan.axis = axis;
        plan.candidateCount = count;
      }
    }
    if (!ascendingFaces) {
      plan.firstTriangles = sortTrianglesByBoxMin(faces, triangleBoxes, plan.axis);
      return plan;
    }
    // Faces ascending: the stable sort by minimum keeps equal minima in face order, the order
    // sortTrianglesByBoxMin gives.
    struct MinimumFace {
      double minimum;
      std::uint32_t face;
    };
    std::vector<MinimumFace> items(n);
    std::vector<MinimumFace> itemScratch;
    minimumCounts.clear();
    const CoarseKey& key = coarse[plan.axis];
    for (std::size_t i = 0; i < n; ++i) {
      const double minimum = triangleBoxes[faces[i]].min[plan.axis];
      items[i] = {minimum, faces[i]};
      minimumCounts.add(key(minimum));
    }
    stableCoarseSort(items, itemScratch, minimumCounts, key,
                     [](const MinimumFace& item) { return item.minimum; });
    plan.firstTriangles.resize(n);
    for (std::size_t p = 0; p < n; ++p) plan.firstTriangles[p] = items[p].face;
    return plan;
  }
  if (wellFormed && n >= kRadixSweepMinimum && n <= 0xFFFFFFFFu) {
    std::vector<std::uint64_t> minima(n);
    std::vector<std::uint64_t> maxima(n);
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      for (std::size_t i = 0; i < n; ++i) {
        const Box& box = triangleBoxes[faces[i]];
        minima[i] = orderedDoubleKey(box.min[axis]);
        maxima[i] = orderedDoubleKey(box.max[axis]);
      }
      sortKeys(minima);
      sortKeys(maxima);
      std::uint64_t sum = 0;
      std::size_t below = 0;  // minima at most the current end
      for (const std::uint64_t end : maxima) {
        while (below < n && minima[below] <= end) ++below;
        sum += below;
      }
      const std::uint64_t count = sum - static_cast<std::uint64_t>(n) * (n + 1) / 2;
      if (axis == 0 || count < plan.candidateCount) {
        plan.axis = axis;
        plan.candidateCount = count;
      }
    }
    plan.firstTriangles = sortTrianglesByBoxMin(faces, triangleBoxes, plan.axis);
    return plan;
  }
  std::vector<double> minima;
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    const std::vector<SweepEntry> entries = sweepEntries(component.faces, triangleBoxes, axis);
    minima.resize(entries.size());
    for (std::size_t p = 0; p < entries.size(); ++p) minima[p] = entries[p].min;
    std::uint64_t count = 0;
    // Each count is the whole array's upper bound held to p + 1 from below (the minima ascend),
    // searched from the last one: neighbours in sweep order end close together.
    // A NaN among the minima leaves the array unordered; there the galloping count stays as it was.
    const bool ordered =
        std::none_of(minima.begin(), minima.end(), [](double m) { return m != m; });
    std::size_t windowEnd = 0;
    for (std::size_t p = 0; p < entries.size(); ++p) {
      if (!ordered) {
        count += countUpTo(minima, p + 1, entries[p].max);
        continue;
      }
      windowEnd = upperBoundFrom(minima, windowEnd, entries[p].max);
      count += windowEnd > p + 1 ? windowEnd - (p + 1) : 0;
    }
    if (axis == 0 || count < plan.candidateCount) {
      plan.axis = axis;
      plan.firstTriangles.resize(entries.size());
      for (std::size_t p = 0; p < entries.size(); ++p) plan.firstTriangles[p] = entries[p].face;
      plan.candidateCount = count;
    }
  }
  return plan;
}

SweepAxisPlan SweepAxisPlan::buildCross(const ShellComponent& first, const ShellComponent& second,
                                        const std::vector<Box>& triangleBoxes) {
  SweepAxisPlan plan;
  std::vector<double> minima;
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    const std::vector<SweepEntry> sortedFirst = sweepEntries(first.faces, triangleBoxes, axis);
    const std::vector<SweepEntry> sortedSecond = sweepEntries(second.faces, triangleBoxes, axis);
    minima.resize(sortedSecond.size());
    for (std::size_t p = 0; p < sortedSecond.size(); ++p) minima[p] = sortedSecond[p].min;
    std::uint64_t count = 0;
    std::size_t k = 0;
    const bool ordered =
        std::none_of(minima.begin(), minima.end(), [](double m) { return m != m; });
    std::size_t windowEnd = 0;
    for (const SweepEntry& a : sortedFirst) {
      while (k < sortedSecond.size() && sortedSecond[k].max < a.min) ++k;
      if (!ordered) {
        count += countUpTo(minima, k, a.max);
        continue;
      }
      windowEnd = upperBoundFrom(minima, windowEnd, a.max);
      count += windowEnd > k ? windowEnd - k : 0;
    }
    if (axis == 0 || count < plan.candidateCount) {
      plan.axis = axis;
      plan.firstTriangles.resize(sortedFirst.size());
      for (std::size_t p = 0; p < sortedFirst.size(); ++p) {
        plan.firstTriangles[p] = sortedFirst[p].face;
      }
      plan.secondTriangles.resize(sortedSecond.size());
      for (std::size_t p = 0; p < sortedSecond.size(); ++p) {
        plan.secondTriangles[p] = sortedSecond[p].face;
      }
      plan.candidateCount = count;
    }
  }
  return plan;
}

ContainmentBvh ContainmentBvh::build(const ShellComponent& component,
                                     const std::vector<Box>& triangleBoxes) {
  ContainmentBvh bvh(triangleBoxes);
  const std::size_t count = component.faces.size();
  // Ranked first, so the sorts' working space is gone before the tree takes its own.
  FaceRanks ranks;
  const bool useRanks = rankFaces(component.faces, triangleBoxes, ranks);
  std::vector<CentredFace> centred;
  if (!useRanks) {
    centred.assign(count, CentredFace{});
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t face = component.faces[i];
      const Box& box = triangleBoxes[face];
      centred[i] = {{centreOf(box, 0), centreOf(box, 1), centreOf(box, 2)}, face};
    }
  }
  bvh.nodes.reserve(hierarchyNodeCount(count));
  bvh.order.resize(count);
  if (count == 0) return bvh;
  if (useRanks) {
    RankedBuilder builder{
        triangleBoxes,
        ranks.ranked.data(),
        {ranks.centreAtRank[0].data(), ranks.centreAtRank[1].data(), ranks.centreAtRank[2].data()},
        bvh.nodes};
    (void)builder.buildNode(0, count);
    builder.fillBounds();
    for (std::size_t i = 0; i < count; ++i) bvh.order[i] = ranks.ranked[i].face;
  } else {
    BvhBuilder<CentredFace> builder{triangleBoxes, centred, bvh.nodes};
    (void)builder.buildNode(0, count);
    for (std::size_t i = 0; i < count; ++i) bvh.order[i] = centred[i].face;
  }
  return bvh;
}

}  // namespace veltis
