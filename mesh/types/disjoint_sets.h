#pragma once
// Disjoint sets over dense indices 0..n-1 in a parent sequence, found with path halving. Callers
// number their groups by the roots, so which root stays a root on a union is the caller's choice.

#include <cstdint>
#include <vector>

namespace veltis {

// Which of the two roots stays a root when two sets are united.
enum class SetUnion : std::uint8_t {
  firstRootStays,   // the root of a becomes the parent of the root of b
  secondRootStays,  // the root of b becomes the parent of the root of a
  smallerRootStays  // the smaller root index: the forest then does not depend on the join order
};

namespace detail {
template <class T>
struct SameIndex {
  using type = T;
};
}  // namespace detail

// The root of x; every element visited on the way gets its grandparent as its parent. Path
// halving moves no root, so the roots do not depend on the order of the finds.
template <class Index>
Index findSetRoot(std::vector<Index>& parent, typename detail::SameIndex<Index>::type x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Unites the sets of a and b by `rule`; false when they were one set already.
template <class Index>
bool uniteSets(std::vector<Index>& parent, typename detail::SameIndex<Index>::type a,
               typename detail::SameIndex<Index>::type b,
               SetUnion rule = SetUnion::firstRootStays) {
  const Index rootA = findSetRoot(parent, a);
  const Index rootB = findSetRoot(parent, b);
  if (rootA == rootB) return false;
  const bool aStays =
      rule == SetUnion::firstRootStays || (rule == SetUnion::smallerRootStays && rootA < rootB);
  if (aStays) {
    parent[rootB] = rootA;
  } else {
    parent[rootA] = rootB;
  }
  return true;
}

}  // namespace veltis
