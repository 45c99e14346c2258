/*
 * Checks the ASCII STL reader at its exact triangle limit: a helper writes that many facets, and
 * the test reads them alone and with one facet added before or after.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mesh/stl_reader.h"

namespace veltis {
namespace {

// `count` distinct triangles of a 1000-wide strip grid, compact ASCII.
std::string gridFacets(std::size_t count) {
  std::string text;
  text.reserve(count * 96);
  char line[160];
  for (std::size_t i = 0; i < count; ++i) {
    // For i = 1234 the corners are (234, 1), (235, 1) and (234, 2), far enough apart that the 1e-5
    // weld collapses none.
    const std::size_t x = i % 1000;
    const std::size_t y = i / 1000;
    std::snprintf(line, sizeof line,
                  "facet normal 0 0 1\nouter loop\nvertex %zu %zu 0\nvertex %zu %zu 0\n"
                  "vertex %zu %zu 0\nendloop\nendfacet\n",
                  x, y, x + 1, y, x, y + 1);
    text += line;
  }
  return text;
}

TEST(StlReaderSlowTest, AsciiLimitCountsKeptFaces) {
  const std::string facets = gridFacets(kStlTriangleLimit);
  const std::string collapsing =
      "facet normal 0 0 1\nouter loop\nvertex 5 5 5\nvertex 5 5 5\nvertex 5 5 5\n"
      "endloop\nendfacet\n";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The limit applies to faces kept so far: a collapsing facet after a full list is refused before
  // the weld can drop it, while the same facet in front is dropped and takes no place.
  const Case cases[] = {
      {"exactly at the limit", "solid\n" + facets + "endsolid\n", ""},
      {"one facet more", "solid\n" + facets + gridFacets(1) + "endsolid\n",
       "ASCII STL triangle limit exceeded"},
      {"one more that the weld would drop", "solid\n" + facets + collapsing + "endsolid\n",
       "ASCII STL triangle limit exceeded"},
      {"dropped facets do not count", "solid\n" + collapsing + facets + "endsolid\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    const StageOutcome r =
        readStlBytes(c.text.data(), c.text.size(), 1e-5, mesh.points, mesh.faces);
    EXPECT_EQ(r.message, c.message);
    // A refused read must leave no faces behind, even though the text held a full limit of valid
    // ones.
    EXPECT_EQ(mesh.faces.size(), r.ok ? kStlTriangleLimit : 0u);
  }
}

}  // namespace
}  // namespace veltis
