/*
 * Derives a right-handed frame from the planar faces of a mesh. Face normals are gathered into
 * classes by a quantised key, with opposite faces together, and the classes are sorted by area. Z
 * comes from a class among the largest, X from a large class perpendicular to it or, failing that,
 * from a projected coordinate axis, and Y from their cross product. The frame is adopted at once
 * when it nearly matches the coordinate axes, otherwise only when its bounding box is enough
 * smaller than the original one. Fixed orders and tolerant comparisons keep the choice independent
 * of hashing and of tiny rounding differences.
 */
#include "features/face_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "features/manufacturing_axes.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"

namespace veltis {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinFaceArea = 1e-12;  // mm2; smaller faces carry no usable normal

double dotPoint(const Point3& p, const Vec3& v) { return p.x * v[0] + p.y * v[1] + p.z * v[2]; }

// Divides by the length when it is above 1e-12, else leaves the vector as it is.
Vec3 normalisedOrSame(const Vec3& v) {
  const double len = length(v);
  if (!(len > 1e-12)) return v;
  return {v[0] / len, v[1] / len, v[2] / len};
}

// Opposite faces share a class: the normal is turned to positive x, then y, then z.
Vec3 orientedNormal(const Vec3& n) {
  // Components within 1e-9 of zero count as zero, so noise in x cannot decide the sign: {-1e-10,
  // -1, 0} is turned because of its y, and {0, 0, -1} because of its z.
  const bool flip = n[0] < -1e-9 || (std::fabs(n[0]) <= 1e-9 && n[1] < -1e-9) ||
                    (std::fabs(n[0]) <= 1e-9 && std::fabs(n[1]) <= 1e-9 && n[2] < 0.0);
  return flip ? Vec3{-n[0], -n[1], -n[2]} : n;
}

// Each normal is added with its face's area as weight, so the direction of normalSum is the
// area-weighted mean of the class.
struct ClassAccumulator {
  std::uint64_t key = 0;
  double area = 0.0;
  Vec3 normalSum = {0.0, 0.0, 0.0};
};

// Open addressing over the accumulators; the table doubles before it is half full. Each slot
// keeps its key beside the accumulator's index, so a probe reads the slot array only.
class ClassTable {
 public:
  ClassTable() : slots_(1024, Slot{0, kEmpty}) {}

  // Returns the entry of the key, adding an empty one if needed. The reference holds only until
  // the next call, which may reallocate the entries. Growing at half load always leaves an empty
  // slot, so the probe loop ends: with 1024 slots, a call that finds 512 entries doubles the table
  // first.
  ClassAccumulator& find(std::uint64_t key) {
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    std::size_t slot = probeStart(key);
    while (slots_[slot].index != kEmpty) {
      if (slots_[slot].key == key) return entries_[slots_[slot].index];
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = Slot{key, entries_.size()};
    entries_.push_back(ClassAccumulator{key, 0.0, {0.0, 0.0, 0.0}});
    return entries_.back();
  }

  // Sorting this vector breaks the indices kept in the slots, so find must not be called
  // afterwards.
  std::vector<ClassAccumulator>& entries() { return entries_; }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

  struct Slot {
    std::uint64_t key;
    std::size_t index;
  };

  std::size_t probeStart(std::uint64_t key) const {
    std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    // The mask keeps only low bits, and those of the product depend on the key's low bits alone;
    // the shift brings higher bits down to them. The mask also needs a power of two as table size,
    // which doubling from 1024 preserves.
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
  }

  void grow() {
    slots_.assign(slots_.size() * 2, Slot{0, kEmpty});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // The entries' keys are all different, so the first empty slot will do without comparing
      // keys.
      std::size_t slot = probeStart(entries_[i].key);
      while (slots_[slot].index != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = Slot{entries_[i].key, i};
    }
  }

  std::vector<Slot> slots_;
  std::vector<ClassAccumulator> entries_;
};

// Larger areas come first, nearly equal ones by larger x, y, then z of the normal. Such ties are
// not transitive: of the areas 1, 1 + 0.8e-9 and 1 + 1.6e-9 the neighbours tie but the outer two
// do not. std::sort does not allow such an order, hence the merge sort below.
bool classBefore(const FaceClass& a, const FaceClass& b) {
  if (std::fabs(a.area - b.area) > std::max(a.area, b.area) * 1e-9) return a.area > b.area;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::fabs(a.normal[i] - b.normal[i]) > 1e-12) return a.normal[i] > b.normal[i];
  }
  return false;
}

// Two sorted runs [lo, mid) and [mid, hi) of `from` merged into `to`; on a tie the left run goes
// first, which keeps the sort stable.
void mergeRuns(const std::vector<FaceClass>& from, std::vector<FaceClass>& to, std::size_t lo,
               std::size_t mid, std::size_t hi) {
  std::size_t i = lo;
  std::size_t j = mid;
  for (std::size_t k = lo; k < hi; ++k) {
    if (i < mid && (j >= hi || !classBefore(from[j], from[i]))) {
      to[k] = from[i++];
    } else {
      to[k] = from[j++];
    }
  }
}

void fail(StageOutcome& outcome, const char* message) {
  outcome.ok = false;
  outcome.message = message;
}

}  // namespace

// Merges runs of doubling width back and forth between the vector and a buffer. Five classes take
// passes of width 1, 2 and 4, which leaves the result in the buffer, so the final swap is needed
// after an odd number of passes.
void sortFaceClasses(std::vector<FaceClass>& classes) {
  const std::size_t n = classes.size();
  std::vector<FaceClass> buffer(n);
  std::vector<FaceClass>* from = &classes;
  std::vector<FaceClass>* to = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      mergeRuns(*from, *to, lo, mid, hi);
    }
    std::swap(from, to);
  }
  if (from != &classes) classes.swap(buffer);
}

bool isFrameAxisAligned(const std::array<double, 3>& x, const std::array<double, 3>& y,
                        const std::array<double, 3>& z, double angleDeg) {
  // For a unit vector, the length of the two components beside the largest is the sine of its
  // angle to the nearest coordinate axis. At 1 degree the limit is about 0.0175, and {0.6, 0.8, 0}
  // fails with 0.6.
  const double limit = pmath::sin(angleDeg * kDegToRad);
  for (const Vec3* v : {&x, &y, &z}) {
    const double ax = std::fabs((*v)[0]);
    const double ay = std::fabs((*v)[1]);
    const double az = std::fabs((*v)[2]);
    std::size_t major = ay > ax ? 1 : 0;
    if (az > std::max(ax, ay)) major = 2;
    double rest = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (i != major) rest += (*v)[i] * (*v)[i];
    }
    if (!(std::sqrt(rest) <= limit)) return false;
  }
  return true;
}

const StageOutcome& computeFaceFrame(StageOutcome& outcome, const Mesh& mesh,
                                     const FaceFrameOptions& options, FaceFrame& frame) {
  outcome = StageOutcome{};
  frame = FaceFrame{};
  const std::vector<Point3>& points = mesh.points;
  if (mesh.faces.empty()) {
    fail(outcome, "empty mesh");
    return outcome;
  }

  ClassTable table;
  double totalArea = 0.0;
  const double quantum = normalClusterQuantum(options.normalStepDeg);
  for (const Face& f : mesh.faces) {
    // The corner indices are used unchecked and must lie below the point count.
    const Point3& p0 = points[f.a];
    const Vec3 c = cross(sub(points[f.b], p0), sub(points[f.c], p0));
    const double len = length(c);
    const double area = 0.5 * len;
    if (!(area > kMinFaceArea)) continue;
    totalArea += area;
    const Vec3 n = orientedNormal({c[0] / len, c[1] / len, c[2] / len});
    // The manufacturing-axes key bounds its quantum below by 1/4096, so no key field can spill
    // into its neighbour whatever the step.
    ClassAccumulator& a = table.find(normalClusterKeyOfQuantum(n, quantum));
    a.area += area;
    for (std::size_t i = 0; i < 3; ++i) a.normalSum[i] += area * n[i];
  }
  std::vector<ClassAccumulator>& accumulators = table.entries();
  if (accumulators.empty() || !(totalArea > 0.0)) {
    fail(outcome, "no usable faces");
    return outcome;
  }

  // A fixed input order (ascending key) makes the tolerant sort independent of the hashing.
  std::sort(accumulators.begin(), accumulators.end(),
            [](const ClassAccumulator& l, const ClassAccumulator& r) { return l.key < r.key; });
  std::vector<FaceClass> classes;
  classes.reserve(accumulators.size());
  for (const ClassAccumulator& a : accumulators) {
    classes.push_back(FaceClass{a.area, normalisedOrSame(a.normalSum)});
  }
  sortFaceClasses(classes);

  // Opposite faces share a class, so the top and bottom of a plate count together towards this
  // share.
  const double largest = classes.front().area;
  if (largest / totalArea < options.dominantMinShare) {
    fail(outcome, "dominant plane too small");
    return outcome;
  }

  // With a tie share of 0.1, classes down to 90 % of the largest area compete, and the one most
  // along z wins. The sorted order lets the loop stop at the first smaller class and gives equal
  // candidates to the earlier one.
  const double tieFactor = 1.0 - options.dominantTieShare;
  std::size_t dominant = classes.size();
  double bestNz = -1.0;
  for (std::size_t i = 0; i < classes.size() && classes[i].area >= largest * tieFactor; ++i) {
    const double nz = std::fabs(classes[i].normal[2]);
    if (nz > bestNz + 1e-12) {
      bestNz = nz;
      dominant = i;
    }
  }
  // The first class passes the area test for any tie share from zero up, so only a negative or
  // non-numeric share leads here.
  if (dominant == classes.size()) {
    fail(outcome, "no dominant plane");
    return outcome;
  }
  Vec3 d = classes[dominant].normal;
  if (d[2] < 0.0) d = {-d[0], -d[1], -d[2]};

  // The dot product of two unit normals is the sine of their deviation from a right angle. A step
  // of 1 degree allows 3 degrees, a limit of about 0.052.
  const double perpendicularLimit = pmath::sin(3.0 * options.normalStepDeg * kDegToRad);
  std::vector<std::size_t> perpendicular;
  double widestWall = 0.0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (i == dominant || !(std::fabs(dot(classes[i].normal, d)) <= perpendicularLimit)) continue;
    perpendicular.push_back(i);
    widestWall = std::max(widestWall, classes[i].area);
  }

  // Candidates are measured against the widest wall, not the dominant class, and must also hold a
  // minimum share of the total area. Among them the normal most along x wins.
  std::size_t secondary = classes.size();
  double bestNx = -1.0;
  for (const std::size_t i : perpendicular) {
    if (!(classes[i].area >= widestWall * tieFactor) ||
        !(classes[i].area >= totalArea * options.secondaryMinShare)) {
      continue;
    }
    const double nx = std::fabs(classes[i].normal[0]);
    if (nx > bestNx + 1e-12) {
      bestNx = nx;
      secondary = i;
    }
  }

  Vec3 x;
  if (secondary != classes.size()) {
    const Vec3& s = classes[secondary].normal;
    const double sd = dot(s, d);
    // A wall may be a few degrees off perpendicular; taking out its part along d makes X exactly
    // square to Z, up to rounding.
    x = normalisedOrSame({s[0] - sd * d[0], s[1] - sd * d[1], s[2] - sd * d[2]});
    if (x[0] < 0.0) x = {-x[0], -x[1], -x[2]};
  } else {
    Vec3 x0 = {1.0, 0.0, 0.0};
    // When d is almost along X, little of X would be left after the projection, so Y is projected
    // instead.
    if (std::fabs(dot(x0, d)) > 0.9) x0 = {0.0, 1.0, 0.0};
    const double xd = dot(x0, d);
    x = normalisedOrSame({x0[0] - xd * d[0], x0[1] - xd * d[1], x0[2] - xd * d[2]});
    frame.reason = "no planar secondary axis; X = original X projected";
  }
  // The order d, x matters: it gives x cross y = d, a right-handed frame.
  const Vec3 y = normalisedOrSame(cross(d, x));

  // From here on the call succeeds; a frame that is turned down below leaves the rotation as
  // FaceFrame{} set it and gives a reason.
  frame.ok = true;
  if (isFrameAxisAligned(x, y, d, options.frameAlignedDeg)) {
    frame.rotation = {x, y, d};
    return outcome;
  }

  // The boxes are taken over face corners, so points that no face uses have no influence.
  Vec3 originalMin = {1e300, 1e300, 1e300};
  Vec3 originalMax = {-1e300, -1e300, -1e300};
  Vec3 frameMin = originalMin;
  Vec3 frameMax = originalMax;
  const Vec3* axes[3] = {&x, &y, &d};
  for (const Face& f : mesh.faces) {
    for (const std::uint64_t v : {f.a, f.b, f.c}) {
      const Point3& p = points[v];
      const double original[3] = {p.x, p.y, p.z};
      for (std::size_t k = 0; k < 3; ++k) {
        originalMin[k] = std::min(originalMin[k], original[k]);
        originalMax[k] = std::max(originalMax[k], original[k]);
        const double q = dotPoint(p, *axes[k]);
        frameMin[k] = std::min(frameMin[k], q);
        frameMax[k] = std::max(frameMax[k], q);
      }
    }
  }
  const double originalVolume = (originalMax[0] - originalMin[0]) *
                                (originalMax[1] - originalMin[1]) *
                                (originalMax[2] - originalMin[2]);
  const double frameVolume =
      (frameMax[0] - frameMin[0]) * (frameMax[1] - frameMin[1]) * (frameMax[2] - frameMin[2]);
  // A box shrinking from 1000 to 800 mm3 gains 20 percent. A mesh flat in an original axis has
  // volume 0 and is given gain 0 rather than a division by zero.
  const double gain = originalVolume > 0.0 ? (1.0 - frameVolume / originalVolume) * 100.0 : 0.0;
  if (gain > options.minGainPct) {
    frame.rotation = {x, y, d};
  } else {
    frame.reason = "face frame box gains <= minGainPct over original axes; using original";
  }
  return outcome;
}

}  // namespace veltis
