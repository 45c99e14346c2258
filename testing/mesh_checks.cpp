/*
 * Turns each face into three directed edges, sorts them so that all uses of one undirected edge
 * become neighbours, and judges each run of equal edges.
 */
#include "testing/mesh_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltis::testing {

void expectClosedManifold(const Mesh& mesh) {
  EXPECT_FALSE(mesh.faces.empty()) << "a closed surface has faces";
  struct HalfEdge {
    std::uint64_t from;
    std::uint64_t to;
    std::size_t face;
  };
  std::vector<HalfEdge> halfEdges;
  halfEdges.reserve(mesh.faces.size() * 3);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    for (int c = 0; c < 3; ++c) {
      // A bad index is reported and the walk goes on, because the steps below only compare indices
      // and never look up a point.
      EXPECT_LT(face[c], mesh.points.size()) << "face " << f << " corner " << c;
    }
    EXPECT_TRUE(face.a != face.b && face.b != face.c && face.a != face.c)
        << "face " << f << " repeats an index";
    for (int c = 0; c < 3; ++c) halfEdges.push_back(HalfEdge{face[c], face[(c + 1) % 3], f});
  }
  auto low = [](const HalfEdge& h) { return std::min(h.from, h.to); };
  auto high = [](const HalfEdge& h) { return std::max(h.from, h.to); };
  std::sort(halfEdges.begin(), halfEdges.end(), [&](const HalfEdge& l, const HalfEdge& r) {
    if (low(l) != low(r)) return low(l) < low(r);
    if (high(l) != high(r)) return high(l) < high(r);
    // Ordering by face inside a run makes the reported first face the lowest one, whatever the
    // sort does with equal edges.
    return l.face < r.face;
  });
  for (std::size_t i = 0; i < halfEdges.size();) {
    std::size_t j = i + 1;
    while (j < halfEdges.size() && low(halfEdges[j]) == low(halfEdges[i]) &&
           high(halfEdges[j]) == high(halfEdges[i])) {
      ++j;
    }
    const HalfEdge& h = halfEdges[i];
    if (j - i != 2) {
      ADD_FAILURE() << "edge " << low(h) << "-" << high(h) << " has " << (j - i)
                    << " faces (first: face " << h.face << ")";
    } else if (halfEdges[i + 1].from != h.to) {
      // The second use has to start where the first one ends: 3-7 with 7-3 passes, 3-7 twice lands
      // here.
      ADD_FAILURE() << "edge " << low(h) << "-" << high(h) << " runs the same way in faces "
                    << h.face << " and " << halfEdges[i + 1].face;
    }
    i = j;
  }
}

}  // namespace veltis::testing
