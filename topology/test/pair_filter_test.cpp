// The double-precision answers of the pair tests against the extended evaluations they stand in
// for, tolerance dead zones and all.
//
// The segment test: intersectSegmentTriangle must give intersectSegmentTriangleExtended's
// verdict on every input. The inputs aim at the places where a double answer could go wrong:
// the edges of neighbouring faces on curved patches down to tiny dihedral angles, segment ends
// and crossing points placed at multiples of each tolerance of the extended evaluation, lattice
// points that land exactly on planes and edges, and magnitudes from subnormal to overflowing,
// NaN and infinity.
//
// The separating-axis test: trianglesSeparated takes the pair's corners once for all its axes;
// its answer must be that of the extended test on any of the seventeen axes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/types/vec3.h"
#include "topology/triangle_pair_kernel.h"
#include "topology/triangle_separation.h"

namespace veltis {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct SegmentCase {
  Point3 p, q, t0, t1, t2;
};

std::string describe(const SegmentCase& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                "p (%.17g, %.17g, %.17g) q (%.17g, %.17g, %.17g) t0 (%.17g, %.17g, %.17g) "
                "t1 (%.17g, %.17g, %.17g) t2 (%.17g, %.17g, %.17g)",
                c.p.x, c.p.y, c.p.z, c.q.x, c.q.y, c.q.z, c.t0.x, c.t0.y, c.t0.z, c.t1.x, c.t1.y,
                c.t1.z, c.t2.x, c.t2.y, c.t2.z);
  return text;
}

// Compares one case; counts the reference's verdicts so that a test can show it met each.
struct Checker {
  std::size_t verdicts[3] = {0, 0, 0};
  std::size_t cases = 0;

  bool check(const SegmentCase& c) {
    const int expected = intersectSegmentTriangleExtended(c.p, c.q, c.t0, c.t1, c.t2);
    const int filtered = intersectSegmentTriangle(c.p, c.q, c.t0, c.t1, c.t2);
    ++cases;
    if (expected >= 0 && expected < 3) ++verdicts[expected];
    if (filtered == expected) return true;
    ADD_FAILURE() << "filtered " << filtered << " extended " << expected << ": " << describe(c);
    return false;
  }
};

Point3& corner(SegmentCase& c, std::size_t i) {
  switch (i) {
    case 0:
      return c.p;
    case 1:
      return c.q;
    case 2:
      return c.t0;
    case 3:
      return c.t1;
    default:
      return c.t2;
  }
}

Point3 add(const Point3& a, const Point3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 scaled(const Point3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double norm(const Point3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The edges of a fan of faces around one vertex on the patch z = k (x^2 + sign y^2) / 2, at
// radius `scale` (convex for sign 1, a saddle for -1): every edge of the fan against every face
// of it, which holds the opposite edges of faces sharing the centre, edges sharing a corner with
// the face, and the face's own edges. With k from 0 to 1 the dihedral angles between
// neighbouring faces run from none to large, through the range where the edge's offsets from
// the plane sink into the tolerances.
TEST(SegmentFilter, FanEdgesOnCurvedPatchesMatchTheExtendedEvaluation) {
  std::mt19937_64 random(0xfa17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double curvatures[] = {0.0,   1e-17, 1e-16, 1e-15, 3e-15, 1e-14, 3e-14, 1e-13,
                               1e-12, 1e-11, 1e-9,  1e-6,  1e-3,  0.05,  0.3,   1.0};
  Checker checker;
  for (int round = 0; round < 600; ++round) {
    const double k = curvatures[static_cast<std::size_t>(round) % std::size(curvatures)];
    const double sign = (round / 16) % 2 == 0 ? 1.0 : -1.0;
    const double scale = std::pow(10.0, static_cast<double>(random() % 7) - 3.0);
    const double shift = random() % 3 == 0 ? 1e5 : 0.0;
    const std::size_t spokes = 5 + random() % 4;
    auto onPatch = [&](double x, double y) {
      return Point3{x * scale + shift, y * scale - shift,
                    0.5 * k * (x * x + sign * y * y) * scale + shift};
    };
    std::vector<Point3> ring;
    for (std::size_t i = 0; i < spokes; ++i) {
      const double angle =
          (static_cast<double>(i) + 0.4 * unit(random)) * 2.0 * kPi / static_cast<double>(spokes);
      const double radius = 0.5 + unit(random);
      ring.push_back(onPatch(radius * std::cos(angle), radius * std::sin(angle)));
    }
    const Point3 centre = onPatch(0.0, 0.0);
    for (std::size_t f = 0; f < spokes; ++f) {
      const Point3 corners[3] = {centre, ring[f], ring[(f + 1) % spokes]};
      const std::size_t rotation = random() % 3;
      const Point3& t0 = corners[rotation];
      const Point3& t1 = corners[(rotation + 1) % 3];
      const Point3& t2 = corners[(rotation + 2) % 3];
      for (std::size_t e = 0; e < spokes; ++e) {
        const Point3& a = ring[e];
        const Point3& b = ring[(e + 1) % spokes];
        if (!checker.check({a, b, t0, t1, t2}) || !checker.check({b, a, t0, t1, t2}) ||
            !checker.check({centre, a, t0, t1, t2})) {
          return;
        }
      }
    }
  }
  EXPECT_GT(checker.verdicts[0], checker.cases / 4);
  EXPECT_GT(checker.verdicts[2], checker.cases / 4);
}

// Random triangles with segments built around each tolerance of the extended evaluation, by
// multiples `m` of it from well inside to well beyond, and near the filter's own margins:
// - one side: p high over the triangle, q over it at m x 1e-12 of p's height (w at 1 + m 1e-12);
// - parallel: both ends at m x 1e-14 |s| |e1| |e2| / |n| over the plane (the plane tolerance),
//   q tilted by m' x 1e-14 |d| |e1| |e2| (the determinant's tolerance) or by m' x 1e-10;
// - crossing: through a point of the plane at u or v of -m 1e-12 or u + v of 1 + m 1e-12, the
//   crossing at w of m 1e-12, 1 - m 1e-12 or inside, the direction steep or nearly parallel.
TEST(SegmentFilter, SegmentsAtTheTolerancesMatchTheExtendedEvaluation) {
  std::mt19937_64 random(0x70e5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double multiples[] = {0.0,  0.3,       0.9,    0.999999, 1.0,  1.000001, 1.00002,
                              1.1,  1.2,       1.5,    2.0,      2.5,  2.6,      3.0,
                              10.0, 100.0,     1e4,    -1.0,     -2.6, 1.183,    1.184,
                              0.5,  0.9999999, 1.0001, 4.0,      7.0,  1e8,      1e12};
  auto multiple = [&]() { return multiples[random() % std::size(multiples)]; };
  Checker checker;
  for (int round = 0; round < 60000; ++round) {
    const double scale = std::pow(10.0, static_cast<double>(random() % 9) - 4.0);
    const double shift = random() % 4 == 0 ? std::pow(10.0, static_cast<double>(random() % 6)) : 0;
    auto point = [&]() {
      return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
    };
    const Point3 t0 = point(), t1 = point(), t2 = point();
    const Point3 e1{t1.x - t0.x, t1.y - t0.y, t1.z - t0.z};
    const Point3 e2{t2.x - t0.x, t2.y - t0.y, t2.z - t0.z};
    const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double nLength = norm(n);
    if (!(nLength > 1e-6 * scale * scale)) continue;
    const Point3 up = scaled(n, 1.0 / nLength);
    auto at = [&](double u, double v, double height) {
      return add(add(t0, add(scaled(e1, u), scaled(e2, v))), scaled(up, height));
    };
    auto inside = [&](double& u, double& v) {
      u = 0.5 * (unit(random) + 1.0);
      v = 0.5 * (unit(random) + 1.0) * (1.0 - u);
    };
    const double e1Length = norm(e1), e2Length = norm(e2);
    double u0, v0, u1, v1;
    inside(u0, v0);
    inside(u1, v1);
    SegmentCase c{{}, {}, t0, t1, t2};
    switch (random() % 3) {
      case 0: {  // one side
        const double height = (random() % 2 == 0 ? 1.0 : -1.0) * scale * (0.1 + unit(random));
        c.p = at(u0, v0, height);
        c.q = at(u1, v1, multiple() * 1e-12 * height);
        break;
      }
      case 1: {  // parallel, about the plane and the determinant tolerances
        const double sLength = norm(add(scaled(e1, u0), scaled(e2, v0)));
        const double height = multiple() * 1e-14 * sLength * e1Length * e2Length / nLength;
        c.p = at(u0, v0, height);
        const Point3 flat = at(u1, v1, height);
        const double dLength = norm({flat.x - c.p.x, flat.y - c.p.y, flat.z - c.p.z});
        const double tilt =
            random() % 2 == 0 ? 1e-14 * dLength * e1Length * e2Length / nLength : 1e-10 * dLength;
        c.q = add(flat, scaled(up, multiple() * tilt));
        break;
      }
      default: {  // crossing near an edge line, or near the segment's own ends
        double u = u0, v = v0;
        switch (random() % 4) {
          case 0:
            u = -multiple() * 1e-12;
            break;
          case 1:
            v = -multiple() * 1e-12;
            break;
          case 2:
            v = 1.0 - u + multiple() * 1e-12;
            break;
          default:
            break;
        }
        const Point3 through = at(u, v, 0.0);
        Point3 direction = point();
        direction = {direction.x - shift, direction.y, direction.z};
        if (random() % 3 == 0) {  // nearly parallel to the plane
          const double along = direction.x * up.x + direction.y * up.y + direction.z * up.z;
          direction = add(direction, scaled(up, -along + multiple() * 1e-10 * norm(direction)));
        }
        const double w = random() % 3 == 0   ? multiple() * 1e-12
                         : random() % 2 == 0 ? 1.0 - multiple() * 1e-12
                                             : 0.5 * (unit(random) + 1.0);
        c.p = add(through, scaled(direction, -w));
        c.q = add(c.p, direction);
        break;
      }
    }
    if (random() % 2 == 0) std::swap(c.p, c.q);
    if (!checker.check(c)) return;
  }
  for (const std::size_t count : checker.verdicts) EXPECT_GT(count, checker.cases / 20);
}

// Lattice corners (exact zeros: ends on the plane, on edge lines, in the plane), then the same
// inputs scaled by powers of two (exact until they leave double's range) from subnormal to the
// edge of overflow, around the 1e30 up to which the filter answers, and with one coordinate made
// NaN, infinite or huge.
TEST(SegmentFilter, LatticesExtremeMagnitudesAndNonFiniteInputsMatchTheExtendedEvaluation) {
  std::mt19937_64 random(0x1a7);
  const int exponents[] = {-1070, -1040, -900, -600, -420, -300, -120, -40, 0,
                           40,    99,    100,  120,  300,  420,  600,  900, 1000};
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        1e308,
                        1e31,
                        1e29,
                        std::numeric_limits<double>::denorm_min(),
                        -0.0};
  Checker checker;
  for (int round = 0; round < 20000; ++round) {
    auto lattice = [&]() {
      return Point3{static_cast<double>(random() % 5) - 2.0,
                    static_cast<double>(random() % 5) - 2.0,
                    static_cast<double>(random() % 3) - 1.0};
    };
    SegmentCase c{lattice(), lattice(), lattice(), lattice(), lattice()};
    if (!checker.check(c)) return;

    const double factor = std::ldexp(1.0, exponents[random() % std::size(exponents)]);
    SegmentCase big = c;
    for (std::size_t i = 0; i < 5; ++i) corner(big, i) = scaled(corner(big, i), factor);
    if (!checker.check(big)) return;

    // Coordinates of about 1e30, either side of the filter's limit.
    const double near = (random() % 2 == 0 ? 0.9e30 : 1.1e30) / 2.0;
    SegmentCase far = c;
    for (std::size_t i = 0; i < 5; ++i) corner(far, i) = scaled(corner(far, i), near);
    if (!checker.check(far)) return;

    SegmentCase broken = c;
    Point3& target = corner(broken, random() % 5);
    double& coordinate = random() % 3 == 0 ? target.x : (random() % 2 == 0 ? target.y : target.z);
    coordinate = odd[random() % std::size(odd)];
    if (!checker.check(broken)) return;
  }
  EXPECT_GT(checker.verdicts[0], checker.cases / 10);
  EXPECT_GT(checker.verdicts[1], checker.cases / 20);
  EXPECT_GT(checker.verdicts[2], checker.cases / 10);
}

TEST(SeparationFilter, PairAnswerIsAnyOfTheExtendedAxisTests) {
  std::mt19937_64 random(0x5e7a);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 1e300};
  std::size_t answers[2] = {0, 0};
  for (int round = 0; round < 20000; ++round) {
    const double scale = std::pow(10.0, static_cast<double>(random() % 10) - 3.0);
    const double shift = random() % 3 == 0 ? std::pow(10.0, static_cast<double>(random() % 7)) : 0;
    const bool lattice = random() % 4 == 0;
    auto point = [&]() {
      if (lattice) {
        return Point3{static_cast<double>(random() % 5) * scale + shift,
                      static_cast<double>(random() % 5) * scale,
                      static_cast<double>(random() % 5) * scale};
      }
      return Point3{unit(random) * scale + shift, unit(random) * scale, unit(random) * scale};
    };
    Point3 a[3] = {point(), point(), point()};
    Point3 b[3] = {point(), point(), point()};
    switch (random() % 5) {
      case 0: {  // A moved off by about the tolerance, along a random direction
        const double gap = (0.5 + unit(random)) * 1e-14 * (scale + shift) * 4.0;
        const Point3 dir{unit(random), unit(random), unit(random)};
        for (int k = 0; k < 3; ++k) b[k] = add(a[k], scaled(dir, gap));
        break;
      }
      case 1:  // sharing a corner
        b[random() % 3] = a[random() % 3];
        break;
      case 2: {  // in the plane z = 0, B's long edge facing A across a gap that only an
                 // in-plane edge normal of B shows
        for (Point3& corner : a) corner.z = 0.0;
        const double turn = 3.0 * unit(random);
        const Point3 m{std::cos(turn), std::sin(turn), 0.0};
        const Point3 along{-m.y, m.x, 0.0};
        double highest = -1e300;
        for (const Point3& corner : a) highest = std::max(highest, dot(m, corner));
        const double gap = (random() % 2 == 0 ? 1e-3 * scale : 0.0) +
                           (0.5 + unit(random)) * 1e-14 * (scale + shift) * 4.0;
        const Point3 foot = add(scaled(m, highest + gap), scaled(along, dot(along, a[0])));
        b[0] = add(foot, scaled(along, -20.0 * scale));
        b[1] = add(foot, scaled(along, 20.0 * scale));
        b[2] = add(foot, scaled(m, 5.0 * scale));
        for (Point3& corner : b) corner.z = 0.0;
        if (random() % 2 == 0) std::swap(b[0], b[1]);
        break;
      }
      case 3:  // one coordinate not finite, or huge
        (random() % 2 == 0 ? b[random() % 3].y : b[random() % 3].z) =
            odd[random() % std::size(odd)];
        break;
      default:
        break;
    }
    bool expected = false;
    const bool finiteCorners = std::isfinite(a[0].x + a[0].y + a[0].z + a[1].x + a[1].y + a[1].z +
                                             a[2].x + a[2].y + a[2].z) &&
                               std::isfinite(b[0].x + b[0].y + b[0].z + b[1].x + b[1].y + b[1].z +
                                             b[2].x + b[2].y + b[2].z);
    if (finiteCorners) {
      const Point3 eA[3] = {pointSub(a[1], a[0]), pointSub(a[2], a[1]), pointSub(a[0], a[2])};
      const Point3 eB[3] = {pointSub(b[1], b[0]), pointSub(b[2], b[1]), pointSub(b[0], b[2])};
      const Point3 nA = cross(eA[0], eA[1]);
      const Point3 nB = cross(eB[0], eB[1]);
      std::vector<Point3> axes = {nA, nB};
      for (int i = 0; i < 3; ++i) {
        axes.push_back(cross(nA, eA[i]));
        axes.push_back(cross(nB, eB[i]));
        for (int j = 0; j < 3; ++j) axes.push_back(cross(eA[i], eB[j]));
      }
      for (const Point3& axis : axes) {
        expected = expected || separatedAlongAxisExtended(axis, a[0], a[1], a[2], b[0], b[1], b[2]);
      }
    }
    ASSERT_EQ(trianglesSeparated(a[0], a[1], a[2], b[0], b[1], b[2]), expected)
        << "round " << round << " scale " << scale << " shift " << shift;
    ++answers[expected ? 1 : 0];
  }
  EXPECT_GT(answers[0], 3000u);
  EXPECT_GT(answers[1], 3000u);
}

}  // namespace
}  // namespace veltis
