#include "topology/triangle_pair_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "mesh/types/vec3.h"

namespace veltis {
namespace {

// The smallest normal value of the extended type: a tolerance never falls below it, so a
// product of tiny squares cannot make every determinant look decisive.
constexpr Extended kFloor = std::numeric_limits<Extended>::min();

// Above this magnitude a cross product of two cross products of edge vectors could overflow
// double; no verdict is given on such corners.
constexpr double kLargestSettledCoordinate = 0x1p250;

Extended squaredLength(const Point3& a) { return dotExtended(a, a); }

int signWithin(Extended value, Extended epsilon) {
  if (value > epsilon) return 1;
  if (value < -epsilon) return -1;
  return 0;
}

Extended orient(const ProjectedPoint& p, const ProjectedPoint& q, const ProjectedPoint& r) {
  return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

// The coordinate to drop: the largest |n| component, ties to the earlier axis.
int droppedAxis(const Point3& n) {
  const double ax = std::fabs(n.x);
  const double ay = std::fabs(n.y);
  const double az = std::fabs(n.z);
  if (ax >= ay && ax >= az) return 0;
  if (ay >= az) return 1;
  return 2;
}

ProjectedPoint project(const Point3& p, int dropped) {
  switch (dropped) {
    case 0:
      return {static_cast<Extended>(p.y), static_cast<Extended>(p.z)};
    case 1:
      return {static_cast<Extended>(p.x), static_cast<Extended>(p.z)};
    default:
      return {static_cast<Extended>(p.x), static_cast<Extended>(p.y)};
  }
}

Extended offsetFrom(const ProjectedPoint& p, const ProjectedPoint& origin) {
  return std::max(std::fabs(p.x - origin.x), std::fabs(p.y - origin.y));
}

bool cornerSettled(const Point3& p) {
  return std::fabs(p.x) <= kLargestSettledCoordinate &&
         std::fabs(p.y) <= kLargestSettledCoordinate && std::fabs(p.z) <= kLargestSettledCoordinate;
}

// False for NaN too: every comparison with NaN fails.
bool cornersSettled(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                    const Point3& b1, const Point3& b2) {
  return cornerSettled(a0) && cornerSettled(a1) && cornerSettled(a2) && cornerSettled(b0) &&
         cornerSettled(b1) && cornerSettled(b2);
}

bool intervalsOverlap(Extended p0, Extended p1, Extended q0, Extended q1, Extended tau) {
  const Extended largerMin = std::max(std::min(p0, p1), std::min(q0, q1));
  const Extended smallerMax = std::min(std::max(p0, p1), std::max(q0, q1));
  return largerMin <= smallerMax + tau;
}

// The side tests of two coplanar triangles, each taken once: onFirst[i][j] is the orientation of
// corner j of the second triangle against edge i of the first (corner i to i + 1), onSecond[j][i]
// that of corner i of the first against edge j of the second, each as a sign within epsilon.
// The corner-in-triangle and edge-crossing decisions below read these instead of evaluating the
// same determinants again: the values are those classifyPointInTriangle and
// segmentsCrossStrictly compute, so the verdicts are theirs.
struct CoplanarSides {
  int onFirst[3][3];
  int onSecond[3][3];
};

CoplanarSides coplanarSides(const ProjectedTriangle& a, const ProjectedTriangle& b,
                            Extended epsilon) {
  CoplanarSides sides{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      sides.onFirst[i][j] =
          signWithin(orient(a.corners[i], a.corners[(i + 1) % 3], b.corners[j]), epsilon);
      sides.onSecond[j][i] =
          signWithin(orient(b.corners[j], b.corners[(j + 1) % 3], a.corners[i]), epsilon);
    }
  }
  return sides;
}

// classifyPointInTriangle from the three side signs of the point.
int classifyBySides(int s0, int s1, int s2) {
  const bool positive = s0 > 0 || s1 > 0 || s2 > 0;
  const bool negative = s0 < 0 || s1 < 0 || s2 < 0;
  if (positive && negative) return -1;
  if (s0 != 0 && s0 == s1 && s1 == s2) return 1;
  return 0;
}

// Corner i of the first triangle against the second, and corner j of the second against the
// first.
int classifyFirstCorner(const CoplanarSides& sides, std::size_t i) {
  return classifyBySides(sides.onSecond[0][i], sides.onSecond[1][i], sides.onSecond[2][i]);
}

int classifySecondCorner(const CoplanarSides& sides, std::size_t j) {
  return classifyBySides(sides.onFirst[0][j], sides.onFirst[1][j], sides.onFirst[2][j]);
}

// Whether any edge of the first triangle crosses any edge of the second strictly, as
// segmentsCrossStrictly decides it.
bool anyEdgesCrossBySides(const CoplanarSides& sides) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (sides.onFirst[i][j] * sides.onFirst[i][(j + 1) % 3] != -1) continue;
      if (sides.onSecond[j][i] * sides.onSecond[j][(i + 1) % 3] == -1) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// trianglesCoplanarExtended, telling whether the parallel-normals test decided.
bool coplanarExtended(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                      const Point3& b1, const Point3& b2, bool& byNormals) {
  byNormals = false;
  const Point3 nA = cross(pointSub(a1, a0), pointSub(a2, a0));
  const Point3 nB = cross(pointSub(b1, b0), pointSub(b2, b0));
  const Point3 c = cross(nA, nB);
  const Extended lengthA = squaredLength(nA);
  const Extended product = lengthA * squaredLength(nB);
  const Extended root = std::sqrt(product);
  if (squaredLength(c) > 1e-28L * (root * root)) {
    byNormals = true;
    return false;
  }

  const Point3 d[3] = {pointSub(b0, a0), pointSub(b1, a0), pointSub(b2, a0)};
  const Extended farthest =
      std::max(std::max(squaredLength(d[0]), squaredLength(d[1])), squaredLength(d[2]));
  // Far from a0 the rounding of the corners grows with the distance, so does the tolerance.
  const Extended scale = farthest >= 1.0L ? lengthA * farthest : lengthA;
  const Extended allowed = std::sqrt(scale) * 1e-14L;
  for (const Point3& dk : d) {
    if (!(std::fabs(dotExtended(nA, dk)) <= allowed)) return false;
  }
  return true;
}

}  // namespace

bool trianglesCoplanarExtended(const Point3& a0, const Point3& a1, const Point3& a2,
                               const Point3& b0, const Point3& b1, const Point3& b2) {
  bool byNormals = false;
  return coplanarExtended(a0, a1, a2, b0, b1, b2, byNormals);
}

ProjectedTriangles projectCoplanarTriangles(const Point3& a0, const Point3& a1, const Point3& a2,
                                            const Point3& b0, const Point3& b1, const Point3& b2) {
  const int dropped = droppedAxis(cross(pointSub(a1, a0), pointSub(a2, a0)));
  ProjectedTriangles out;
  out.first.corners = {project(a0, dropped), project(a1, dropped), project(a2, dropped)};
  out.second.corners = {project(b0, dropped), project(b1, dropped), project(b2, dropped)};
  return out;
}

int classifyPointInTriangle(const ProjectedPoint& point, const ProjectedTriangle& triangle,
                            Extended epsilon) {
  const ProjectedPoint& t0 = triangle.corners[0];
  const ProjectedPoint& t1 = triangle.corners[1];
  const ProjectedPoint& t2 = triangle.corners[2];
  const int s0 = signWithin(orient(t0, t1, point), epsilon);
  const int s1 = signWithin(orient(t1, t2, point), epsilon);
  const int s2 = signWithin(orient(t2, t0, point), epsilon);
  const bool positive = s0 > 0 || s1 > 0 || s2 > 0;
  const bool negative = s0 < 0 || s1 < 0 || s2 < 0;
  if (positive && negative) return -1;
  if (s0 != 0 && s0 == s1 && s1 == s2) return 1;
  return 0;
}

bool segmentsCrossStrictly(const ProjectedPoint& p0, const ProjectedPoint& p1,
                           const ProjectedPoint& q0, const ProjectedPoint& q1, Extended epsilon) {
  const int first =
      signWithin(orient(p0, p1, q0), epsilon) * signWithin(orient(p0, p1, q1), epsilon);
  if (first != -1) return false;
  const int second =
      signWithin(orient(q0, q1, p0), epsilon) * signWithin(orient(q0, q1, p1), epsilon);
  return second == -1;
}

namespace {

// The double-precision filter in front of intersectSegmentTriangle. Its reference is the
// extended evaluation below, tolerances and all, not exact arithmetic: the edge and difference
// vectors and the cross products h and g are doubles in both, so the two differ only in the dot
// products, the square roots and the divisions taken from them. Each double value carries a bound
// that covers its own rounding and the extended one's, and a comparison with a threshold is
// answered only where the value and its bound lie wholly on one side; anything nearer, and
// anything not finite or too small for double's normal range, is left to the extended
// evaluation (kSegmentUndecided).
constexpr int kSegmentUndecided = -1;

// |fl(a.b) - extended(a.b)| for the sum of three products, either way round: gamma3 of double
// and of the 64-bit significand, on the sum of magnitudes, which is itself a double sum (hence
// 3.4e-16 rather than 3.34e-16), plus room for products that fell into the subnormal range.
constexpr double kDotBound = 3.4e-16;
constexpr double kAbsoluteBound = 1e-300;
// A threshold written as a double literal and as an extended one differ by half a unit of
// double at most; with the final rounding of a quotient or a sum this covers thresholds up to 2.
constexpr double kThresholdSlack = 5e-16;
// A bound computed in double may itself fall a few units short: this many parts more cover it.
constexpr double kBoundGrowth = 1.0 + 1e-12;

struct FilteredDot {
  double value;
  double bound;
};

FilteredDot filteredDot(const Point3& a, const Point3& b) {
  const double value = a.x * b.x + a.y * b.y + a.z * b.z;
  const double magnitude = std::fabs(a.x * b.x) + std::fabs(a.y * b.y) + std::fabs(a.z * b.z);
  return {value, kDotBound * magnitude + kAbsoluteBound};
}

// 1 where the extended value is certainly below `threshold`, 0 where it is certainly not, else
// undecided. NaN in value or bound is undecided.
int certainlyBelow(double value, double bound, double threshold) {
  const double reach = bound + kThresholdSlack;
  if (value + reach < threshold) return 1;
  if (value - reach > threshold) return 0;
  return kSegmentUndecided;
}

// 1 where certainly above, 0 where certainly not.
int certainlyAbove(double value, double bound, double threshold) {
  const double reach = bound + kThresholdSlack;
  if (value - reach > threshold) return 1;
  if (value + reach < threshold) return 0;
  return kSegmentUndecided;
}

// Both kinds of test of one step: any certain 1 decides it, all certain 0 passes it on.
[[gnu::always_inline]] inline int anyCertain(std::initializer_list<int> tests) {
  bool allZero = true;
  for (const int t : tests) {
    if (t == 1) return 1;
    if (t != 0) allZero = false;
  }
  return allZero ? 0 : kSegmentUndecided;
}

// 1e-14 * sqrt(a * b * c) in double against the extended form (with its floor, which the normal
// range of double never reaches), or a negative value where the bound cannot be given: a sum of
// squares, or a product of them, that left double's normal range (or is NaN) has lost the
// relative accuracy the bound relies on.
double filteredTolerance(double a, double b, double c) {
  constexpr double kSmallest = 1e-290;
  const double ab = a * b;
  const double abc = ab * c;
  if (!(a >= kSmallest) || !(b >= kSmallest) || !(c >= kSmallest) || !(ab >= kSmallest) ||
      !(abc >= kSmallest) || !std::isfinite(abc)) {
    return -1.0;
  }
  return 1e-14 * std::sqrt(abc);
}

// The negation of a certain answer; undecided stays undecided.
int negated(int test) { return test == kSegmentUndecided ? kSegmentUndecided : 1 - test; }

// The extended quotient numerator * (1 / det) against numerator / det in double, with the bound
// of numerator.bound on the numerator and detBound on det (already held below |det| / 4).
FilteredDot filteredQuotient(const FilteredDot& numerator, double det, double detBound) {
  const double absDet = std::fabs(det);
  const double share = detBound / absDet;
  const double largest = (std::fabs(numerator.value) + numerator.bound) / (absDet * (1.0 - share));
  const double bound =
      (numerator.bound / absDet + largest * share + 2.5e-16 * largest) * kBoundGrowth +
      kAbsoluteBound;
  return {numerator.value / det, bound};
}

// Whether the extended evaluation certainly answers "disjoint" for the segment p + t d against
// the triangle t0 + u e1 + v e2, with s = p - t0, by the signs and sizes of four triple products
// and no root or quotient: the common cases of the edge of a neighbouring face, wholly on one
// side of the triangle's plane (a convex patch) or crossing it outside the triangle (a saddle).
// A false answer decides nothing.
//
// The extended evaluation divides triple products of the same doubles: det = [e1, d, e2] = -b,
// u = [s, d, e2] / det, v = [d, s, e1] / det, w = [s, e1, e2] / det = -a / b, with a = n . s and
// b = n . d for n = e1 x e2 (a and c = a + b are the offsets of p and q from the plane, times
// |n|). It takes them through other double cross products (h = d x e2, g = s x e1) and extended
// dot products, this filter through n and m = d x s. A double cross component is within
// 2u + u^2 of its exact value relative to the sum of its two products' magnitudes, a dot product
// within gamma3 (double) or 3 x 2^-64 (extended) of its own, so each evaluation of a triple
// product lies within 5.0001 u (here) or 2.0001 u + 3 x 2^-64 (there) of the exact value,
// u = 2^-53, relative to the sum P of the magnitudes of its six terms: 7.78e-16 P between the
// two. P is q . |x| for [x, e1, e2] with q_i = |e1_j e2_k| + |e1_k e2_j| (1e-15 of it bounds the
// difference with room for the bound's own rounding), and at most sqrt(3) |x| |e1| |e2| (each
// q_i is at most |e1| |e2| by Cauchy-Schwarz): 1.351e-15 |x| |e1| |e2| bounds it too. A double
// sum of two values carries both bounds and one more unit.
//
// The extended evaluation answers "disjoint" in each of its branches:
// - |det| > tol = 1e-14 |d| |e1| |e2|, from any of u < -1e-12, v < -1e-12, u + v > 1 + 1e-12,
//   w < -1e-12, w > 1 + 1e-12, whichever it tests first: each of them returns "disjoint".
// - |det| <= tol, from |n . s| = |a| > 1e-14 |s| |e1| |e2|.
// One side: with R = |s| |e1| |e2| and S = (|s| + |d|) |e1| |e2|, a^2 > 1.4e-28 R^2 puts |a|
// above 1.1832e-14 R, so a's bound is within 0.1142 |a| and |a| less it above 1.048e-14 R, past
// the second branch's tolerance; c^2 > 1.4e-28 S^2 (2 (|s|^2 + |d|^2) |e1|^2 |e2|^2 >= S^2) keeps
// c's bound within 0.1143 |c|. With a and c of one sign both extended offsets have it, and with
// min(a^2, c^2) > 8e-24 max(a^2, c^2) the smaller extended offset exceeds 2.2e-12 of the larger
// one (2.83e-12 x 0.886 / 1.114). Then w is out of range in the first branch: for b of a's sign,
// w < 0 and |w| = |a| / |b|, else w > 1 and w - 1 = |c| / |b|, and |b| is at most max(|a|, |c|);
// by far more than the extended rounding of the quotient (two units of 2^-64) and of its literals.
// Crossing: b^2 > 1e-20 |d|^2 |e1|^2 |e2|^2 puts |b| above 1e-10 T, T = |d| |e1| |e2|, so its
// bound is within 1.36e-5 |b|, |det| lies within 1.00002 |b| and is certainly above tol: the
// first branch. u and v are then their numerators U, V against 1e-12 |det| with det's sign known,
// and u + v is U + V against |det|; the margins (1e-7 of a threshold, 1e-12 of u + v) lie far
// beyond the extended rounding of a quotient and a sum (a few units of 2^-64 of their arguments,
// hence the 1e-17 of |U| + |V|) and of its literals.
// The squared lengths and their products in double lie within 14 units of the exact ones, which
// the constants above leave room for.
//
// Every coordinate of d, e1, e2 and s within 1e30 keeps every product of either evaluation far
// from overflow, and R^2 and T^2 of at least 1e-250 keep the squared comparisons in double's
// normal range and every offset they pass above 1e-135; a product that underflowed in a cross or
// dot product moves a triple product by at most 2^-1074 x 1e30, which the absolute 1e-290 of the
// bounds covers. NaN fails every guard.
// `normal()` gives cross(e1, e2): computed where it is needed, or the one a caller already took
// (the same doubles either way).
template <typename Normal>
[[gnu::always_inline]] inline bool segmentMissesInDouble(const Point3& d, const Point3& e1,
                                                         const Point3& e2, const Point3& s,
                                                         const Normal& normal) {
  constexpr double kLargest = 1e60;  // squared length, each coordinate within 1e30
  constexpr double kSmallest = 1e-250;
  const double lengthS = s.x * s.x + s.y * s.y + s.z * s.z;
  const double lengthD = d.x * d.x + d.y * d.y + d.z * d.z;
  const double lengthE1 = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
  const double lengthE2 = e2.x * e2.x + e2.y * e2.y + e2.z * e2.z;
  if (!(lengthS <= kLargest && lengthD <= kLargest && lengthE1 <= kLargest &&
        lengthE2 <= kLargest)) {
    return false;
  }
  const double edges = lengthE1 * lengthE2;
  const Point3 n = normal();
  const double a = n.x * s.x + n.y * s.y + n.z * s.z;
  const double b = n.x * d.x + n.y * d.y + n.z * d.z;

  // Wholly on one side of the plane.
  const double c = a + b;
  const double aa = a * a;
  const double cc = c * c;
  const double planeLengths = lengthS * edges;
  if ((a > 0.0) == (c > 0.0) && planeLengths >= kSmallest && aa > 1.4e-28 * planeLengths &&
      cc > 1.4e-28 * (2.0 * (lengthS + lengthD) * edges) &&
      std::min(aa, cc) > 8e-24 * std::max(aa, cc)) {
    return true;
  }

  // Crossing the plane (or not) outside the triangle.
  const double crossLengths = lengthD * edges;
  if (!(crossLengths >= kSmallest && b * b > 1e-20 * crossLengths)) return false;
  const double dysz = d.y * s.z;
  const double dzsy = d.z * s.y;
  const double dzsx = d.z * s.x;
  const double dxsz = d.x * s.z;
  const double dxsy = d.x * s.y;
  const double dysx = d.y * s.x;
  const double mx = dysz - dzsy;
  const double my = dzsx - dxsz;
  const double mz = dxsy - dysx;
  const double rx = std::fabs(dysz) + std::fabs(dzsy);
  const double ry = std::fabs(dzsx) + std::fabs(dxsz);
  const double rz = std::fabs(dxsy) + std::fabs(dysx);
  // U = [s, d, e2] = -(m . e2) and V = [d, s, e1] = m . e1, each times det's sign (-b's).
  const double towardU = mx * e2.x + my * e2.y + mz * e2.z;
  const double towardV = mx * e1.x + my * e1.y + mz * e1.z;
  const double signedU = b > 0.0 ? towardU : -towardU;
  const double signedV = b > 0.0 ? -towardV : towardV;
  const double boundU =
      1e-15 * (rx * std::fabs(e2.x) + ry * std::fabs(e2.y) + rz * std::fabs(e2.z)) + 1e-290;
  const double boundV =
      1e-15 * (rx * std::fabs(e1.x) + ry * std::fabs(e1.y) + rz * std::fabs(e1.z)) + 1e-290;
  const double highDet = 1.00002 * std::fabs(b);
  const double threshold = 1.0000001e-12 * highDet;
  if (-signedU - boundU > threshold || -signedV - boundV > threshold) return true;
  const double sum = signedU + signedV;
  const double boundSum = boundU + boundV + 2.3e-16 * std::fabs(sum) +
                          1e-17 * (std::fabs(signedU) + std::fabs(signedV));
  return sum - boundSum > (1.0 + 2e-12) * highDet;
}

// With normal() giving cross(e1, e2), the triangle's double normal.
template <typename Normal>
[[gnu::always_inline]] inline int segmentTriangleInDouble(const Point3& d, const Point3& e1,
                                                          const Point3& e2, const Point3& s,
                                                          const Normal& normal) {
  if (segmentMissesInDouble(d, e1, e2, s, normal)) return kTrianglesDisjoint;
  // Squared lengths: sums of squares, relative error gamma3 in either precision.
  const double lengthD = d.x * d.x + d.y * d.y + d.z * d.z;
  const double lengthE1 = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
  const double lengthE2 = e2.x * e2.x + e2.y * e2.y + e2.z * e2.z;
  // Relative error of 1e-14 * sqrt(product): three squared lengths and two products halved by
  // the root, the root's and the constant's rounding in each precision; 4e-15 covers it.
  constexpr double kToleranceShare = 4e-15;

  const Point3 h = cross(d, e2);
  const FilteredDot det = filteredDot(e1, h);
  const double tol = filteredTolerance(lengthD, lengthE1, lengthE2);
  if (tol < 0.0 || !std::isfinite(det.value) || !std::isfinite(det.bound)) {
    return kSegmentUndecided;
  }
  const double absDet = std::fabs(det.value);
  if (absDet - det.bound > tol * (1.0 + kToleranceShare)) {
    if (det.bound > 0.25 * absDet) return kSegmentUndecided;
    const FilteredDot u = filteredQuotient(filteredDot(s, h), det.value, det.bound);
    if (!std::isfinite(u.value) || !std::isfinite(u.bound)) return kSegmentUndecided;
    const int below = certainlyBelow(u.value, u.bound, -1e-12);
    if (below != 0) return below == 1 ? kTrianglesDisjoint : kSegmentUndecided;
    const Point3 g = cross(s, e1);
    const FilteredDot v = filteredQuotient(filteredDot(d, g), det.value, det.bound);
    const FilteredDot w = filteredQuotient(filteredDot(e2, g), det.value, det.bound);
    if (!std::isfinite(v.value) || !std::isfinite(v.bound) || !std::isfinite(w.value) ||
        !std::isfinite(w.bound)) {
      return kSegmentUndecided;
    }
    // The extended u + v is rounded once more; so is this one.
    const double uv = u.value + v.value;
    const double uvBound = (u.bound + v.bound) * kBoundGrowth + 2.5e-16 * std::fabs(uv);
    const int outside = anyCertain(
        {certainlyBelow(v.value, v.bound, -1e-12), certainlyAbove(uv, uvBound, 1.000000000001)});
    if (outside != 0) return outside == 1 ? kTrianglesDisjoint : kSegmentUndecided;
    const int offSegment = anyCertain({certainlyBelow(w.value, w.bound, -1e-12),
                                       certainlyAbove(w.value, w.bound, 1.000000000001)});
    if (offSegment != 0) return offSegment == 1 ? kTrianglesDisjoint : kSegmentUndecided;
    // "At most" and "at least" are the negations of "above" and "below".
    const int touching = anyCertain({negated(certainlyAbove(u.value, u.bound, 1e-12)),
                                     negated(certainlyAbove(v.value, v.bound, 1e-12)),
                                     negated(certainlyBelow(uv, uvBound, 0.999999999999)),
                                     negated(certainlyAbove(w.value, w.bound, 1e-12)),
                                     negated(certainlyBelow(w.value, w.bound, 0.999999999999))});
    if (touching == kSegmentUndecided) return kSegmentUndecided;
    return touching == 1 ? kTrianglesAmbiguous : kTrianglesIntersect;
  }
  if (absDet + det.bound < tol * (1.0 - kToleranceShare)) {
    // Parallel to the plane: off it by more than its tolerance is disjoint; the rest, in the
    // plane, is left to the extended evaluation.
    const double lengthS = s.x * s.x + s.y * s.y + s.z * s.z;
    const double planeTol = filteredTolerance(lengthS, lengthE1, lengthE2);
    const FilteredDot offset = filteredDot(normal(), s);
    if (planeTol < 0.0 || !std::isfinite(offset.value) || !std::isfinite(offset.bound)) {
      return kSegmentUndecided;
    }
    if (std::fabs(offset.value) - offset.bound > planeTol * (1.0 + kToleranceShare)) {
      return kTrianglesDisjoint;
    }
  }
  return kSegmentUndecided;
}

// The double-precision filter in front of trianglesCoplanarExtended, on the same double normals
// nA, nB, their cross product and the differences b_k - a0. 1 or 0 where the extended evaluation
// is certain to answer true or false, else kSegmentUndecided.
//
// Both tests compare non-negative values with a threshold. In double the squared lengths carry a
// relative error of gamma3 (3.4e-16), their product and the threshold constant a few units more,
// the root of the tolerance half of that; the extended values are within 2e-18 of exact. A
// relative margin of 1e-13 on the threshold covers all of it with room to spare. Underflow is
// kept out by asking every length that scales a threshold to be at least 1e-280, where an
// underflowed product (at most 2^-1074 each) is far below the margin; anything not finite falls
// back, so does NaN (every comparison with it fails).
[[gnu::always_inline]] inline int coplanarInDouble(const Point3& nA, const Point3& nB,
                                                   const Point3 (&d)[3], bool& byNormals) {
  byNormals = false;
  constexpr double kSmallest = 1e-280;
  constexpr double kMargin = 1e-13;
  const Point3 c = cross(nA, nB);
  const double lengthA = nA.x * nA.x + nA.y * nA.y + nA.z * nA.z;
  const double lengthB = nB.x * nB.x + nB.y * nB.y + nB.z * nB.z;
  const double parallel = c.x * c.x + c.y * c.y + c.z * c.z;
  const double normalLimit = 1e-28 * (lengthA * lengthB);
  if (!(lengthA >= kSmallest) || !(lengthB >= kSmallest) || !(normalLimit >= kSmallest) ||
      !std::isfinite(normalLimit) || !std::isfinite(parallel)) {
    return kSegmentUndecided;
  }
  if (parallel > normalLimit * (1.0 + kMargin)) {
    byNormals = true;
    return 0;
  }
  if (!(parallel < normalLimit * (1.0 - kMargin))) return kSegmentUndecided;

  // The extended scale takes lengthA alone below a farthest squared distance of 1 and
  // lengthA x farthest from 1 on: both are lengthA x max(farthest, 1), so a double farthest on
  // the other side of 1 than the extended one changes the scale by its own rounding only.
  double farthest = 1.0;
  for (const Point3& dk : d) farthest = std::max(farthest, dk.x * dk.x + dk.y * dk.y + dk.z * dk.z);
  const double allowed = std::sqrt(lengthA * farthest) * 1e-14;
  if (!std::isfinite(allowed)) return kSegmentUndecided;
  bool allWithin = true;
  for (const Point3& dk : d) {
    const FilteredDot offset = filteredDot(nA, dk);
    if (!std::isfinite(offset.value) || !std::isfinite(offset.bound)) return kSegmentUndecided;
    const double distance = std::fabs(offset.value);
    if (distance - offset.bound > allowed * (1.0 + kMargin)) return 0;
    if (!(distance + offset.bound < allowed * (1.0 - kMargin))) allWithin = false;
  }
  return allWithin ? 1 : kSegmentUndecided;
}

}  // namespace

bool trianglesCoplanar(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2) {
  bool byNormals = false;
  return trianglesCoplanar(a0, a1, a2, b0, b1, b2, byNormals);
}

// The parallel-normals test reads nA and nB only through |nA|^2, |nB|^2, their product and
// |nA x nB|^2, in double and in extended precision alike. With products of doubles that are
// never contracted, nB x nA is -(nA x nB) bit for bit and the products commute, so the test gives
// the same answer with A and B swapped; the corner distances after it are measured from A's plane
// and do not.
namespace {

// The double normals and corner differences of the coplanar test, kept for the segment tests
// that follow it on the same corners (the helpers here are inlined into each entry point, as the
// single-caller filters were, so that nothing of the frame goes through memory needlessly): nA =
// (a1 - a0) x (a2 - a0), nB = (b1 - b0) x (b2 - b0) and toB[k] = b_k - a0.
struct PairFrame {
  Point3 nA;
  Point3 nB;
  Point3 toB[3];
};

[[gnu::always_inline]] inline PairFrame pairFrame(const Point3& a0, const Point3& a1,
                                                  const Point3& a2, const Point3& b0,
                                                  const Point3& b1, const Point3& b2) {
  return {cross(pointSub(a1, a0), pointSub(a2, a0)),
          cross(pointSub(b1, b0), pointSub(b2, b0)),
          {pointSub(b0, a0), pointSub(b1, a0), pointSub(b2, a0)}};
}

[[gnu::always_inline]] inline bool coplanarInFrame(const Point3& a0, const Point3& a1,
                                                   const Point3& a2, const Point3& b0,
                                                   const Point3& b1, const Point3& b2,
                                                   const PairFrame& frame, bool& byNormals) {
  const int filtered = coplanarInDouble(frame.nA, frame.nB, frame.toB, byNormals);
  if (filtered != kSegmentUndecided) return filtered == 1;
  return coplanarExtended(a0, a1, a2, b0, b1, b2, byNormals);
}

// intersectSegmentTriangle with the triangle's double normal n = (t1 - t0) x (t2 - t0) and
// s = p - t0 already taken.
[[gnu::always_inline]] inline int segmentTriangleWith(const Point3& p, const Point3& q,
                                                      const Point3& t0, const Point3& t1,
                                                      const Point3& t2, const Point3& n,
                                                      const Point3& s) {
  const int filtered = segmentTriangleInDouble(pointSub(q, p), pointSub(t1, t0), pointSub(t2, t0),
                                               s, [&n] { return n; });
  if (filtered != kSegmentUndecided) return filtered;
  return intersectSegmentTriangleExtended(p, q, t0, t1, t2);
}

}  // namespace

bool trianglesCoplanar(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2, bool& byNormals) {
  const Point3 nA = cross(pointSub(a1, a0), pointSub(a2, a0));
  const Point3 nB = cross(pointSub(b1, b0), pointSub(b2, b0));
  const Point3 d[3] = {pointSub(b0, a0), pointSub(b1, a0), pointSub(b2, a0)};
  const int filtered = coplanarInDouble(nA, nB, d, byNormals);
  if (filtered != kSegmentUndecided) return filtered == 1;
  return coplanarExtended(a0, a1, a2, b0, b1, b2, byNormals);
}

int intersectSegmentTriangle(const Point3& p, const Point3& q, const Point3& t0, const Point3& t1,
                             const Point3& t2) {
  const Point3 e1 = pointSub(t1, t0);
  const Point3 e2 = pointSub(t2, t0);
  const int filtered = segmentTriangleInDouble(pointSub(q, p), e1, e2, pointSub(p, t0),
                                               [&e1, &e2] { return cross(e1, e2); });
  if (filtered != kSegmentUndecided) return filtered;
  return intersectSegmentTriangleExtended(p, q, t0, t1, t2);
}

int intersectSegmentTriangleExtended(const Point3& p, const Point3& q, const Point3& t0,
                                     const Point3& t1, const Point3& t2) {
  const Point3 d = pointSub(q, p);
  const Point3 e1 = pointSub(t1, t0);
  const Point3 e2 = pointSub(t2, t0);
  const Point3 s = pointSub(p, t0);
  const Extended lengthE1 = squaredLength(e1);
  const Extended lengthE2 = squaredLength(e2);

  const Point3 h = cross(d, e2);
  const Extended det = dotExtended(e1, h);
  const Extended tol = std::max(1e-14L * std::sqrt(squaredLength(d) * lengthE1 * lengthE2), kFloor);
  if (std::fabs(det) > tol) {
    // The segment crosses the plane: u, v are the barycentric place of the crossing, w its
    // place along the segment.
    const Extended r = 1.0L / det;
    const Extended u = dotExtended(s, h) * r;
    if (u < -1e-12L) return kTrianglesDisjoint;
    const Point3 g = cross(s, e1);
    const Extended v = dotExtended(d, g) * r;
    if (v < -1e-12L || u + v > 1.000000000001L) return kTrianglesDisjoint;
    const Extended w = dotExtended(e2, g) * r;
    if (w < -1e-12L || w > 1.000000000001L) return kTrianglesDisjoint;
    if (u <= 1e-12L || v <= 1e-12L || u + v >= 0.999999999999L || w <= 1e-12L ||
        w >= 0.999999999999L) {
      return kTrianglesAmbiguous;
    }
    return kTrianglesIntersect;
  }

  const Point3 n = cross(e1, e2);
  const Extended planeTol =
      std::max(1e-14L * std::sqrt(squaredLength(s) * lengthE1 * lengthE2), kFloor);
  if (std::fabs(dotExtended(n, s)) > planeTol) return kTrianglesDisjoint;

  // The segment lies in the triangle's plane: decide in 2-D.
  const int dropped = droppedAxis(n);
  const ProjectedPoint pp = project(p, dropped);
  const ProjectedPoint pq = project(q, dropped);
  ProjectedTriangle tri;
  tri.corners = {project(t0, dropped), project(t1, dropped), project(t2, dropped)};
  const ProjectedPoint& origin = tri.corners[0];
  Extended m = 1.0L;
  m = std::max(m, offsetFrom(pp, origin));
  m = std::max(m, offsetFrom(pq, origin));
  for (const ProjectedPoint& corner : tri.corners) m = std::max(m, offsetFrom(corner, origin));
  const Extended tau = m * 1e-14L;
  const Extended epsilon = m * m * 1e-14L;

  const int inP = classifyPointInTriangle(pp, tri, epsilon);
  if (inP == 1) return kTrianglesIntersect;
  const int inQ = classifyPointInTriangle(pq, tri, epsilon);
  if (inQ == 1) return kTrianglesIntersect;
  bool ambiguous = inP == 0 || inQ == 0;

  for (std::size_t i = 0; i < 3; ++i) {
    const ProjectedPoint& start = tri.corners[i];
    const ProjectedPoint& end = tri.corners[(i + 1) % 3];
    if (segmentsCrossStrictly(pp, pq, start, end, epsilon)) return kTrianglesIntersect;
    if (intervalsOverlap(pp.x, pq.x, start.x, end.x, tau) &&
        intervalsOverlap(pp.y, pq.y, start.y, end.y, tau)) {
      const int sidesOfEdge =
          signWithin(orient(pp, pq, start), epsilon) * signWithin(orient(pp, pq, end), epsilon);
      const int sidesOfSegment =
          signWithin(orient(start, end, pp), epsilon) * signWithin(orient(start, end, pq), epsilon);
      // Neither wholly on one side of the other: they touch or overlap along a line.
      if (sidesOfEdge != 1 && sidesOfSegment != 1) ambiguous = true;
    }
  }
  return ambiguous ? kTrianglesAmbiguous : kTrianglesDisjoint;
}

namespace {

// The side tests of coplanar triangles in double, in front of the extended ones. The projection
// drops the same coordinate (chosen from the same double normal), and a projected coordinate is
// the double itself in both, so the two differ only in the rounding of the differences, the two
// products and their difference in orient, and in that of the offsets that scale epsilon. A sign
// is answered only where the double value and its bound lie wholly beyond epsilon or wholly
// inside it; one undecided sign sends the whole decision to the extended evaluation.
constexpr int kSignUndecided = 2;

struct PlanarPoint {
  double x = 0.0;
  double y = 0.0;
};

using PlanarTriangle = std::array<PlanarPoint, 3>;

PlanarPoint projectInDouble(const Point3& p, int dropped) {
  switch (dropped) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.x, p.z};
    default:
      return {p.x, p.y};
  }
}

double offsetInDouble(const PlanarPoint& p, const PlanarPoint& origin) {
  return std::max(std::fabs(p.x - origin.x), std::fabs(p.y - origin.y));
}

// epsilon = m^2 x 1e-14 with m the largest offset (at least 1): the double m is within a unit of
// the extended one, the square and the constant add two more, so 1e-13 of epsilon covers it.
constexpr double kEpsilonShare = 1e-13;

// Where a double orientation may fall relative to epsilon: beyond `outer` it is certainly past
// the extended epsilon, within `inner` certainly inside it.
struct SignBand {
  double outer;
  double inner;
};

SignBand signBand(double epsilon) {
  return {epsilon * (1.0 + kEpsilonShare), epsilon * (1.0 - kEpsilonShare)};
}

// signWithin(orient(p, q, r), epsilon) as the extended evaluation gives it, or kSignUndecided,
// with (ex, ey) = q - p. Both evaluations are within 3 units of their own precision of the exact
// determinant of the given doubles, relative to the sum of the two products' magnitudes (the
// classic bound of the 2-D orientation); 4e-16 of that sum covers the two together. A value or
// bound that is not finite fails every comparison and stays undecided.
inline int signInDouble(double ex, double ey, const PlanarPoint& p, const PlanarPoint& r,
                        const SignBand& band) {
  const double left = ex * (r.y - p.y);
  const double right = ey * (r.x - p.x);
  const double value = left - right;
  const double bound = 4e-16 * (std::fabs(left) + std::fabs(right)) + 1e-300;
  const double low = value - bound;
  const double high = value + bound;
  if (low > band.outer) return 1;
  if (high < -band.outer) return -1;
  if (high < band.inner && low > -band.inner) return 0;
  return kSignUndecided;
}

int signInDouble(const PlanarPoint& p, const PlanarPoint& q, const PlanarPoint& r, double epsilon) {
  return signInDouble(q.x - p.x, q.y - p.y, p, r, signBand(epsilon));
}

// coplanarSides in double; false when any sign is undecided. Each edge's difference is taken
// once; it is the same double orient computes for every corner.
bool coplanarSidesInDouble(const PlanarTriangle& a, const PlanarTriangle& b, double epsilon,
                           CoplanarSides& sides) {
  const SignBand band = signBand(epsilon);
  bool decided = true;
  for (std::size_t i = 0; i < 3; ++i) {
    const PlanarPoint& pa = a[i];
    const PlanarPoint& qa = a[(i + 1) % 3];
    const PlanarPoint& pb = b[i];
    const PlanarPoint& qb = b[(i + 1) % 3];
    const double eax = qa.x - pa.x;
    const double eay = qa.y - pa.y;
    const double ebx = qb.x - pb.x;
    const double eby = qb.y - pb.y;
    for (std::size_t j = 0; j < 3; ++j) {
      sides.onFirst[i][j] = signInDouble(eax, eay, pa, b[j], band);
      sides.onSecond[i][j] = signInDouble(ebx, eby, pb, a[j], band);
      decided = decided && sides.onFirst[i][j] != kSignUndecided &&
                sides.onSecond[i][j] != kSignUndecided;
    }
  }
  return decided;
}

// The side tests of two coplanar triangles with epsilon from the largest offset of A's corners
// from `originA` and of B's from `originB` (both A's first corner when the faces share one),
// in double where every sign is certain, else in extended precision.
CoplanarSides coplanarSidesOf(const Point3& a0, const Point3& a1, const Point3& a2,
                              const Point3& b0, const Point3& b1, const Point3& b2,
                              bool sharedOrigin) {
  const int dropped = droppedAxis(cross(pointSub(a1, a0), pointSub(a2, a0)));
  const PlanarTriangle pa = {projectInDouble(a0, dropped), projectInDouble(a1, dropped),
                             projectInDouble(a2, dropped)};
  const PlanarTriangle pb = {projectInDouble(b0, dropped), projectInDouble(b1, dropped),
                             projectInDouble(b2, dropped)};
  double m = 1.0;
  for (const PlanarPoint& corner : pa) m = std::max(m, offsetInDouble(corner, pa[0]));
  for (const PlanarPoint& corner : pb) {
    m = std::max(m, offsetInDouble(corner, sharedOrigin ? pa[0] : pb[0]));
  }
  CoplanarSides sides{};
  if (coplanarSidesInDouble(pa, pb, m * m * 1e-14, sides)) return sides;

  const ProjectedTriangles proj = projectCoplanarTriangles(a0, a1, a2, b0, b1, b2);
  Extended mExtended = 1.0L;
  for (const ProjectedPoint& corner : proj.first.corners) {
    mExtended = std::max(mExtended, offsetFrom(corner, proj.first.corners[0]));
  }
  for (const ProjectedPoint& corner : proj.second.corners) {
    mExtended = std::max(mExtended, offsetFrom(corner, sharedOrigin ? proj.first.corners[0]
                                                                    : proj.second.corners[0]));
  }
  return coplanarSides(proj.first, proj.second, mExtended * mExtended * 1e-14L);
}

}  // namespace

int intersectTriangleEdges(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                           const Point3& b1, const Point3& b2) {
  const Point3* corners[3] = {&a0, &a1, &a2};
  bool ambiguous = false;
  for (std::size_t i = 0; i < 3; ++i) {
    const int verdict = intersectSegmentTriangle(*corners[i], *corners[(i + 1) % 3], b0, b1, b2);
    if (verdict == kTrianglesIntersect) return kTrianglesIntersect;
    if (verdict == kTrianglesAmbiguous) ambiguous = true;
  }
  return ambiguous ? kTrianglesAmbiguous : kTrianglesDisjoint;
}

int intersectOppositeEdge(const std::vector<Point3>& points, const Face& face,
                          std::uint64_t sharedVertex, const Point3& t0, const Point3& t1,
                          const Point3& t2) {
  std::uint64_t ends[3] = {0, 0, 0};
  std::size_t count = 0;
  for (int i = 0; i < 3; ++i) {
    if (face[i] != sharedVertex) ends[count++] = face[i];
  }
  if (count != 2 || ends[0] >= points.size() || ends[1] >= points.size()) {
    return kTrianglesAmbiguous;
  }
  return intersectSegmentTriangle(points[ends[0]], points[ends[1]], t0, t1, t2);
}

int intersectTriangles(const Point3& a0, const Point3& a1, const Point3& a2, const Point3& b0,
                       const Point3& b1, const Point3& b2) {
  if (!cornersSettled(a0, a1, a2, b0, b1, b2)) return kTrianglesAmbiguous;
  if (!trianglesCoplanar(a0, a1, a2, b0, b1, b2)) {
    const int c = intersectTriangleEdges(a0, a1, a2, b0, b1, b2);
    if (c == kTrianglesIntersect) return kTrianglesIntersect;
    const int d = intersectTriangleEdges(b0, b1, b2, a0, a1, a2);
    if (d == kTrianglesIntersect) return kTrianglesIntersect;
    return c == kTrianglesAmbiguous ? kTrianglesAmbiguous : d;
  }

  // Each triangle measured from its own first corner.
  const CoplanarSides sides = coplanarSidesOf(a0, a1, a2, b0, b1, b2, false);
  bool ambiguous = false;
  for (std::size_t i = 0; i < 3; ++i) {
    const int where = classifyFirstCorner(sides, i);
    if (where == 1) return kTrianglesIntersect;
    if (where == 0) ambiguous = true;
  }
  for (std::size_t j = 0; j < 3; ++j) {
    const int where = classifySecondCorner(sides, j);
    if (where == 1) return kTrianglesIntersect;
    if (where == 0) ambiguous = true;
  }
  if (anyEdgesCrossBySides(sides)) return kTrianglesIntersect;
  return ambiguous ? kTrianglesAmbiguous : kTrianglesDisjoint;
}

SharedVertices sharedVertices(const Face& faceA, const Face& faceB) {
  SharedVertices out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (faceA[i] == faceB[j]) out.indices[out.count++] = static_cast<std::uint32_t>(faceA[i]);
    }
  }
  std::sort(out.indices.begin(),
            std::next(out.indices.begin(), static_cast<std::ptrdiff_t>(out.count)));
  return out;
}

int Mesh::intersectTrianglesSharingVertices(const Face& faceA, const Face& faceB) const {
  bool orderFree = false;
  return intersectTrianglesSharingVertices(faceA, faceB, orderFree);
}

// Order-free are the answers given before the coplanar test (an index out of range, corners not
// settled, more than two equal corner pairs: each test reads both faces alike) and every answer
// after a coplanar test decided by the normals, which is symmetric. Past it two common corners
// give disjoint, and one common corner v gives intersect when either face's edge opposite v meets
// the other triangle, else ambiguous when either is ambiguous, else disjoint: the two calls are
// the same calls with the faces swapped and the combination is symmetric in them. No common
// corner (the corners-only test) and the coplanar paths, measured from A's first corner, are not.
int Mesh::intersectTrianglesSharingVertices(const Face& faceA, const Face& faceB,
                                            bool& orderFree) const {
  orderFree = true;
  for (int i = 0; i < 3; ++i) {
    if (faceA[i] >= points.size() || faceB[i] >= points.size()) return kTrianglesAmbiguous;
  }
  const Point3& a0 = points[faceA.a];
  const Point3& a1 = points[faceA.b];
  const Point3& a2 = points[faceA.c];
  const Point3& b0 = points[faceB.a];
  const Point3& b1 = points[faceB.b];
  const Point3& b2 = points[faceB.c];
  if (!cornersSettled(a0, a1, a2, b0, b1, b2)) return kTrianglesAmbiguous;

  // The shared indices as the faces hold them, and how many equal corner pairs there are (the
  // count of sharedVertices, without building and sorting its list).
  std::uint64_t common[2] = {0, 0};
  std::size_t found = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (faceA[i] != faceB[j]) continue;
      if (found < 2) common[found] = faceA[i];
      ++found;
    }
  }
  if (found == 0) {
    orderFree = false;
    return intersectTriangles(a0, a1, a2, b0, b1, b2);
  }
  if (found > 2) return kTrianglesAmbiguous;
  // One index met twice (a face that repeats it): two entries but no edge between them.
  const bool repeatedShared = found == 2 && common[0] == common[1];
  if (found == 2 && common[1] < common[0]) std::swap(common[0], common[1]);

  bool byNormals = false;
  const PairFrame frame = pairFrame(a0, a1, a2, b0, b1, b2);
  const bool coplanar = coplanarInFrame(a0, a1, a2, b0, b1, b2, frame, byNormals);
  orderFree = byNormals;
  if (coplanar) {
    // In one plane the fold test needs an edge to fold over, and the repeating face has no
    // plane of its own to judge by.
    if (repeatedShared) return kTrianglesAmbiguous;
    if (found == 2) {
      // The corners holding the smaller and the larger shared index, and the third corner.
      std::size_t a[3] = {0, 0, 0};
      std::size_t b[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        const std::size_t corner = static_cast<std::size_t>(i);
        a[faceA[i] == common[0] ? 0 : (faceA[i] == common[1] ? 1 : 2)] = corner;
        b[faceB[i] == common[0] ? 0 : (faceB[i] == common[1] ? 1 : 2)] = corner;
      }
      int k = kSignUndecided;
      int side = kSignUndecided;
      {
        // Both triangles measured from A's first corner: they share a corner, so one origin
        // serves.
        const int dropped = droppedAxis(cross(pointSub(a1, a0), pointSub(a2, a0)));
        const PlanarTriangle ca = {projectInDouble(a0, dropped), projectInDouble(a1, dropped),
                                   projectInDouble(a2, dropped)};
        const PlanarTriangle cb = {projectInDouble(b0, dropped), projectInDouble(b1, dropped),
                                   projectInDouble(b2, dropped)};
        double m = 1.0;
        for (const PlanarPoint& corner : ca) m = std::max(m, offsetInDouble(corner, ca[0]));
        for (const PlanarPoint& corner : cb) m = std::max(m, offsetInDouble(corner, ca[0]));
        const double epsilon = m * m * 1e-14;
        k = signInDouble(ca[a[0]], ca[a[1]], ca[a[2]], epsilon);
        side = signInDouble(cb[b[0]], cb[b[1]], cb[b[2]], epsilon);
      }
      if (k == kSignUndecided || side == kSignUndecided) {
        const ProjectedTriangles proj = projectCoplanarTriangles(a0, a1, a2, b0, b1, b2);
        const ProjectedPoint origin = proj.first.corners[0];
        Extended m = 1.0L;
        for (const ProjectedPoint& corner : proj.first.corners) {
          m = std::max(m, offsetFrom(corner, origin));
        }
        for (const ProjectedPoint& corner : proj.second.corners) {
          m = std::max(m, offsetFrom(corner, origin));
        }
        const Extended epsilon = m * m * 1e-14L;
        const auto& ca = proj.first.corners;
        const auto& cb = proj.second.corners;
        k = signWithin(orient(ca[a[0]], ca[a[1]], ca[a[2]]), epsilon);
        side = signWithin(orient(cb[b[0]], cb[b[1]], cb[b[2]]), epsilon);
      }
      // Third corners on the same side of the shared edge: the faces fold onto each other.
      if (side == 1 && k != 0) return k == 1 ? kTrianglesIntersect : kTrianglesDisjoint;
      if (side == -1 && k != 0) return k == -1 ? kTrianglesIntersect : kTrianglesDisjoint;
      return kTrianglesAmbiguous;
    }

    const std::uint64_t v = common[0];
    const CoplanarSides sides = coplanarSidesOf(a0, a1, a2, b0, b1, b2, true);
    bool ambiguous = false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (faceA[static_cast<int>(i)] == v) continue;
      const int where = classifyFirstCorner(sides, i);
      if (where == 1) return kTrianglesIntersect;
      if (where == 0) ambiguous = true;
    }
    for (std::size_t j = 0; j < 3; ++j) {
      if (faceB[static_cast<int>(j)] == v) continue;
      const int where = classifySecondCorner(sides, j);
      if (where == 1) return kTrianglesIntersect;
      if (where == 0) ambiguous = true;
    }
    if (anyEdgesCrossBySides(sides)) return kTrianglesIntersect;
    return ambiguous ? kTrianglesAmbiguous : kTrianglesDisjoint;
  }

  // In two planes through a common edge the faces meet only along that edge; a face that
  // repeats the one common index counts the same, off the other's plane.
  if (found == 2) return kTrianglesDisjoint;

  // One common corner, held once by each face (a second would make a second equal pair): each
  // face's other two corners, in its order, are the edge intersectOppositeEdge takes. The
  // coplanar test's normals are the segment tests' triangle normals, and for B's edge against A
  // its first end less a0 is one of the differences it took.
  const std::uint64_t v = common[0];
  const int skipB = faceB.a == v ? 0 : (faceB.b == v ? 1 : 2);
  const int skipA = faceA.a == v ? 0 : (faceA.b == v ? 1 : 2);
  const int firstB = skipB == 0 ? 1 : 0;
  const int secondB = skipB == 2 ? 1 : 2;
  const int firstA = skipA == 0 ? 1 : 0;
  const int secondA = skipA == 2 ? 1 : 2;
  const Point3& pB = points[faceB[firstB]];
  const Point3& qB = points[faceB[secondB]];
  const int f = segmentTriangleWith(pB, qB, a0, a1, a2, frame.nA,
                                    frame.toB[static_cast<std::size_t>(firstB)]);
  if (f == kTrianglesIntersect) return kTrianglesIntersect;
  const Point3& pA = points[faceA[firstA]];
  const Point3& qA = points[faceA[secondA]];
  const int h = segmentTriangleWith(pA, qA, b0, b1, b2, frame.nB, pointSub(pA, b0));
  if (h == kTrianglesIntersect) return kTrianglesIntersect;
  if (h == kTrianglesAmbiguous) return kTrianglesAmbiguous;
  return f;
}

}  // namespace veltis
