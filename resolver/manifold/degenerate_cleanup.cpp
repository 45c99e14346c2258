#include "resolver/manifold/degenerate_cleanup.h"

#include <algorithm>
#include <cstddef>

#include "mesh/types/vec3.h"

namespace veltis {
namespace manifold_support {

namespace {

// Flips are not strictly monotone (a new face passes a test with its own corners that the
// round test, taken along its longest side, may fail by a rounding margin), so the rounds are
// bounded; real meshes settle in a few.
constexpr int kMaxFlatRounds = 100;

std::size_t nextOf(std::size_t h) { return h % 3 == 2 ? h - 2 : h + 1; }
std::size_t prevOf(std::size_t h) { return h % 3 == 0 ? h + 2 : h - 1; }

class Cleanup {
 public:
  Cleanup(HalfedgeSolid& solid, double epsilon, double flatTolerance)
      : s_(solid),
        eps2_(epsilon * epsilon),
        flat2_(flatTolerance * flatTolerance),
        fanLimit_(solid.start.size()) {}

  void collapseShortEdges() {
    for (std::size_t h = 0; h < s_.start.size(); ++h) {
      if (!s_.alive[h / 3]) continue;
      const std::uint64_t s = s_.start[h];
      const std::uint64_t e = endOf(h);
      if (!(dist2(s, e) < eps2_)) continue;
      const std::size_t g = static_cast<std::size_t>(s_.pair[h]);
      const std::uint64_t x = s_.start[prevOf(h)];
      const std::uint64_t y = s_.start[prevOf(g)];
      if (x == y) continue;
      if (!commonNeighboursAre(h, g, x, y)) continue;
      renameFan(h, e);
      joinAcross(nextOf(h), prevOf(h));
      joinAcross(nextOf(g), prevOf(g));
      s_.alive[h / 3] = 0;
      s_.alive[g / 3] = 0;
    }
  }

  void fixFlatFaces() {
    for (int round = 0; round < kMaxFlatRounds; ++round) {
      bool changed = false;
      const std::size_t faces = s_.alive.size();
      for (std::size_t f = 0; f < faces; ++f) {
        if (s_.alive[f] && fixFlatFace(f)) changed = true;
      }
      if (!changed) return;
    }
  }

 private:
  Point3 pos(std::uint64_t v) const {
    const double* p = s_.positions.data() + 3 * static_cast<std::size_t>(v);
    return {p[0], p[1], p[2]};
  }
  double dist2(std::uint64_t a, std::uint64_t b) const {
    const Point3 d = pointSub(pos(a), pos(b));
    return dot(d, d);
  }
  std::uint64_t endOf(std::size_t h) const { return s_.start[nextOf(h)]; }

  // Zero area along the side a->b with m the third corner, relative to the tolerance.
  bool flat(std::uint64_t a, std::uint64_t b, std::uint64_t m) const {
    const Point3 ab = pointSub(pos(b), pos(a));
    const Point3 am = pointSub(pos(m), pos(a));
    const Point3 c = cross(ab, am);
    return 4.0 * dot(c, c) <= std::max(dot(ab, ab), dot(am, am)) * flat2_;
  }

  // The end points of the halfedges leaving the start of `from`, walking its fan; bounded by
  // the halfedge count so that a damaged pairing cannot loop.
  void neighbours(std::size_t from, std::vector<std::uint64_t>& out) const {
    out.clear();
    std::size_t k = from;
    for (std::size_t step = 0; step < fanLimit_; ++step) {
      out.push_back(endOf(k));
      k = nextOf(static_cast<std::size_t>(s_.pair[k]));
      if (k == from) break;
    }
    std::sort(out.begin(), out.end());
  }

  // Points that share an edge with both the start of `hs` and the start of `ht`, sorted.
  void commonNeighbours(std::size_t hs, std::size_t ht, std::vector<std::uint64_t>& out) {
    neighbours(hs, ringA_);
    neighbours(ht, ringB_);
    out.clear();
    std::set_intersection(ringA_.begin(), ringA_.end(), ringB_.begin(), ringB_.end(),
                          std::back_inserter(out));
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  bool commonNeighboursAre(std::size_t h, std::size_t g, std::uint64_t x, std::uint64_t y) {
    commonNeighbours(h, g, common_);
    return common_.size() == 2 && common_[0] == std::min(x, y) && common_[1] == std::max(x, y);
  }

  bool adjacent(std::size_t from, std::uint64_t v) {
    neighbours(from, ringA_);
    return std::binary_search(ringA_.begin(), ringA_.end(), v);
  }

  // Gives every halfedge in the fan of `from` the start point `v`.
  void renameFan(std::size_t from, std::uint64_t v) {
    std::size_t k = from;
    for (std::size_t step = 0; step < fanLimit_; ++step) {
      s_.start[k] = v;
      k = nextOf(static_cast<std::size_t>(s_.pair[k]));
      if (k == from) break;
    }
  }

  // Removing the face of `p` and `q` leaves their outer neighbours facing each other.
  void joinAcross(std::size_t p, std::size_t q) {
    const std::uint64_t a = s_.pair[p];
    const std::uint64_t b = s_.pair[q];
    s_.pair[static_cast<std::size_t>(a)] = b;
    s_.pair[static_cast<std::size_t>(b)] = a;
  }

  bool strictlyLongest(std::size_t h) const {
    const double l0 = dist2(s_.start[h], endOf(h));
    const std::size_t h1 = nextOf(h);
    const std::size_t h2 = prevOf(h);
    return l0 > dist2(s_.start[h1], endOf(h1)) && l0 > dist2(s_.start[h2], endOf(h2));
  }

  bool fixFlatFace(std::size_t f) {
    std::size_t tab = 3 * f;
    double longest = -1.0;
    double lengths[3];
    for (std::size_t i = 0; i < 3; ++i) {
      lengths[i] = dist2(s_.start[3 * f + i], endOf(3 * f + i));
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (lengths[i] > longest) {
        longest = lengths[i];
        tab = 3 * f + i;
      }
    }
    if (!strictlyLongest(tab)) return false;
    const std::size_t tbm = nextOf(tab);
    const std::size_t tma = prevOf(tab);
    const std::uint64_t a = s_.start[tab];
    const std::uint64_t b = s_.start[tbm];
    const std::uint64_t m = s_.start[tma];
    if (!flat(a, b, m)) return false;
    const std::size_t nba = static_cast<std::size_t>(s_.pair[tab]);
    const std::size_t nar = nextOf(nba);
    const std::size_t nrb = prevOf(nba);
    const std::uint64_t r = s_.start[nrb];
    if (r == m) return false;

    if (!flat(b, a, r)) {
      // Flip the edge a-b to m-r, unless that makes a flat or folded face or an edge the solid
      // already has.
      if (flat(m, a, r) || flat(r, b, m)) return false;
      const Point3 pa = pos(a), pb = pos(b), pm = pos(m), pr = pos(r);
      const Point3 normal = cross(pointSub(pa, pb), pointSub(pr, pb));
      if (!(dot(cross(pointSub(pa, pm), pointSub(pr, pm)), normal) > 0.0)) return false;
      if (!(dot(cross(pointSub(pb, pr), pointSub(pm, pr)), normal) > 0.0)) return false;
      if (adjacent(tma, r)) return false;
      const std::uint64_t outerMa = s_.pair[tma];
      const std::uint64_t outerRb = s_.pair[nrb];
      s_.start[tab] = r;
      s_.start[nba] = m;
      s_.pair[tab] = outerRb;
      s_.pair[static_cast<std::size_t>(outerRb)] = tab;
      s_.pair[nba] = outerMa;
      s_.pair[static_cast<std::size_t>(outerMa)] = nba;
      s_.pair[tma] = nrb;
      s_.pair[nrb] = tma;
      return true;
    }
    // Two caps facing each other with coinciding middle points: remove both and join the middle
    // points, when that makes no edge twice.
    if (!strictlyLongest(nba) || !(dist2(r, m) < eps2_)) return false;
    commonNeighbours(tma, nrb, common_);
    for (std::uint64_t v : common_) {
      if (v != a && v != b) return false;
    }
    if (adjacent(tma, r)) return false;
    renameFan(tma, r);
    joinAcross(tbm, nrb);
    joinAcross(tma, nar);
    s_.alive[f] = 0;
    s_.alive[nba / 3] = 0;
    return true;
  }

  HalfedgeSolid& s_;
  double eps2_;
  double flat2_;
  std::size_t fanLimit_;
  std::vector<std::uint64_t> ringA_;
  std::vector<std::uint64_t> ringB_;
  std::vector<std::uint64_t> common_;
};

}  // namespace

void removeDegenerates(HalfedgeSolid& solid, double epsilon, double flatTolerance) {
  Cleanup cleanup(solid, epsilon, flatTolerance);
  cleanup.collapseShortEdges();
  cleanup.fixFlatFaces();
}

}  // namespace manifold_support
}  // namespace veltis
