#include "topology/containment_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

struct BvhBuilder {
  const std::vector<Box>& triangleBoxes;
  std::vector<CentredFace>& faces;
  std::vector<ContainmentBvhNode>& nodes;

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

    double centreMin[3] = {0.0, 0.0, 0.0};
    double centreMax[3] = {0.0, 0.0, 0.0};
    for (std::uint64_t p = begin; p < end; ++p) {
      const CentredFace& item = faces[static_cast<std::size_t>(p)];
      for (std::uint64_t axis = 0; axis < 3; ++axis) {
        const double centre = item.centre[axis];
        if (p == begin || centre < centreMin[axis]) centreMin[axis] = centre;
        if (p == begin || centre > centreMax[axis]) centreMax[axis] = centre;
      }
    }
    std::uint64_t splitAxis = 0;
    for (std::uint64_t axis = 1; axis < 3; ++axis) {
      if (centreMax[axis] - centreMin[axis] > centreMax[splitAxis] - centreMin[splitAxis]) {
        splitAxis = axis;
      }
    }
    const std::uint64_t mid = begin + (end - begin) / 2;
    const auto first = faces.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto nth = faces.begin() + static_cast<std::ptrdiff_t>(mid);
    const auto last = faces.begin() + static_cast<std::ptrdiff_t>(end);
    if (splitAxis == 0) std::nth_element(first, nth, last, CentreBefore<0>());
    if (splitAxis == 1) std::nth_element(first, nth, last, CentreBefore<1>());
    if (splitAxis == 2) std::nth_element(first, nth, last, CentreBefore<2>());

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
  std::vector<CentredFace> faces(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t face = component.faces[i];
    const Box& box = triangleBoxes[face];
    faces[i] = {{centreOf(box, 0), centreOf(box, 1), centreOf(box, 2)}, face};
  }
  // A first reservation only: median splits of ranges that are not powers of two need more.
  bvh.nodes.reserve(2 * ((count + 7) / 8));
  if (count > 0) {
    BvhBuilder builder{triangleBoxes, faces, bvh.nodes};
    (void)builder.buildNode(0, count);
  }
  bvh.order.resize(count);
  for (std::size_t i = 0; i < count; ++i) bvh.order[i] = faces[i].face;
  return bvh;
}

}  // namespace veltis
