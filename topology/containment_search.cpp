#include "topology/containment_search.h"

#include <algorithm>
#include <cstddef>

namespace veltis {
namespace {

// The box minima of `sorted` on `axis`, so the binary searches run on one flat array.
std::vector<double> minimaAlong(const std::vector<std::uint32_t>& sorted,
                                const std::vector<Box>& triangleBoxes, std::uint64_t axis) {
  std::vector<double> minima(sorted.size());
  for (std::size_t p = 0; p < sorted.size(); ++p) minima[p] = triangleBoxes[sorted[p]].min[axis];
  return minima;
}

// Entries of `minima` from position `from` on that are <= `limit` (the array is ascending).
std::uint64_t countUpTo(const std::vector<double>& minima, std::size_t from, double limit) {
  const auto first = minima.begin() + static_cast<std::ptrdiff_t>(from);
  return static_cast<std::uint64_t>(std::upper_bound(first, minima.end(), limit) - first);
}

// A function object rather than a function pointer, so the sorts inline the comparison.
struct KeyBefore {
  bool operator()(const SortKey& x, const SortKey& y) const {
    if (x.key != y.key) return x.key < y.key;
    return x.face < y.face;
  }
};

double centreOf(const Box& box, std::uint64_t axis) {
  return (box.min[axis] + box.max[axis]) * 0.5;
}

}  // namespace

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
  // Keys sorted beside their faces, so the comparisons read neighbouring memory instead of a
  // box table in face order. Ties go to the lower face: the order is total, hence unique.
  std::vector<SortKey> keyed(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    keyed[i] = {triangleBoxes[faces[i]].min[axis], faces[i]};
  }
  std::sort(keyed.begin(), keyed.end(), KeyBefore());
  std::vector<std::uint32_t> sorted(faces.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) sorted[i] = keyed[i].face;
  return sorted;
}

SweepAxisPlan SweepAxisPlan::buildSelf(const ShellComponent& component,
                                       const std::vector<Box>& triangleBoxes) {
  SweepAxisPlan plan;
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    std::vector<std::uint32_t> sorted = sortTrianglesByBoxMin(component.faces, triangleBoxes, axis);
    const std::vector<double> minima = minimaAlong(sorted, triangleBoxes, axis);
    std::uint64_t count = 0;
    for (std::size_t p = 0; p < sorted.size(); ++p) {
      count += countUpTo(minima, p + 1, triangleBoxes[sorted[p]].max[axis]);
    }
    if (axis == 0 || count < plan.candidateCount) {
      plan.axis = axis;
      plan.firstTriangles = std::move(sorted);
      plan.candidateCount = count;
    }
  }
  return plan;
}

SweepAxisPlan SweepAxisPlan::buildCross(const ShellComponent& first, const ShellComponent& second,
                                        const std::vector<Box>& triangleBoxes) {
  SweepAxisPlan plan;
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    std::vector<std::uint32_t> sortedFirst =
        sortTrianglesByBoxMin(first.faces, triangleBoxes, axis);
    std::vector<std::uint32_t> sortedSecond =
        sortTrianglesByBoxMin(second.faces, triangleBoxes, axis);
    const std::vector<double> minima = minimaAlong(sortedSecond, triangleBoxes, axis);
    std::uint64_t count = 0;
    std::size_t k = 0;
    for (const std::uint32_t a : sortedFirst) {
      const Box& boxA = triangleBoxes[a];
      while (k < sortedSecond.size() && triangleBoxes[sortedSecond[k]].max[axis] < boxA.min[axis]) {
        ++k;
      }
      count += countUpTo(minima, k, boxA.max[axis]);
    }
    if (axis == 0 || count < plan.candidateCount) {
      plan.axis = axis;
      plan.firstTriangles = std::move(sortedFirst);
      plan.secondTriangles = std::move(sortedSecond);
      plan.candidateCount = count;
    }
  }
  return plan;
}

ContainmentBvh ContainmentBvh::build(const ShellComponent& component,
                                     const std::vector<Box>& triangleBoxes) {
  ContainmentBvh bvh(triangleBoxes);
  bvh.order = component.faces;
  const std::uint64_t count = bvh.order.size();
  // A first reservation only: median splits of ranges that are not powers of two need more.
  bvh.nodes.reserve(static_cast<std::size_t>(2 * ((count + 7) / 8)));
  if (count > 0) (void)bvh.buildNode(0, count);
  return bvh;
}

std::uint32_t ContainmentBvh::buildNode(std::uint64_t begin, std::uint64_t end) {
  ContainmentBvhNode node;
  node.begin = begin;
  node.end = end;
  double centreMin[3] = {0.0, 0.0, 0.0};
  double centreMax[3] = {0.0, 0.0, 0.0};
  for (std::uint64_t p = begin; p < end; ++p) {
    const Box& box = triangleBoxes[order[static_cast<std::size_t>(p)]];
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
      node.bounds.min[axis] = std::min(node.bounds.min[axis], box.min[axis]);
      node.bounds.max[axis] = std::max(node.bounds.max[axis], box.max[axis]);
      const double centre = centreOf(box, axis);
      if (p == begin || centre < centreMin[axis]) centreMin[axis] = centre;
      if (p == begin || centre > centreMax[axis]) centreMax[axis] = centre;
    }
  }
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(node);
  if (end - begin <= 8) return index;

  std::uint64_t splitAxis = 0;
  for (std::uint64_t axis = 1; axis < 3; ++axis) {
    if (centreMax[axis] - centreMin[axis] > centreMax[splitAxis] - centreMin[splitAxis]) {
      splitAxis = axis;
    }
  }
  const std::uint64_t mid = begin + (end - begin) / 2;
  // The selection runs on centres stored beside their faces. It makes the same comparisons with
  // the same outcomes as on the faces alone, so it leaves the faces in the same order.
  keys.resize(static_cast<std::size_t>(end - begin));
  for (std::uint64_t p = begin; p < end; ++p) {
    const std::uint32_t face = order[static_cast<std::size_t>(p)];
    keys[static_cast<std::size_t>(p - begin)] = {centreOf(triangleBoxes[face], splitAxis), face};
  }
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(mid - begin),
                   keys.end(), KeyBefore());
  for (std::uint64_t p = begin; p < end; ++p) {
    order[static_cast<std::size_t>(p)] = keys[static_cast<std::size_t>(p - begin)].face;
  }
  // Children are appended after the parent, so the parent is addressed by index: the sequence
  // may grow past its reservation and move.
  const std::uint32_t left = buildNode(begin, mid);
  nodes[index].left = left;
  const std::uint32_t right = buildNode(mid, end);
  nodes[index].right = right;
  return index;
}

}  // namespace veltis
