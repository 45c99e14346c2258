/*
 * Checks the layer from record to solid on small meshes whose correct result can be worked out by
 * hand. Builder functions make a mesh, toRecord turns it into a record, Merge pairs up the points
 * along open edges, and a Manifold built from that record is judged by its status, output mesh and
 * parts. A large table runs this path for each builder, and the later tests look closer at
 * merging, record checks, output order, splitting into parts and zero-area clean-up. Random inputs
 * come from generators with fixed seeds, so a failing trial can be repeated.
 */
#include "resolver/manifold/manifold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "resolver/manifold/test/manifold_test_meshes.h"

namespace veltis {
namespace {

using manifold_test::addCube;
using manifold_test::cube;
using manifold_test::cubeFaces;
using manifold_test::expectValidSolid;
using manifold_test::signedVolume;
using manifold_test::statusOf;
using manifold_test::TestMesh;
using manifold_test::toRecord;
using manifold_test::torus;
using manifold_test::unweld;

// The 10 mm cube with point 0 of face 0 replaced by a twin at the given offset.
TestMesh crackedCube(double dx, double dy, double dz, double origin = 0.0) {
  TestMesh m;
  addCube(m, origin, origin, origin, 10.0);
  const std::uint64_t twin = m.addPoint(origin + dx, origin + dy, origin + dz);
  // Just one corner of one face moves to the twin. The other faces at point 0 keep it, so the two
  // edges of face 0 that meet there are left open until points 0 and 8 are joined.
  m.faces[0] = twin;
  return m;
}

// The cube's first twin at 0.9 tol on face 0, a second at 1.8 tol on face 4.
TestMesh crackChain() {
  const double tol = 1e-11;
  TestMesh m = cube();
  // Points 0 and 9 are 1.8 tol apart and would not be joined on their own. Point 8 lies 0.9 tol
  // from each, so the class of three exists only if joins carry over from pair to pair.
  m.faces[0] = m.addPoint(0.9 * tol, 0.0, 0.0);
  m.faces[3 * 4] = m.addPoint(1.8 * tol, 0.0, 0.0);
  return m;
}

// A 10.24 mm cube whose bottom is four faces around its centre, the centre given as three
// twins (points 8, 9, 10) at x offsets +0.4, -0.4 and -0.3 tol.
TestMesh mergeRootOrder() {
  const double size = 10.24;
  const double tol = 1e-12 * size;
  TestMesh m;
  addCube(m, 0.0, 0.0, 0.0, size);
  m.faces.erase(m.faces.begin(), m.faces.begin() + 6);  // the two bottom faces
  const double c = size / 2.0;
  // The offsets span 0.8 tol, so all three twins fall into one class. Point 8 has the smallest
  // index but the largest x, which tells a root chosen by index from one chosen by position.
  const std::uint64_t t0 = m.addPoint(c + 0.4 * tol, c, 0.0);
  const std::uint64_t t1 = m.addPoint(c - 0.4 * tol, c, 0.0);
  const std::uint64_t t2 = m.addPoint(c - 0.3 * tol, c, 0.0);
  m.addFace(0, 2, t0);
  m.addFace(2, 3, t1);
  m.addFace(3, 1, t2);
  m.addFace(1, 0, t0);
  return m;
}

// The eight points all stay in use by the ten remaining faces, and the four edges around the
// missing top are each held in one direction only.
TestMesh openBox() {
  TestMesh m = cube();
  m.faces.erase(m.faces.begin() + 6, m.faces.begin() + 12);  // the two z = 10 faces
  return m;
}

// The cube and a second cube of the same size at `offset`; the second's corners that coincide
// with the first's are shared when `share` is set.
TestMesh twoCubes(double ox, double oy, double oz, bool share) {
  TestMesh m = cube();
  std::uint64_t local[8];
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: bit 0 moves in x, bit 1 in y, bit 2 in z. Corner 5 is
    // therefore at (10, 0, 10) from the offset.
    const double p[3] = {ox + 10.0 * (i & 1), oy + 10.0 * ((i >> 1) & 1),
                         oz + 10.0 * ((i >> 2) & 1)};
    // The largest index marks a corner with no partner yet. It stays that way whenever `share` is
    // off, so the second cube then gets eight points of its own even where the cubes touch.
    local[i] = std::numeric_limits<std::uint64_t>::max();
    if (share) {
      for (std::uint64_t v = 0; v < 8; ++v) {
        // Exact comparison is enough because the offsets in use are whole numbers. An offset of
        // (10, 10, 0) finds two shared corners, giving 16 - 2 = 14 points, and (10, 10, 10) finds
        // one, giving 15.
        if (m.points[3 * v] == p[0] && m.points[3 * v + 1] == p[1] && m.points[3 * v + 2] == p[2]) {
          local[i] = v;
        }
      }
    }
    if (local[i] == std::numeric_limits<std::uint64_t>::max())
      local[i] = m.addPoint(p[0], p[1], p[2]);
  }
  for (const auto& f : cubeFaces()) m.addFace(local[f[0]], local[f[1]], local[f[2]]);
  return m;
}

// Two cubes on the edge x = y = 10, the first cube's face holding 3->7 moved to the end: the
// face-order pairing at that edge then joins the two cubes' sheets.
TestMesh twoCubesEdgeCrossed() {
  TestMesh m = twoCubes(10.0, 10.0, 0.0, true);
  // The corners are copied out first, since the erase shifts everything behind them and the insert
  // must not read from the vector it is growing.
  const std::uint64_t moved[3] = {m.faces[33], m.faces[34], m.faces[35]};  // face 11: 3, 7, 5
  m.faces.erase(m.faces.begin() + 33, m.faces.begin() + 36);
  m.faces.insert(m.faces.end(), moved, moved + 3);
  return m;
}

// Four welded cubes in a 2 x 2 block: points i + 3j + 9k on a 10 mm grid.
TestMesh block2x2() {
  TestMesh m;
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) m.addPoint(10.0 * i, 10.0 * j, 10.0 * k);
    }
  }
  const int cells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : cells) {
    std::uint64_t local[8];
    for (int v = 0; v < 8; ++v) {
      // Corner v of a cell becomes a grid index: for cell (1, 0) and v = 6 it is (1 + 0) + 3 * (0
      // + 1) + 9 * 1 = 13. Neighbouring cells reach the same index for a common corner, so their
      // walls use the same points.
      local[v] = static_cast<std::uint64_t>((c[0] + (v & 1)) + 3 * (c[1] + ((v >> 1) & 1)) +
                                            9 * ((v >> 2) & 1));
    }
    // Each of the four inner walls is written twice with opposite winding, 4 * 2 * 2 = 16 faces in
    // total. They cancel in the solid, which leaves 48 - 16 = 32 faces.
    for (const auto& f : cubeFaces()) m.addFace(local[f[0]], local[f[1]], local[f[2]]);
  }
  return m;
}

// Edge 1-3 split at its midpoint 8 on the bottom's side, closed by the zero-area face (3,1,8).
TestMesh degenerateCollinear() {
  TestMesh m = cube();
  const std::uint64_t mid = m.addPoint(10.0, 5.0, 0.0);
  m.faces[3] = 1;  // face 1 (1,2,3) becomes (1,2,8) and (8,2,3)
  m.faces[4] = 2;
  m.faces[5] = mid;
  m.addFace(mid, 2, 3);
  // The neighbour across the edge still holds 1->3 whole, while the split side holds 8->1 and
  // 3->8. This face supplies 3->1, 1->8 and 8->3, so each edge is held once in both directions and
  // Merge finds nothing open.
  m.addFace(3, 1, mid);
  return m;
}

// A twin 8 of point 1 splits edge 1-2 of the bottom: two zero-area faces, (0,8,1) and (1,8,3).
TestMesh degenerateZeroEdge() {
  TestMesh m = cube();
  // The twin has the very coordinates of point 1, yet no edge is open, so Merge leaves it alone.
  // Construction has to collapse it, which takes away one point and two faces: 9 and 14 become 8
  // and 12.
  const std::uint64_t twin = m.addPoint(10.0, 0.0, 0.0);
  TestMesh out;
  out.points = m.points;
  out.addFace(0, 2, twin);
  out.addFace(0, twin, 1);
  out.addFace(1, twin, 3);
  out.addFace(twin, 2, 3);
  out.faces.insert(out.faces.end(), m.faces.begin() + 6, m.faces.end());
  return out;
}

// Puts a point in the middle of the bottom and fans four faces around it. They lie in one plane
// but have area, so the solid must keep all 9 points and 14 faces rather than simplify them.
TestMesh faceCentrePoint() {
  TestMesh m = cube();
  m.faces.erase(m.faces.begin(), m.faces.begin() + 6);
  const std::uint64_t c = m.addPoint(5.0, 5.0, 0.0);
  m.addFace(0, 2, c);
  m.addFace(2, 3, c);
  m.addFace(3, 1, c);
  m.addFace(1, 0, c);
  return m;
}

// Adds two faces inside the cube on the same three points with opposite winding. They close each
// other's edges, so Merge returns false, and construction drops the pair together with points 8 to
// 10.
TestMesh cubePlusOpposedPair() {
  TestMesh m = cube();
  const std::uint64_t a = m.addPoint(2.0, 3.0, 4.0);
  const std::uint64_t b = m.addPoint(5.0, 3.0, 4.0);
  const std::uint64_t c = m.addPoint(2.0, 6.0, 4.0);
  m.addFace(a, b, c);
  m.addFace(a, c, b);
  return m;
}

// Writes face 0 twice. Its three edges are then held twice in one direction and once in the other,
// which no pairing can balance, so the solid fails with status 2.
TestMesh cubeRepeatedFace() {
  TestMesh m = cube();
  m.addFace(m.faces[0], m.faces[1], m.faces[2]);
  return m;
}

// Adds a face that names point 0 twice. Merge returns true without finding a pair, and
// construction drops the face, so the plain cube comes back.
TestMesh cubePlusRepeatedIndexFace() {
  TestMesh m = cube();
  m.addFace(0, 0, 1);
  return m;
}

// Every face names one of its points twice, so none is left once such faces are dropped. The table
// expects status 1 here, unlike the empty but valid result of onlyOpposedPairs.
TestMesh allFacesRepeatAnIndex() {
  TestMesh m;
  m.addPoint(0, 0, 0);
  m.addPoint(1, 0, 0);
  m.addPoint(0, 1, 0);
  m.addPoint(0, 0, 1);
  m.addFace(0, 0, 1);
  m.addFace(1, 1, 2);
  m.addFace(2, 2, 3);
  m.addFace(3, 3, 0);
  return m;
}

// Reuses the four points of allFacesRepeatAnIndex with two pairs of opposed faces. All of them
// cancel, and the outcome is an empty solid with status 0 and no parts.
TestMesh onlyOpposedPairs() {
  TestMesh m = allFacesRepeatAnIndex();
  m.faces = {0, 1, 2, 0, 2, 1, 0, 1, 3, 0, 3, 1};
  return m;
}

// Every coordinate moved by a fixed pseudo-random amount of at most 1e-7.
TestMesh unweldedNoise() {
  TestMesh m = unweld(cube());
  std::uint64_t state = 12345;
  for (double& x : m.points) {
    // The product wraps modulo 2^64, which is well defined for unsigned integers. With a fixed
    // start value the noise is the same in every run.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so the
    // quotient stays below 1.
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    x += (2.0 * unit - 1.0) * 1e-7;
  }
  return m;
}

// No face uses the added point, but it counts for the box: 1e-12 * 1e13 is about 10, as wide as
// the cube. All 36 soup points fall into one class, giving 35 pairs, and every face then repeats
// an index.
TestMesh unweldedFarUnusedPoint() {
  TestMesh m = unweld(cube());
  m.addPoint(1e13, 0.0, 0.0);
  return m;
}

// Swapping two corners turns every face over. The edges still match in pairs, so the solid is
// accepted and its volume comes out as -1000.
TestMesh insideOut() {
  TestMesh m = cube();
  for (std::size_t f = 0; f < m.faceCount(); ++f) std::swap(m.faces[3 * f + 1], m.faces[3 * f + 2]);
  return m;
}

// Writes the faces in reverse order, each rotated by one corner. A rotation keeps the winding, so
// this is the same solid in another face order.
TestMesh permuted() {
  TestMesh m = cube();
  TestMesh out;
  out.points = m.points;
  for (std::size_t f = m.faceCount(); f-- > 0;) {
    out.addFace(m.faces[3 * f + 1], m.faces[3 * f + 2], m.faces[3 * f]);
  }
  return out;
}

// The smallest closed mesh: four points and four outward faces, with volume 1/6.
TestMesh tetrahedron() {
  TestMesh m;
  m.addPoint(0, 0, 0);
  m.addPoint(1, 0, 0);
  m.addPoint(0, 1, 0);
  m.addPoint(0, 0, 1);
  m.faces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return m;
}

// Has three open edges and nothing to join them to, so Merge returns true with no pairs and
// construction gives status 2.
TestMesh singleTriangle() {
  TestMesh m;
  m.addPoint(0, 0, 0);
  m.addPoint(1, 0, 0);
  m.addPoint(0, 1, 0);
  m.addFace(0, 1, 2);
  return m;
}

// Counts faces whose cross product is exactly zero in all three components; a face that is flat
// only up to rounding is not counted. The record must have three properties per point, because the
// stride is fixed at 3.
std::size_t zeroAreaFaces(const MeshGL64& r) {
  std::size_t count = 0;
  for (std::size_t f = 0; f < r.triVerts.size(); f += 3) {
    const double* a = &r.vertProperties[3 * r.triVerts[f]];
    const double* b = &r.vertProperties[3 * r.triVerts[f + 1]];
    const double* c = &r.vertProperties[3 * r.triVerts[f + 2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) ++count;
  }
  return count;
}

// One row of the table: a builder, the size of its mesh, what Merge must report and what the solid
// must look like. The volume is signed, and it is read, like the part count, only for rows with
// status 0.
struct TableCase {
  const char* name;
  std::function<TestMesh()> build;
  std::size_t inPoints;
  std::size_t inFaces;
  // This is the value Merge returns. It is true when open edges were found, even if none could be
  // closed, as in the open box with its 0 pairs.
  bool merged;
  std::size_t pairs;
  int status;
  std::size_t outPoints;
  std::size_t outFaces;
  std::size_t parts;
  double volume;
  bool layerOnly;  // the installed library gives another (measured) result
};

// Runs each row through build, merge, construction and output, checking after every stage. In the
// soup of the cube, 12 faces give 36 points in 8 classes, so 28 pairs are due. The crack rows sit
// on both sides of the tolerance of 1e-11: a gap of 1.1e-11 in x stays open, while 0.9e-11 on all
// three axes is joined although the straight distance is about 1.56e-11, because the limit applies
// per axis.
TEST(ManifoldTable, ReproducesEveryCase) {
  const double none = 0.0;
  const TableCase cases[] = {
      {"cube_closed", [] { return cube(); }, 8, 12, false, 0, 0, 8, 12, 1, 1000, false},
      {"cube_closed_permuted", permuted, 8, 12, false, 0, 0, 8, 12, 1, 1000, false},
      {"cube_unwelded", [] { return unweld(cube()); }, 36, 12, true, 28, 0, 8, 12, 1, 1000, false},
      {"cube_crack_1e-7", [] { return crackedCube(1e-7, 0, 0); }, 9, 12, true, 0, 2, 0, 0, 0, none,
       false},
      {"cube_crack_1e-11x", [] { return crackedCube(1.1e-11, 0, 0); }, 9, 12, true, 0, 2, 0, 0, 0,
       none, false},
      {"cube_crack_0.9e-11xyz", [] { return crackedCube(0.9e-11, 0.9e-11, 0.9e-11); }, 9, 12, true,
       1, 0, 8, 12, 1, 1000, false},
      {"cube_crack_exact", [] { return crackedCube(0, 0, 0); }, 9, 12, true, 1, 0, 8, 12, 1, 1000,
       false},
      {"cube_crack_1e-7_far", [] { return crackedCube(1e-7, 0, 0, 1e6); }, 9, 12, true, 1, 0, 8, 12,
       1, 1000, false},
      {"cube_crack_chain", crackChain, 10, 12, true, 2, 0, 8, 12, 1, 1000, false},
      {"cube_merge_root_order", mergeRootOrder, 11, 14, true, 2, 0, 9, 14, 1, 1073.741824, false},
      {"open_box", openBox, 8, 10, true, 0, 2, 0, 0, 0, none, false},
      {"two_cubes_edge", [] { return twoCubes(10, 10, 0, true); }, 14, 24, false, 0, 0, 16, 24, 2,
       2000, false},
      {"two_cubes_edge_crossed", twoCubesEdgeCrossed, 14, 24, false, 0, 2, 0, 0, 0, none, true},
      {"two_cubes_vertex", [] { return twoCubes(10, 10, 10, true); }, 15, 24, false, 0, 0, 16, 24,
       2, 2000, false},
      {"two_cubes_apart", [] { return twoCubes(15, 0, 0, true); }, 16, 24, false, 0, 0, 16, 24, 2,
       2000, false},
      {"two_cubes_face_contact", [] { return twoCubes(10, 0, 0, false); }, 16, 24, false, 0, 0, 16,
       24, 2, 2000, false},
      {"block_2x2_welded", block2x2, 18, 48, false, 0, 0, 18, 32, 1, 4000, false},
      {"block_2x2_welded_soup", [] { return unweld(block2x2()); }, 144, 48, true, 126, 0, 18, 32, 1,
       4000, false},
      {"cube_degenerate_collinear", degenerateCollinear, 9, 14, false, 0, 0, 9, 14, 1, 1000, false},
      {"cube_degenerate_zero_edge", degenerateZeroEdge, 9, 14, false, 0, 0, 8, 12, 1, 1000, false},
      {"cube_face_centre_point", faceCentrePoint, 9, 14, false, 0, 0, 9, 14, 1, 1000, false},
      {"cube_plus_opposed_pair", cubePlusOpposedPair, 11, 14, false, 0, 0, 8, 12, 1, 1000, false},
      {"cube_repeated_face", cubeRepeatedFace, 8, 13, true, 0, 2, 0, 0, 0, none, false},
      {"cube_plus_repeated_index_face", cubePlusRepeatedIndexFace, 8, 13, true, 0, 0, 8, 12, 1,
       1000, false},
      {"all_faces_repeat_an_index", allFacesRepeatAnIndex, 4, 4, true, 0, 1, 0, 0, 0, none, false},
      {"only_opposed_pairs", onlyOpposedPairs, 4, 4, false, 0, 0, 0, 0, 0, 0.0, false},
      {"cube_unwelded_noise_1e-7", unweldedNoise, 36, 12, true, 0, 2, 0, 0, 0, none, false},
      {"cube_unwelded_far_unused_point", unweldedFarUnusedPoint, 37, 12, true, 35, 1, 0, 0, 0, none,
       false},
      {"cube_inside_out", insideOut, 8, 12, false, 0, 0, 8, 12, 1, -1000, false},
      {"tetrahedron", tetrahedron, 4, 4, false, 0, 0, 4, 4, 1, 1.0 / 6.0, false},
      {"single_triangle", singleTriangle, 3, 1, true, 0, 2, 0, 0, 0, none, false},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TestMesh mesh = c.build();
    ASSERT_EQ(mesh.pointCount(), c.inPoints);
    ASSERT_EQ(mesh.faceCount(), c.inFaces);
    MeshGL64 record = toRecord(mesh);
    EXPECT_EQ(record.Merge(), c.merged);
    EXPECT_EQ(record.mergeFromVert.size(), c.pairs);
    EXPECT_EQ(record.mergeToVert.size(), c.pairs);
    // Merge may write only the two merge vectors; points and faces must stay as they were built.
    EXPECT_EQ(record.vertProperties, mesh.points);
    EXPECT_EQ(std::vector<std::uint64_t>(record.triVerts.begin(), record.triVerts.end()),
              mesh.faces);
    const Manifold solid(record);
    EXPECT_EQ(statusOf(solid), c.status);
    const MeshGL64 out = solid.GetMeshGL64(-1);
    EXPECT_EQ(out.vertProperties.size(), 3 * c.outPoints);
    EXPECT_EQ(out.triVerts.size(), 3 * c.outFaces);
    if (c.status == 0) {
      EXPECT_EQ(solid.Decompose().size(), c.parts);
      // The relative part allows 1e-6 on a volume of 1000. The fixed 1e-12 keeps the bound above
      // zero for the row whose volume is 0.
      EXPECT_NEAR(signedVolume(out), c.volume, 1e-9 * std::fabs(c.volume) + 1e-12);
      expectValidSolid(record, out);
      EXPECT_EQ(zeroAreaFaces(out), 0u);
      // A second solid from the same record must give identical output, down to the last bit of
      // each coordinate.
      const MeshGL64 again = Manifold(record).GetMeshGL64(-1);
      EXPECT_EQ(again.vertProperties, out.vertProperties);
      EXPECT_EQ(again.triVerts, out.triVerts);
    } else {
      // A failed solid decomposes into one part, not none, so the part count of these rows is not
      // compared.
      EXPECT_EQ(solid.Decompose().size(), 1u);
    }
  }
}

// The merge pairs of the layer: every non-smallest member of a class to the class's smallest
// index, ascending.
TEST(ManifoldMerge, PairsEveryMemberToTheSmallestIndexOfItsClass) {
  MeshGL64 record = toRecord(unweld(cube()));
  ASSERT_TRUE(record.Merge());
  // 36 points in 8 classes leave 36 - 8 = 28 points that are not a root.
  ASSERT_EQ(record.mergeFromVert.size(), 28u);
  for (std::size_t i = 0; i < record.mergeFromVert.size(); ++i) {
    const std::uint64_t from = record.mergeFromVert[i];
    const std::uint64_t to = record.mergeToVert[i];
    if (i > 0) {
      // Strictly ascending order also shows that no point is merged twice.
      EXPECT_LT(record.mergeFromVert[i - 1], from);
    }
    EXPECT_LT(to, from);
    for (std::uint64_t k = 0; k < 3; ++k) {
      EXPECT_EQ(record.vertProperties[3 * from + k], record.vertProperties[3 * to + k]);
    }
    // A root is never itself merged away.
    EXPECT_TRUE(std::find(record.mergeFromVert.begin(), record.mergeFromVert.end(), to) ==
                record.mergeFromVert.end());
  }
}

// Points 8, 9 and 10 are twins at slightly different places. The root decides which coordinates
// survive, so the test follows it from the pairs through to the output.
TEST(ManifoldMerge, RootOfAnUnevenClassIsItsSmallestIndex) {
  MeshGL64 record = toRecord(mergeRootOrder());
  ASSERT_TRUE(record.Merge());
  EXPECT_EQ(record.mergeFromVert, (std::vector<std::uint64_t>{9, 10}));
  EXPECT_EQ(record.mergeToVert, (std::vector<std::uint64_t>{8, 8}));
  const MeshGL64 out = Manifold(record).GetMeshGL64(-1);
  const double x = record.vertProperties[3 * 8];
  bool found = false;
  for (std::size_t v = 0; v < out.vertProperties.size() / 3; ++v) {
    // Compared exactly: the output must carry the root's own coordinates, so an average of the
    // three twins would not be found.
    if (out.vertProperties[3 * v] == x && out.vertProperties[3 * v + 1] == 5.12) found = true;
  }
  EXPECT_TRUE(found) << "the centre keeps the coordinates of point 8";
}

// The pair 5 to 5 joins nothing, and a rebuild would leave it out because a root is not listed.
// Finding it afterwards shows that Merge did not touch the vectors of a closed mesh.
TEST(ManifoldMerge, ClosedMeshKeepsItsMergeVectors) {
  MeshGL64 record = toRecord(cube());
  record.mergeFromVert = {5};
  record.mergeToVert = {5};
  EXPECT_FALSE(record.Merge());
  EXPECT_EQ(record.mergeFromVert, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(record.mergeToVert, (std::vector<std::uint64_t>{5}));
}

TEST(ManifoldMerge, ExistingPairsAreJoinedAndRebuilt) {
  // The crack is 1e-7 wide, far beyond tol; a given pair closes it, so no edge is open.
  MeshGL64 record = toRecord(crackedCube(1e-7, 0, 0));
  record.mergeFromVert = {8};
  record.mergeToVert = {0};
  EXPECT_FALSE(record.Merge());
  EXPECT_EQ(record.mergeFromVert, (std::vector<std::uint64_t>{8}));
  const Manifold solid(record);
  EXPECT_EQ(statusOf(solid), 0);
  EXPECT_EQ(solid.GetMeshGL64(-1).vertProperties.size(), 24u);

  // An open box with a given pair: the pair survives the rebuild, root first.
  MeshGL64 box = toRecord(openBox());
  // Points 7 and 2 are 10 apart in both x and z, so only the given pair can put them in one class.
  // The top is open, which makes Merge rebuild the vectors instead of keeping them.
  box.mergeFromVert = {7};
  box.mergeToVert = {2};
  EXPECT_TRUE(box.Merge());
  EXPECT_EQ(box.mergeFromVert, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(box.mergeToVert, (std::vector<std::uint64_t>{2}));
}

// Precision alone would give a tolerance of 1e-11 and leave the 1e-7 crack open. The requested
// 1e-6 is larger and takes over, both for the join and in the output record.
TEST(ManifoldMerge, RequestedToleranceWidensTheJoin) {
  MeshGL64 record = toRecord(crackedCube(1e-7, 0, 0));
  record.tolerance = 1e-6;
  EXPECT_TRUE(record.Merge());
  EXPECT_EQ(record.mergeFromVert, (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(record.mergeToVert, (std::vector<std::uint64_t>{0}));
  const Manifold solid(record);
  EXPECT_EQ(statusOf(solid), 0);
  EXPECT_EQ(solid.GetMeshGL64(-1).tolerance, 1e-6);
}

// Records the merge cannot read are left alone.
TEST(ManifoldMerge, UnreadableRecordChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(MeshGL64&)> breakIt;
  };
  // The soup has points 0 to 35, so index 36 is the first one out of range.
  const Case cases[] = {
      {"face index not below the point count", [](MeshGL64& r) { r.triVerts[4] = 36; }},
      {"huge face index", [](MeshGL64& r) { r.triVerts[4] = ~std::uint64_t{0}; }},
      {"merge index out of range",
       [](MeshGL64& r) {
         r.mergeFromVert = {40};
         r.mergeToVert = {0};
       }},
      {"merge vectors of different lengths", [](MeshGL64& r) { r.mergeFromVert = {1}; }},
      {"NaN position", [](MeshGL64& r) { r.vertProperties[7] = std::nan(""); }},
      {"infinite position",
       [](MeshGL64& r) { r.vertProperties[0] = std::numeric_limits<double>::infinity(); }},
      {"two properties", [](MeshGL64& r) { r.numProp = 2; }},
      {"no properties", [](MeshGL64& r) { r.numProp = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An intact copy of this record would gain 28 pairs, so unchanged merge vectors mean that the
    // broken entry stopped the merge.
    MeshGL64 record = toRecord(unweld(cube()));
    c.breakIt(record);
    const MeshGL64 before = record;
    EXPECT_FALSE(record.Merge());
    EXPECT_EQ(record.mergeFromVert, before.mergeFromVert);
    EXPECT_EQ(record.mergeToVert, before.mergeToVert);
  }
}

// Points of a soup (each point open) placed on a lattice of 0.3 tol around (5, 5, 5), so that
// many pairs differ by about tol and fall in neighbouring grid cells: the merge must find
// exactly the classes of the box test applied to every pair.
TEST(ManifoldMerge, NearCoincidentJoinsMatchTheBoxTestOnEveryPair) {
  const double tol = 1e-11;  // the far corner below puts the largest |coordinate| at 10
  std::uint64_t state = 7;
  auto next = [&state](std::uint64_t n) {
    // The upper bits are used because the low bits of such a generator repeat after a short cycle.
    // The state runs on from trial to trial, so each trial gets different points.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TestMesh m;
    m.addPoint(10.0, 10.0, 10.0);
    m.addPoint(9.0, 10.0, 10.0);
    m.addPoint(10.0, 9.0, 10.0);
    m.addFace(0, 1, 2);
    for (int f = 0; f < 60; ++f) {
      std::uint64_t corners[3];
      for (std::uint64_t& c : corners) {
        // Lattice steps keep distances clear of the limit: three steps are 0.9 tol and join, four
        // are 1.2 tol and do not. Rounding therefore cannot change the outcome of the test for a
        // pair.
        c = m.addPoint(5.0 + 0.3 * tol * static_cast<double>(next(12)),
                       5.0 - 0.3 * tol * static_cast<double>(next(12)),
                       5.0 + 0.3 * tol * static_cast<double>(next(4)));
      }
      m.addFace(corners[0], corners[1], corners[2]);
    }
    // Reference: union over every pair passing the box test, smallest index as root.
    const std::size_t n = m.pointCount();
    std::vector<std::uint64_t> root(n);
    for (std::size_t v = 0; v < n; ++v) root[v] = v;
    auto find = [&root](std::uint64_t v) {
      while (root[v] != v) v = root[v];
      return v;
    };
    const double half = 0.5 * tol;
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        bool meet = true;
        for (std::size_t k = 0; k < 3; ++k) {
          const double p = m.points[3 * a + k];
          const double q = m.points[3 * b + k];
          // Each point carries a box of side tol, and two points meet when the boxes overlap or
          // touch on every axis, which amounts to a difference of at most tol per axis.
          meet = meet && (p - half) <= (q + half) && (p + half) >= (q - half);
        }
        if (!meet) continue;
        const std::uint64_t ra = find(a);
        const std::uint64_t rb = find(b);
        // The smaller root always wins, so the root of a class ends up as its smallest index,
        // whatever the order of the unions.
        if (ra < rb) root[rb] = ra;
        if (rb < ra) root[ra] = rb;
      }
    }
    std::vector<std::uint64_t> from;
    std::vector<std::uint64_t> to;
    // Walking the points in index order gives the pairs in the ascending order that Merge must
    // produce.
    for (std::size_t v = 0; v < n; ++v) {
      if (find(v) != v) {
        from.push_back(v);
        to.push_back(find(v));
      }
    }
    MeshGL64 record = toRecord(m);
    ASSERT_TRUE(record.Merge());
    EXPECT_EQ(record.mergeFromVert, from);
    EXPECT_EQ(record.mergeToVert, to);
  }
}

// The corners are 10 apart, so nothing can be joined. The return value tells that open edges were
// found, not that pairs were made.
TEST(ManifoldMerge, NothingToJoinStillReportsOpenEdges) {
  MeshGL64 record = toRecord(openBox());
  EXPECT_TRUE(record.Merge());
  EXPECT_TRUE(record.mergeFromVert.empty());
}

// Gives every point a fourth property of 1, point 6 the given value.
void addFourthProperty(MeshGL64& r, double atPoint6) {
  std::vector<double> four;
  for (std::size_t v = 0; v < r.vertProperties.size() / 3; ++v) {
    for (std::size_t k = 0; k < 3; ++k) four.push_back(r.vertProperties[3 * v + k]);
    four.push_back(v == 6 ? atPoint6 : 1.0);
  }
  // The count and the values have to change together, or the record would be read with the wrong
  // stride. The input must have three properties per point.
  r.numProp = 4;
  r.vertProperties = four;
}

// Each record check on a 10 mm cube broken in one way, first failure first.
TEST(ManifoldConstruction, RecordChecks) {
  struct Case {
    const char* name;
    std::function<void(MeshGL64&)> breakIt;
    int status;
    std::size_t faces;
    bool layerOnly;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"intact", [](MeshGL64&) {}, 0, 12, false},
      {"empty record",
       [](MeshGL64& r) {
         // With both vectors empty the record is a valid empty solid. Clearing the faces alone, as
         // a case below does, is an error.
         r.vertProperties.clear();
         r.triVerts.clear();
       },
       0, 0, false},
      {"three points", [](MeshGL64& r) { r.vertProperties.resize(9); }, 2, 0, false},
      {"three faces", [](MeshGL64& r) { r.triVerts.resize(9); }, 2, 0, false},
      {"no faces", [](MeshGL64& r) { r.triVerts.clear(); }, 2, 0, false},
      {"two properties per point", [](MeshGL64& r) { r.numProp = 2; }, 5, 0, false},
      {"merge vectors of different lengths", [](MeshGL64& r) { r.mergeToVert = {0}; }, 6, 0, false},
      {"NaN coordinate", [nan](MeshGL64& r) { r.vertProperties[4] = nan; }, 1, 0, false},
      {"infinite coordinate",
       [](MeshGL64& r) { r.vertProperties[23] = -std::numeric_limits<double>::infinity(); }, 1, 0,
       false},
      {"NaN in an unused point",
       [nan](MeshGL64& r) {
         // Adds a point 8 that no face uses; its coordinates must be finite all the same.
         r.vertProperties.insert(r.vertProperties.end(), {0.0, nan, 0.0});
       },
       1, 0, false},
      {"NaN in a fourth property", [nan](MeshGL64& r) { addFourthProperty(r, nan); }, 1, 0, false},
      {"merge index out of range",
       [](MeshGL64& r) {
         // The cube has points 0 to 7, so 8 is the first index out of range.
         r.mergeFromVert = {8};
         r.mergeToVert = {0};
       },
       7, 0, false},
      {"face index out of range", [](MeshGL64& r) { r.triVerts[5] = 8; }, 3, 0, false},
      {"largest face index", [](MeshGL64& r) { r.triVerts[5] = ~std::uint64_t{0}; }, 3, 0, true},
      {"face index of 2^32", [](MeshGL64& r) { r.triVerts[0] = std::uint64_t{1} << 32; }, 3, 0,
       true},
      {"trailing partial point", [](MeshGL64& r) { r.vertProperties.push_back(1.0); }, 0, 12,
       false},
      {"trailing partial face", [](MeshGL64& r) { r.triVerts.push_back(1); }, 0, 12, false},
      {"four properties per point", [](MeshGL64& r) { addFourthProperty(r, -7.0); }, 0, 12, false},
      {"no properties with faces", [](MeshGL64& r) { r.numProp = 0; }, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshGL64 record = toRecord(cube());
    c.breakIt(record);
    const Manifold solid(record);
    EXPECT_EQ(statusOf(solid), c.status);
    const MeshGL64 out = solid.GetMeshGL64(-1);
    // Output has three properties per point in every case, for failed solids and for input with
    // four as well.
    EXPECT_EQ(out.numProp, 3u);
    EXPECT_EQ(out.triVerts.size(), 3 * c.faces);
    // The empty record also has status 0, so the face count is needed to send it to the branch
    // that expects no points.
    if (c.status == 0 && c.faces > 0) {
      EXPECT_EQ(out.vertProperties.size(), 24u);
      EXPECT_EQ(signedVolume(out), 1000.0);
    } else {
      EXPECT_TRUE(out.vertProperties.empty());
    }
  }
}

// The exact output of the cube: points and faces along the spatial code, corner order kept.
TEST(ManifoldOutput, CubeComesBackInSpatialOrder) {
  // With x most significant, the corners come out with z changing fastest. Input point 1 at (10,
  // 0, 0) is therefore output point 4, and input point 4 at (0, 0, 10) is output point 1.
  const std::vector<double> points = {0,  0, 0, 0,  0, 10, 0,  10, 0, 0,  10, 10,
                                      10, 0, 0, 10, 0, 10, 10, 10, 0, 10, 10, 10};
  const std::vector<std::uint64_t> faces = {0, 1, 2, 0, 4, 1, 0, 2, 4, 1, 5, 3, 2, 3, 6, 2, 1, 3,
                                            4, 6, 5, 4, 5, 1, 4, 2, 6, 5, 7, 3, 6, 3, 7, 6, 7, 5};
  for (const bool welded : {true, false}) {
    SCOPED_TRACE(welded ? "cube_closed" : "cube_unwelded");
    MeshGL64 record = toRecord(welded ? cube() : unweld(cube()));
    static_cast<void>(record.Merge());
    const MeshGL64 out = Manifold(record).GetMeshGL64(-1);
    EXPECT_EQ(out.numProp, 3u);
    EXPECT_EQ(out.vertProperties, points);
    EXPECT_EQ(std::vector<std::uint64_t>(out.triVerts.begin(), out.triVerts.end()), faces);
    // The exact comparison holds because epsilonOf forms the same product from the largest
    // coordinate, 10.
    EXPECT_EQ(out.tolerance, 1e-12 * 10.0);
    EXPECT_TRUE(out.mergeFromVert.empty());
    EXPECT_TRUE(out.mergeToVert.empty());
  }
}

// The box is left open and Merge is not called, so construction fails with status 2. The output
// must then be an empty record that still states three properties per point.
TEST(ManifoldOutput, FailedSolidGivesAnEmptyRecord) {
  MeshGL64 record = toRecord(openBox());
  record.tolerance = 0.5;
  const Manifold solid(record);
  ASSERT_EQ(statusOf(solid), 2);
  const MeshGL64 out = solid.GetMeshGL64(-1);
  EXPECT_EQ(out.numProp, 3u);
  EXPECT_TRUE(out.vertProperties.empty());
  EXPECT_TRUE(out.triVerts.empty());
}

// The largest coordinate is 1000010, so the precision is 1.00001e-6. The twin lies exactly on
// point 0 and is merged away, leaving the box of the plain cube.
TEST(ManifoldOutput, ToleranceIsAtLeastThePrecisionOfTheCoordinates) {
  MeshGL64 record = toRecord(crackedCube(0, 0, 0, 1e6));
  static_cast<void>(record.Merge());
  const MeshGL64 out = Manifold(record).GetMeshGL64(-1);
  EXPECT_EQ(out.tolerance, 1e-12 * (1e6 + 10.0));
}

// Three tetrahedra around the common edge (0,0,0)-(0,0,10), written body by body: an edge with
// six faces.
TestMesh threeTetrahedraOnAnEdge() {
  TestMesh m;
  m.addPoint(0, 0, 0);
  m.addPoint(0, 0, 10);
  const double pi = 3.14159265358979323846;
  // The bodies fill the sectors from 0, 120 and 240 degrees, each 60 degrees wide, with gaps of 60
  // between them. They touch only on the axis, whose edge is held three times in each direction.
  for (int i = 0; i < 3; ++i) {
    const double a1 = 2.0 * pi * i / 3.0;
    const double a2 = a1 + pi / 3.0;
    const std::uint64_t p = m.addPoint(10 * std::cos(a1), 10 * std::sin(a1), 5);
    const std::uint64_t q = m.addPoint(10 * std::cos(a2), 10 * std::sin(a2), 5);
    // Outward for a counter-clockwise sector p -> q seen from +z.
    m.addFace(0, p, 1);
    m.addFace(0, 1, q);
    m.addFace(1, p, q);
    m.addFace(0, q, p);
  }
  return m;
}

// Shells touching at a corner or along an edge come apart; the shared points are duplicated.
TEST(ManifoldDecompose, TouchingShellsAreSeparateParts) {
  struct Case {
    const char* name;
    TestMesh mesh;
    std::size_t parts;
  };
  const Case cases[] = {
      {"two cubes on a corner", twoCubes(10, 10, 10, true), 2},
      {"two cubes on an edge", twoCubes(10, 10, 0, true), 2},
      {"two cubes apart", twoCubes(15, 0, 0, true), 2},
      {"three tetrahedra on an edge", threeTetrahedraOnAnEdge(), 3},
      {"2x2 block", block2x2(), 1},
      {"cube", cube(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshGL64 record = toRecord(c.mesh);
    static_cast<void>(record.Merge());
    const Manifold solid(record);
    ASSERT_EQ(statusOf(solid), 0);
    const std::vector<Manifold> parts = solid.Decompose();
    ASSERT_EQ(parts.size(), c.parts);
    const MeshGL64 whole = solid.GetMeshGL64(-1);
    // The whole solid already has its shared points duplicated, for example 16 for two cubes on an
    // edge, so the parts must add up to exactly its points, faces and volume.
    std::size_t points = 0;
    std::size_t faces = 0;
    double volume = 0.0;
    for (const Manifold& part : parts) {
      EXPECT_EQ(statusOf(part), 0);
      const MeshGL64 out = part.GetMeshGL64(-1);
      expectValidSolid(whole, out);
      points += out.vertProperties.size() / 3;
      faces += out.triVerts.size() / 3;
      volume += signedVolume(out);
      // Checked for each part, since the sum alone could hide one that is inside out.
      EXPECT_GT(signedVolume(out), 0.0);
    }
    EXPECT_EQ(points, whole.vertProperties.size() / 3);
    EXPECT_EQ(faces, whole.triVerts.size() / 3);
    EXPECT_NEAR(volume, signedVolume(whole), 1e-9);
  }
}

// An empty solid has no parts, whether built from nothing or from an empty record. A failed one
// yields a single part that carries the same status and has no faces.
TEST(ManifoldDecompose, EmptyAndFailedSolids) {
  EXPECT_TRUE(Manifold().Decompose().empty());
  EXPECT_TRUE(Manifold(MeshGL64{}).Decompose().empty());
  const std::vector<Manifold> failed = Manifold(toRecord(openBox())).Decompose();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(statusOf(failed[0]), 2);
  EXPECT_TRUE(failed[0].GetMeshGL64(-1).triVerts.empty());
}

// A flat tetrahedron whose cap could only be flipped onto an edge the solid already has keeps
// the cap: the result must stay a 2-manifold.
TEST(ManifoldDegenerates, FlipNeverDuplicatesAnEdge) {
  TestMesh m;
  const std::uint64_t a = m.addPoint(0, 0, 0);
  const std::uint64_t b = m.addPoint(2, 0, 0);
  const std::uint64_t mid = m.addPoint(1, 0, 0);
  const std::uint64_t r = m.addPoint(1, 1, 0);
  // This face is the cap: its three points lie on one line. Flipping its long edge a-b would
  // create an edge mid-r, but the last two faces already share one.
  m.addFace(a, b, mid);
  m.addFace(b, a, r);
  m.addFace(mid, b, r);
  m.addFace(a, mid, r);
  MeshGL64 record = toRecord(m);
  const Manifold solid(record);
  ASSERT_EQ(statusOf(solid), 0);
  const MeshGL64 out = solid.GetMeshGL64(-1);
  expectValidSolid(record, out);
  // Twelve indices are four faces, so the cap is still there and nothing was collapsed.
  EXPECT_EQ(out.triVerts.size(), 12u);
}

// Caps (an edge split at its midpoint on one side, closed by a zero-area face) and zero-length
// edges (a twin of a point splitting an edge on both sides) injected into a torus at spots that
// share no point: every cap is flipped away and every twin collapsed, the volume kept.
TEST(ManifoldDegenerates, InjectedCapsAndZeroLengthEdgesAreCleanedUp) {
  const TestMesh base = torus(16, 10);
  const double volume = signedVolume(toRecord(base));
  TestMesh m = base;
  std::vector<std::uint8_t> touched(base.pointCount(), 0);
  // The face holding u->v, rotated so that u is its first corner; returns the third corner.
  auto holding = [&m](std::uint64_t u, std::uint64_t v, std::size_t& face) {
    for (face = 0; face < m.faceCount(); ++face) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (m.faces[3 * face + i] == u && m.faces[3 * face + (i + 1) % 3] == v) {
          return m.faces[3 * face + (i + 2) % 3];
        }
      }
    }
    // The search has run through, so face equals the face count and must not be used as an index.
    // The failure is recorded without leaving the test, because the lambda has to return a value.
    ADD_FAILURE() << "no face holds " << u << "->" << v;
    return std::uint64_t{0};
  };
  auto setFace = [&m](std::size_t f, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    m.faces[3 * f] = a;
    m.faces[3 * f + 1] = b;
    m.faces[3 * f + 2] = c;
  };
  std::size_t caps = 0;
  std::size_t twins = 0;
  for (std::size_t f = 0; f < base.faceCount(); f += 7) {
    // The corners come from the base mesh, because the faces of m are rewritten as the loop goes
    // on.
    const std::uint64_t u = base.faces[3 * f];
    const std::uint64_t v = base.faces[3 * f + 1];
    std::size_t fa = 0;
    std::size_t fb = 0;
    const std::uint64_t x = holding(u, v, fa);
    const std::uint64_t y = holding(v, u, fb);
    // The order of these tests matters. A third corner can be a point added earlier, whose index
    // is past the end of touched, but this happens only on an edge whose two ends are touched
    // already, so the check stops before reading it.
    if (touched[u] || touched[v] || touched[x] || touched[y]) continue;
    touched[u] = touched[v] = touched[x] = touched[y] = 1;
    // Adding a point may move the storage of m.points, so both pointers are read only for the
    // arguments of the single addPoint call that follows.
    const double* pu = &m.points[3 * u];
    const double* pv = &m.points[3 * v];
    if ((caps + twins) % 2 == 0) {
      const std::uint64_t mid =
          m.addPoint((pu[0] + pv[0]) / 2, (pu[1] + pv[1]) / 2, (pu[2] + pv[2]) / 2);
      // The face (v, u, y) becomes (v, mid, y) and (mid, u, y), while its neighbour keeps the
      // undivided edge u->v. The cap (v, u, mid) fills the slit between them.
      setFace(fb, v, mid, y);
      m.addFace(mid, u, y);
      m.addFace(v, u, mid);
      ++caps;
    } else {
      const std::uint64_t twin = m.addPoint(pu[0], pu[1], pu[2]);
      // Both faces on the edge are split, so the twin sits between u and v on either side. The
      // edge u-twin has no length, which makes (u, twin, x) and (y, twin, u) the two zero-area
      // faces counted per twin below.
      setFace(fa, u, twin, x);
      m.addFace(twin, v, x);
      setFace(fb, y, v, twin);
      m.addFace(y, twin, u);
      ++twins;
    }
  }
  // Makes sure that enough spots of both kinds were free, so the checks below have something to
  // test.
  ASSERT_GE(caps, 4u);
  ASSERT_GE(twins, 4u);
  ASSERT_GE(zeroAreaFaces(toRecord(m)), 2 * twins);  // some caps are flat only up to rounding
  const MeshGL64 record = toRecord(m);
  // Merge is not called: every edge is already held in both directions, so the clean-up falls to
  // construction alone.
  const Manifold solid(record);
  ASSERT_EQ(statusOf(solid), 0);
  const MeshGL64 out = solid.GetMeshGL64(-1);
  expectValidSolid(record, out);
  EXPECT_EQ(zeroAreaFaces(out), 0u);
  // A collapsed twin takes its point and two faces with it and leaves the base mesh. A flipped cap
  // removes nothing, so each one still adds a point and two faces.
  EXPECT_EQ(out.vertProperties.size() / 3, base.pointCount() + caps);
  EXPECT_EQ(out.triVerts.size() / 3, base.faceCount() + 2 * caps);
  EXPECT_NEAR(signedVolume(out), volume, 1e-9 * volume);
  EXPECT_EQ(solid.Decompose().size(), 1u);
}

// Small random soups on a coarse grid (coincident points, repeated and opposed faces, fans):
// the layer never fails unexpectedly, and every solid it accepts is a closed 2-manifold on
// input coordinates.
TEST(ManifoldRobustness, RandomSoupsGiveValidSolidsOrAStatus) {
  std::uint64_t state = 99;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    TestMesh m;
    // Four to eight points on a grid of 3 * 3 * 2 = 18 places make coincident points common. The 4
    // to 12 drawn faces may repeat a corner, and reversed copies can double their number.
    const std::uint64_t points = 4 + next(5);
    for (std::uint64_t v = 0; v < points; ++v) {
      m.addPoint(static_cast<double>(next(3)), static_cast<double>(next(3)),
                 static_cast<double>(next(2)));
    }
    const std::uint64_t faces = 4 + next(9);
    for (std::uint64_t f = 0; f < faces; ++f) {
      const std::uint64_t x = next(points), y = next(points), z = next(points);
      m.addFace(x, y, z);
      // Often give the face's reverse as well, so that some soups are balanced.
      if (next(2) == 0) m.addFace(x, z, y);
    }
    MeshGL64 record = toRecord(m);
    // About half of the records go to construction unmerged, so open and coincident points reach
    // it directly.
    if (next(2) == 0) static_cast<void>(record.Merge());
    const Manifold solid(record);
    const int status = statusOf(solid);
    // Coordinates are finite and indices in range, so the statuses for malformed records must not
    // appear.
    ASSERT_TRUE(status == 0 || status == 1 || status == 2) << "trial " << trial;
    if (status != 0) continue;
    ++accepted;
    const MeshGL64 out = solid.GetMeshGL64(-1);
    SCOPED_TRACE("trial " + std::to_string(trial));
    expectValidSolid(record, out);
    std::size_t partFaces = 0;
    for (const Manifold& part : solid.Decompose())
      partFaces += part.GetMeshGL64(-1).triVerts.size();
    EXPECT_EQ(partFaces, out.triVerts.size());
    // Stops at the first bad trial, before later ones bury its messages.
    if (::testing::Test::HasFailure()) break;
  }
  // Without this the test would also pass if every soup were rejected.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace veltis
