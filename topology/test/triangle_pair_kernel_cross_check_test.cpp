// Randomized cross-check of the triangle-pair kernel against exact integer arithmetic.
//
// Corners are integers in [-1000, 1000] (many pairs in [-4, 4], where coplanar, touching and
// collinear pairs are common), each pair also moved by (1e6, 1e6, 1e6), which doubles hold
// exactly. For such inputs every non-zero determinant is at least 1 and every barycentric value
// is on a bound or at least 2e-11 from it, far beyond the kernel's 1e-12 margins, so every
// assertion below is exact, not statistical.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"

namespace veltis {
namespace {

__extension__ typedef __int128 Int128;

struct IPoint {
  Int128 x = 0, y = 0, z = 0;
};

IPoint operator-(const IPoint& a, const IPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
IPoint operator+(const IPoint& a, const IPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
IPoint operator*(Int128 k, const IPoint& a) { return {k * a.x, k * a.y, k * a.z}; }
bool operator==(const IPoint& a, const IPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

IPoint crossI(const IPoint& a, const IPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Int128 dotI(const IPoint& a, const IPoint& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
int sgn(Int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

Int128 orient3(const IPoint& a, const IPoint& b, const IPoint& c, const IPoint& d) {
  return dotI(crossI(b - a, c - a), d - a);
}

// A point of the intersection, exact: coordinates num / w with w > 0.
struct HPoint {
  IPoint num;
  Int128 w = 1;
};

bool samePoint(const HPoint& a, const HPoint& b) { return b.w * a.num == a.w * b.num; }

bool onSegment(const HPoint& p, const IPoint& s0, const IPoint& s1) {
  const IPoint d = p.num - p.w * s0;
  const IPoint e = s1 - s0;
  if (!(crossI(d, e) == IPoint{})) return false;
  const Int128 along = dotI(d, e);
  return along >= 0 && along <= dotI(e, e) * p.w;
}

struct Rational {
  Int128 num, den;  // den > 0
};
bool less(const Rational& a, const Rational& b) { return a.num * b.den < b.num * a.den; }

// The closed segment p..q against the closed triangle t: the common part's end points appended
// to `ends` (one point, two points, or nothing).
void segmentPiece(const IPoint& p, const IPoint& q, const IPoint (&t)[3],
                  std::vector<HPoint>& ends) {
  const Int128 op = orient3(t[0], t[1], t[2], p);
  const Int128 oq = orient3(t[0], t[1], t[2], q);
  if (sgn(op) * sgn(oq) > 0) return;
  if (op != 0 || oq != 0) {
    // One crossing point; the line through p, q passes the closed triangle when the three edge
    // orientations do not disagree in sign.
    const int s0 = sgn(orient3(p, q, t[0], t[1]));
    const int s1 = sgn(orient3(p, q, t[1], t[2]));
    const int s2 = sgn(orient3(p, q, t[2], t[0]));
    const bool pos = s0 > 0 || s1 > 0 || s2 > 0;
    const bool neg = s0 < 0 || s1 < 0 || s2 < 0;
    if (pos && neg) return;
    HPoint x{op * q - oq * p, op - oq};
    if (x.w < 0) x = {Int128(-1) * x.num, -x.w};
    ends.push_back(x);
    return;
  }
  // In the triangle's plane: clip the parameter interval [0, 1] by the three edge half-planes.
  const IPoint n = crossI(t[1] - t[0], t[2] - t[0]);
  const Int128 ax = n.x < 0 ? -n.x : n.x, ay = n.y < 0 ? -n.y : n.y, az = n.z < 0 ? -n.z : n.z;
  const int drop = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
  auto u = [drop](const IPoint& a) { return drop == 0 ? a.y : a.x; };
  auto v = [drop](const IPoint& a) { return drop == 2 ? a.y : a.z; };
  auto orient2 = [&](const IPoint& a, const IPoint& b, const IPoint& c) {
    return (u(b) - u(a)) * (v(c) - v(a)) - (v(b) - v(a)) * (u(c) - u(a));
  };
  const int sigma = sgn(orient2(t[0], t[1], t[2]));
  Rational lo{0, 1}, hi{1, 1};
  for (int i = 0; i < 3; ++i) {
    const IPoint& a = t[i];
    const IPoint& b = t[(i + 1) % 3];
    const Int128 f0 = sigma * orient2(a, b, p);
    const Int128 f1 = sigma * orient2(a, b, q);
    if (f0 < 0 && f1 < 0) return;
    if (f0 >= 0 && f1 >= 0) continue;
    if (f0 >= 0) {
      const Rational r{f0, f0 - f1};
      if (less(r, hi)) hi = r;
    } else {
      const Rational r{-f0, f1 - f0};
      if (less(lo, r)) lo = r;
    }
  }
  if (less(hi, lo)) return;
  ends.push_back({lo.den * p + lo.num * (q - p), lo.den});
  ends.push_back({hi.den * p + hi.num * (q - p), hi.den});
}

// The end points of every edge of one triangle against the other: the intersection of the two
// closed triangles is their convex hull.
std::vector<HPoint> intersectionEnds(const IPoint (&a)[3], const IPoint (&b)[3]) {
  std::vector<HPoint> ends;
  for (int i = 0; i < 3; ++i) segmentPiece(a[i], a[(i + 1) % 3], b, ends);
  for (int i = 0; i < 3; ++i) segmentPiece(b[i], b[(i + 1) % 3], a, ends);
  return ends;
}

bool singlePoint(const std::vector<HPoint>& ends) {
  if (ends.empty()) return false;
  for (const HPoint& e : ends) {
    if (!samePoint(e, ends[0])) return false;
  }
  return true;
}

// An edge of `a` crosses b's plane strictly between its ends, at a point of b's relative
// interior.
bool transversalInteriorCrossing(const IPoint (&a)[3], const IPoint (&b)[3]) {
  for (int i = 0; i < 3; ++i) {
    const IPoint& p = a[i];
    const IPoint& q = a[(i + 1) % 3];
    if (sgn(orient3(b[0], b[1], b[2], p)) * sgn(orient3(b[0], b[1], b[2], q)) != -1) continue;
    const int s0 = sgn(orient3(p, q, b[0], b[1]));
    const int s1 = sgn(orient3(p, q, b[1], b[2]));
    const int s2 = sgn(orient3(p, q, b[2], b[0]));
    if (s0 != 0 && s0 == s1 && s1 == s2) return true;
  }
  return false;
}

bool degenerate(const IPoint (&t)[3]) { return crossI(t[1] - t[0], t[2] - t[0]) == IPoint{}; }

Point3 toPoint(const IPoint& p, double shift) {
  return {static_cast<double>(p.x) + shift, static_cast<double>(p.y) + shift,
          static_cast<double>(p.z) + shift};
}

// The oracle must know the easy answers before it judges the kernel.
TEST(TrianglePairKernelCrossCheck, OracleKnowsTheBasicCases) {
  const IPoint a[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const IPoint crossing[3] = {{1, 1, -1}, {1, 1, 1}, {2, 1, 1}};
  const IPoint apart[3] = {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}};
  const IPoint corner[3] = {{4, 0, 0}, {5, 0, 1}, {4, 1, 1}};
  const IPoint edgeOverlap[3] = {{1, 3, 0}, {5, -1, 0}, {5, 3, 0}};
  EXPECT_FALSE(intersectionEnds(a, crossing).empty());
  EXPECT_TRUE(transversalInteriorCrossing(crossing, a));
  EXPECT_TRUE(intersectionEnds(a, apart).empty());
  EXPECT_TRUE(singlePoint(intersectionEnds(a, corner)));
  const std::vector<HPoint> ends = intersectionEnds(a, edgeOverlap);
  ASSERT_FALSE(ends.empty());
  EXPECT_FALSE(singlePoint(ends));
  for (const HPoint& e : ends) EXPECT_TRUE(onSegment(e, {1, 3, 0}, {4, 0, 0}));
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  IPoint random(int extent) {
    return {range(-extent, extent), range(-extent, extent), range(-extent, extent)};
  }

  // A corner on or near the plane of t (an integer combination of its corners) or anywhere.
  IPoint corner(int extent, const IPoint (&t)[3], bool related) {
    if (!related || range(0, 2) == 0) return random(extent);
    for (;;) {
      const IPoint p = t[0] + range(-1, 2) * (t[1] - t[0]) + range(-1, 2) * (t[2] - t[0]);
      const Int128 limit = extent;
      if (p.x >= -limit && p.x <= limit && p.y >= -limit && p.y <= limit && p.z >= -limit &&
          p.z <= limit) {
        return p;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

struct Tally {
  int pairs = 0;
  int disjoint = 0;
  int singlePoint = 0;
  int transversal = 0;
  int coplanar = 0;
  int separated = 0;
  int ambiguous = 0;
};

TEST(TrianglePairKernelCrossCheck, CornerPairsAgreeWithExactArithmetic) {
  Generator gen(20261221);
  Tally tally;
  const int kPairs = 60000;
  for (int i = 0; i < kPairs; ++i) {
    // Small boxes give coplanar, touching and collinear pairs; in the large one, B's corners are
    // mostly taken from A's plane.
    const int style = i % 3;
    const int extent = style == 0 ? 4 : 1000;
    const int aExtent = style == 2 ? 250 : extent;
    IPoint a[3], b[3];
    do {
      for (IPoint& p : a) p = gen.random(aExtent);
    } while (degenerate(a));
    do {
      for (IPoint& p : b) p = gen.corner(extent, a, style != 1);
    } while (degenerate(b));

    const std::vector<HPoint> ends = intersectionEnds(a, b);
    const bool disjoint = ends.empty();
    const bool point = singlePoint(ends);
    const bool transversal = transversalInteriorCrossing(a, b) || transversalInteriorCrossing(b, a);
    tally.disjoint += disjoint;
    tally.singlePoint += point;
    tally.transversal += transversal;
    tally.coplanar += orient3(a[0], a[1], a[2], b[0]) == 0 &&
                      orient3(a[0], a[1], a[2], b[1]) == 0 && orient3(a[0], a[1], a[2], b[2]) == 0;
    for (double shift : {0.0, 1e6}) {
      const Point3 a0 = toPoint(a[0], shift), a1 = toPoint(a[1], shift), a2 = toPoint(a[2], shift);
      const Point3 b0 = toPoint(b[0], shift), b1 = toPoint(b[1], shift), b2 = toPoint(b[2], shift);
      ++tally.pairs;
      const int verdict = intersectTriangles(a0, a1, a2, b0, b1, b2);
      const bool separated = trianglesSeparated(a0, a1, a2, b0, b1, b2);
      tally.separated += separated;
      tally.ambiguous += verdict == 2;
      const bool ok = (verdict == 0) == disjoint && (!point || verdict == 2) &&
                      (!transversal || verdict == 1) && (!separated || disjoint) &&
                      intersectTriangles(b0, b1, b2, a0, a1, a2) == verdict &&
                      trianglesSeparated(b0, b1, b2, a0, a1, a2) == separated;
      if (!ok) {
        ADD_FAILURE() << "pair " << i << " shift " << shift << ": verdict " << verdict
                      << " disjoint " << disjoint << " single point " << point << " transversal "
                      << transversal << " separated " << separated << "\n A (" << a0.x << ","
                      << a0.y << "," << a0.z << ") (" << a1.x << "," << a1.y << "," << a1.z << ") ("
                      << a2.x << "," << a2.y << "," << a2.z << ")\n B (" << b0.x << "," << b0.y
                      << "," << b0.z << ") (" << b1.x << "," << b1.y << "," << b1.z << ") (" << b2.x
                      << "," << b2.y << "," << b2.z << ")";
        return;
      }
    }
  }
  // The generator must reach the hard cases, or the agreement proves little.
  EXPECT_EQ(tally.pairs, 2 * kPairs);
  EXPECT_GT(tally.singlePoint, 1000);
  EXPECT_GT(tally.coplanar, 5000);
  EXPECT_GT(tally.transversal, 5000);
  EXPECT_GT(tally.separated, 10000);
  EXPECT_GT(tally.ambiguous, 2000);
}

// Faces of one mesh sharing one vertex or one edge: disjoint exactly when nothing but the shared
// vertex or edge is common.
TEST(TrianglePairKernelCrossCheck, SharedVertexPairsAgreeWithExactArithmetic) {
  Generator gen(7741);
  int pairs = 0;
  int touching = 0;
  int clean = 0;
  const int kPairs = 30000;
  for (int i = 0; i < kPairs; ++i) {
    const bool edge = i % 2 == 1;
    const int style = (i / 2) % 3;
    const int extent = style == 0 ? 4 : 1000;
    // Points: 0 shared, 1 shared (edge) or A's, then A's others, then B's others.
    IPoint p[5];
    IPoint a[3], b[3];
    Face faceA, faceB;
    for (;;) {
      for (int k = 0; k < 3; ++k) p[k] = gen.random(style == 2 ? 250 : extent);
      const IPoint base[3] = {p[0], p[1], p[2]};
      for (int k = 3; k < 5; ++k) p[k] = gen.corner(extent, base, style != 1);
      // Face corners as index triples, rotated and possibly reversed.
      std::uint64_t ia[3] = {0, 1, 2};
      std::uint64_t ib[3] = {0, edge ? 1u : 3u, edge ? 3u : 4u};
      const int ra = gen.range(0, 2), rb = gen.range(0, 2);
      if (gen.range(0, 1) == 1) std::swap(ib[1], ib[2]);
      faceA = {ia[ra], ia[(ra + 1) % 3], ia[(ra + 2) % 3]};
      faceB = {ib[rb], ib[(rb + 1) % 3], ib[(rb + 2) % 3]};
      for (int k = 0; k < 3; ++k) {
        a[k] = p[faceA[k]];
        b[k] = p[faceB[k]];
      }
      if (!degenerate(a) && !degenerate(b)) break;
    }

    const std::vector<HPoint> ends = intersectionEnds(a, b);
    bool onlyShared = true;
    for (const HPoint& e : ends) {
      onlyShared = onlyShared && (edge ? onSegment(e, p[0], p[1]) : samePoint(e, {p[0], 1}));
    }
    clean += onlyShared;
    touching += !onlyShared;
    for (double shift : {0.0, 1e6}) {
      Mesh mesh;
      for (const IPoint& q : p) mesh.points.push_back(toPoint(q, shift));
      ++pairs;
      const int verdict = mesh.intersectTrianglesSharingVertices(faceA, faceB);
      const bool ok = (verdict == 0) == onlyShared &&
                      mesh.intersectTrianglesSharingVertices(faceB, faceA) == verdict;
      if (!ok) {
        ADD_FAILURE() << "pair " << i << (edge ? " (edge)" : " (vertex)") << " shift " << shift
                      << ": verdict " << verdict << " only the shared part " << onlyShared;
        return;
      }
    }
  }
  EXPECT_EQ(pairs, 2 * kPairs);
  EXPECT_GT(touching, 3000);
  EXPECT_GT(clean, 3000);
}

}  // namespace
}  // namespace veltis
