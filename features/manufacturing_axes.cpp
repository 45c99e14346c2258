/*
 * Derives a frame from the mesh's own face normals and adopts it in place of the reference axes
 * when it is clear and differs enough. Each face with area adds its normal, turned into the upper
 * half space and weighted by area, to a hash table of quantised directions; the largest clusters
 * are then merged by line angle. The heaviest gives the first direction, the heaviest one roughly
 * perpendicular to it the second, and cross products the third. The outputs are preset to the
 * reference axes, so an early return leaves those in place.
 */
#include "features/manufacturing_axes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr std::size_t kLargestClusters = 64;
// No key of a unit normal equals this: with a quantum of at least 1/4096, k + 4096 is at most
// 8192, so the top field ends below bit 56.
constexpr std::uint64_t kEmptySlot = ~0ull;

Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// a / |a|, or the zero vector when |a| is 0.
Vec3 unitOrZero(const Vec3& a) {
  const double len = length(a);
  if (len == 0.0) return {0.0, 0.0, 0.0};
  return {a[0] / len, a[1] / len, a[2] / len};
}

// Degrees between two directions taken as lines (the sign of d does not matter).
double lineAngleDeg(double d) { return pmath::acos(std::min(1.0, std::fabs(d))) * kRadToDeg; }

// Largest area first; equal areas by ascending key, so both builds agree on one order.
bool largerCluster(const NormalCluster& a, const NormalCluster& b) {
  if (a.area != b.area) return a.area > b.area;
  return a.key < b.key;
}

// Open-addressing map from normal key to a cluster position, growing at half load.
class ClusterTable {
 public:
  // The capacity must be a power of two, because slots are picked with the mask size - 1; doubling
  // in grow() keeps it one.
  explicit ClusterTable(std::size_t capacity) : slots_(capacity, kEmptySlot), index_(capacity) {}

  // Returns the cluster of the key, adding an empty one for a new key. The reference holds only
  // until the next call, which may append to the vector and move its elements.
  NormalCluster& find(std::uint64_t key) {
    // Growth comes before the slot is worked out, since the slot depends on the table size. At
    // least half the slots stay empty, so a probe always ends.
    if (2 * (clusters_.size() + 1) > slots_.size()) grow();
    std::size_t s = slotOf(key);
    while (slots_[s] != kEmptySlot && slots_[s] != key) s = (s + 1) & (slots_.size() - 1);
    if (slots_[s] == kEmptySlot) {
      slots_[s] = key;
      index_[s] = clusters_.size();
      NormalCluster fresh;
      fresh.key = key;
      clusters_.push_back(fresh);
    }
    return clusters_[index_[s]];
  }

  // Sorting or resizing through this reference breaks the positions held in index_, so find() must
  // not be called afterwards.
  std::vector<NormalCluster>& clusters() { return clusters_; }

 private:
  std::size_t slotOf(std::uint64_t key) const {
    // The three fields differ in their low bits; a multiplicative mix spreads them.
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
  }

  // Only the slots are rehashed; the clusters stay put, so the stored positions remain right.
  // Stored keys are distinct, so the probe needs no key comparison.
  void grow() {
    std::vector<std::uint64_t> oldSlots(slots_.size() * 2, kEmptySlot);
    std::vector<std::size_t> oldIndex(slots_.size() * 2);
    // After the swaps the members are the doubled empty arrays and the locals the old content.
    oldSlots.swap(slots_);
    oldIndex.swap(index_);
    for (std::size_t i = 0; i < oldSlots.size(); ++i) {
      if (oldSlots[i] == kEmptySlot) continue;
      std::size_t s = slotOf(oldSlots[i]);
      while (slots_[s] != kEmptySlot) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = oldSlots[i];
      index_[s] = oldIndex[i];
    }
  }

  std::vector<std::uint64_t> slots_;
  std::vector<std::size_t> index_;
  std::vector<NormalCluster> clusters_;
};

bool isOrthonormalFrame(const MetricAxes& a) {
  for (const Vec3& axis : a) {
    // The negated test also refuses a NaN length.
    if (!(std::fabs(length(axis) - 1.0) <= 0.001)) return false;
  }
  const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  for (const auto& p : pairs) {
    if (!(std::fabs(dot(a[static_cast<std::size_t>(p[0])], a[static_cast<std::size_t>(p[1])])) <
          0.001)) {
      return false;
    }
  }
  return true;
}

}  // namespace

double normalClusterQuantum(double clusterAngleDeg) {
  return std::max(pmath::sin(clusterAngleDeg * kDegToRad), 1.0 / 4096.0);
}

std::uint64_t normalClusterKey(const std::array<double, 3>& unitNormal, double clusterAngleDeg) {
  return normalClusterKeyOfQuantum(unitNormal, normalClusterQuantum(clusterAngleDeg));
}

std::int64_t roundHalfAwayFromZero(double x) {
  return static_cast<std::int64_t>(pmath::llround(x));
}

std::uint64_t normalClusterKeyOfQuantum(const std::array<double, 3>& unitNormal, double quantum) {
  std::uint64_t key = 0;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t k = roundHalfAwayFromZero(unitNormal[static_cast<std::size_t>(i)] / quantum);
    // The shifts are 42, 21 and 0 for x, y and z. With a quantum of 0.0349 (2 degrees), the normal
    // (0, 0, 1) gives k = 0, 0, 29 and the fields 4096, 4096, 4125.
    key |= static_cast<std::uint64_t>(k + 4096) << (42 - 21 * i);
  }
  return key;
}

const StageOutcome& findManufacturingAxes(StageOutcome& outcome,
                                          const FaceGeometryTable& faceGeometry,
                                          const FaceMetricsOptions& options, MetricAxes& axes,
                                          std::string& axisSource, double& axisAlignDeg,
                                          ManufacturingAxesCounts* counts) {
  outcome = StageOutcome{};
  if (counts != nullptr) *counts = ManufacturingAxesCounts{};
  axisSource = options.referenceAxesAreObb ? "obb" : "world";
  axes = options.referenceAxes;
  axisAlignDeg = 0.0;

  if (!isOrthonormalFrame(options.referenceAxes)) {
    outcome = {false, "referenceAxes is not an orthonormal frame"};
    return outcome;
  }
  if (faceGeometry.empty()) {
    outcome = {false, "no triangles to cluster"};
    return outcome;
  }
  double totalArea = 0.0;
  for (const FaceGeometry& g : faceGeometry) totalArea += g.area;
  if (totalArea <= 0.0) {
    outcome = {false, "total area is zero"};
    return outcome;
  }

  // Opposite faces share a cluster: every normal is turned into the upper half space.
  ClusterTable table(1024 * 2);
  const double quantum = normalClusterQuantum(options.clusterAngleDeg);
  for (const FaceGeometry& g : faceGeometry) {
    if (!(g.area > 0.0)) continue;
    Vec3 n = g.unitNormal;
    // Horizontal normals have no upper side, so y decides when z is 0, and x when y is 0 too: (0,
    // -1, 0) becomes (0, 1, 0).
    if (n[2] < 0.0 || (n[2] == 0.0 && (n[1] < 0.0 || (n[1] == 0.0 && n[0] < 0.0)))) {
      n = scaled(n, -1.0);
    }
    NormalCluster& c = table.find(normalClusterKeyOfQuantum(n, quantum));
    c.sum[0] += g.area * n[0];
    c.sum[1] += g.area * n[1];
    c.sum[2] += g.area * n[2];
    c.area += g.area;
  }
  std::vector<NormalCluster>& sorted = table.clusters();
  if (counts != nullptr) counts->clusterCount = sorted.size();
  std::sort(sorted.begin(), sorted.end(), largerCluster);
  // This bounds the pairwise merge below. Area shares are still taken of the whole mesh, dropped
  // clusters included.
  if (sorted.size() > kLargestClusters) sorted.resize(kLargestClusters);

  std::vector<NormalCluster> merged;
  merged.reserve(sorted.size());
  // Greedy merge, largest first: a cluster joins the first merged one within the angle, not the
  // nearest, and each join shifts the sum that later clusters are compared with.
  for (const NormalCluster& c : sorted) {
    const Vec3 u = unitOrZero(c.sum);
    bool taken = false;
    for (NormalCluster& m : merged) {
      const double d = dot(u, unitOrZero(m.sum));
      if (lineAngleDeg(d) <= options.clusterAngleDeg) {
        // Nearly horizontal normals of opposite faces can both lie in the upper half space, such
        // as (1, 0, 0.01) and (-1, 0, 0.01). Their sums would cancel, so the smaller one is added
        // reversed.
        const double sign = d >= 0.0 ? 1.0 : -1.0;
        for (std::size_t i = 0; i < 3; ++i) m.sum[i] += sign * c.sum[i];
        m.area += c.area;
        taken = true;
        break;
      }
    }
    if (!taken) merged.push_back(c);
  }
  // Merging can change the order: with areas 10, 9 and 3, the third joining the second makes 12,
  // which must now lead.
  std::sort(merged.begin(), merged.end(), largerCluster);
  if (counts != nullptr) counts->mergedClusterCount = merged.size();

  // This and the later returns without a frame are successes: the reference axes stay and
  // axisAlignDeg remains 0.
  if (options.clusterMinAreaShare > merged.front().area / totalArea) return outcome;
  const Vec3 p = unitOrZero(merged.front().sum);
  if (merged.size() == 1) return outcome;

  std::vector<std::size_t> candidates;
  for (std::size_t i = 1; i < merged.size(); ++i) {
    // Areas descend, so no later cluster can reach the share either.
    if (merged[i].area / totalArea < options.clusterMinAreaShare) break;
    const Vec3 v = unitOrZero(merged[i].sum);
    if (std::fabs(90.0 - lineAngleDeg(dot(v, p))) <= options.clusterAngleDeg) {
      candidates.push_back(i);
    }
  }
  if (candidates.empty()) return outcome;

  const NormalCluster& second = merged[candidates.front()];
  const Vec3 s = unitOrZero(second.sum);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const NormalCluster& rival = merged[candidates[i]];
    // Only rivals with at least 80 percent of the second's area count. Against an area of 100, one
    // of 85 at 45 degrees ends the search, while one of 79 is ignored.
    if (rival.area < 0.8 * second.area) break;
    const double angle = lineAngleDeg(dot(unitOrZero(rival.sum), s));
    const bool parallel = angle <= options.clusterAngleDeg;
    const bool perpendicular = std::fabs(90.0 - angle) <= options.clusterAngleDeg;
    // A second direction of nearly equal weight in another orientation: no clear frame.
    if (!parallel && !perpendicular) return outcome;
  }

  // The second direction may be off perpendicular by up to clusterAngleDeg, so its part along p is
  // removed; p, the heavier direction, stays exact.
  const double sp = dot(s, p);
  Vec3 sPrime = {s[0] - sp * p[0], s[1] - sp * p[1], s[2] - sp * p[2]};
  const double sPrimeLength = length(sPrime);
  if (sPrimeLength == 0.0) return outcome;
  sPrime = {sPrime[0] / sPrimeLength, sPrime[1] / sPrimeLength, sPrime[2] / sPrimeLength};
  Vec3 t = cross(p, sPrime);
  const double tLength = length(t);
  if (tLength == 0.0) return outcome;
  t = {t[0] / tLength, t[1] / tLength, t[2] / tLength};
  // Rebuilt from t and p, so rounding left over from the subtraction does not tilt it.
  const Vec3 s2 = unitOrZero(cross(t, p));

  const Vec3 frame[3] = {p, s2, t};
  bool frameTaken[3] = {false, false, false};
  MetricAxes matched = {};
  double largestAngle = 0.0;
  // Each reference axis in turn takes the closest frame direction still free, so row r of the
  // result stands for reference axis r and no direction is used twice.
  for (std::size_t r = 0; r < 3; ++r) {
    const Vec3& reference = options.referenceAxes[r];
    std::size_t best = 3;
    double bestDot = -1.0;
    for (std::size_t c = 0; c < 3; ++c) {
      if (frameTaken[c]) continue;
      const double d = std::fabs(dot(frame[c], reference));
      // The test for 3 accepts the first free direction whatever its dot product, so best is a
      // valid index after the loop.
      if (best == 3 || d > bestDot) {
        best = c;
        bestDot = d;
      }
    }
    frameTaken[best] = true;
    const double d = dot(frame[best], reference);
    // A direction has no sign of its own, so it is turned to point along its reference axis.
    matched[r] = d < 0.0 ? scaled(frame[best], -1.0) : frame[best];
    largestAngle = std::max(largestAngle, lineAngleDeg(d));
  }
  axisAlignDeg = largestAngle;
  if (axisAlignDeg > options.axisAdoptMinDeg) {
    axes = matched;
    axisSource = "normalCluster";
  }
  return outcome;
}

}  // namespace veltis
