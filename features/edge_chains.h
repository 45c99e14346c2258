#pragma once
// Chains of edge rows that meet at a vertex, numbered by their smallest row: the grouping the
// inner-corner and the sharp-edge searches share. Which rows of one vertex are linked is theirs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/types/disjoint_sets.h"

namespace veltis {

// Fills chainOfRow with the chain of each of `rows` (anything with lowVertex and highVertex
// below 2^32, fewer than 2^32 rows) and returns the number of chains. Per vertex, in vertex
// order, `linkRun(parent, rowOf, count)` unites rows of the count rows that use the vertex,
// rowOf(k) giving the k-th of them in row order, through uniteSets on `parent`. Chains are
// numbered by their smallest row, so a row starts a new chain exactly when its number equals the
// count of chains met so far.
template <class Row, class LinkRun>
std::size_t groupEdgeChains(const std::vector<Row>& rows, LinkRun&& linkRun,
                            std::vector<std::uint64_t>& chainOfRow) {
  std::vector<std::uint64_t> parent(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) parent[i] = i;
  // (vertex << 32 | row) sorted: each vertex's run lists its rows in row order.
  std::vector<std::uint64_t> vertexRows;
  vertexRows.reserve(rows.size() * 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    vertexRows.push_back((static_cast<std::uint64_t>(rows[i].lowVertex) << 32) | i);
    vertexRows.push_back((static_cast<std::uint64_t>(rows[i].highVertex) << 32) | i);
  }
  std::sort(vertexRows.begin(), vertexRows.end());
  for (std::size_t first = 0; first < vertexRows.size();) {
    const std::uint64_t vertex = vertexRows[first] >> 32;
    std::size_t last = first + 1;
    while (last < vertexRows.size() && (vertexRows[last] >> 32) == vertex) ++last;
    const auto rowOf = [&vertexRows, first](std::size_t k) -> std::uint64_t {
      return vertexRows[first + k] & 0xFFFFFFFFull;
    };
    linkRun(parent, rowOf, last - first);
    first = last;
  }

  constexpr std::uint64_t kUnset = ~std::uint64_t{0};
  std::vector<std::uint64_t> chainOfRoot(rows.size(), kUnset);
  chainOfRow.assign(rows.size(), 0);
  std::size_t chainCount = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t root = findSetRoot(parent, i);
    if (chainOfRoot[root] == kUnset) chainOfRoot[root] = chainCount++;
    chainOfRow[i] = chainOfRoot[root];
  }
  return chainCount;
}

}  // namespace veltis
