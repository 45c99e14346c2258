#include "thickness/narrow_slots.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"

namespace veltis {

namespace {

constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();
constexpr std::array<double, 4> kClassBounds = {0.2, 1.0, 2.0, 4.0};  // mm
constexpr double kClassWidening = 1.02;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMm2ToCm2 = 0.01;
constexpr double kDepthTieMm = 1e-9;  // a later axis must be shallower by more than this

bool isWallTo(const FaceGeometry& face, const std::array<double, 3>& axis, double sinWall) {
  return std::fabs(dot(face.unitNormal, axis)) <= sinWall;
}

bool isWallToAny(const FaceGeometry& face, const std::array<std::array<double, 3>, 3>& axes,
                 double sinWall) {
  return isWallTo(face, axes[0], sinWall) || isWallTo(face, axes[1], sinWall) ||
         isWallTo(face, axes[2], sinWall);
}

std::uint64_t edgeKeyOf(std::uint64_t u, std::uint64_t v) {
  const std::uint64_t lo = std::min(u, v);
  const std::uint64_t hi = std::max(u, v);
  return (lo << 32) | hi;
}

// Edge key -> position of the first candidate that listed it; open addressing at a load of at
// most one half, sized once for three keys per candidate.
class EdgeOwnerTable {
 public:
  explicit EdgeOwnerTable(std::size_t keyCount) {
    std::size_t capacity = 16;
    while (capacity < 2 * keyCount) capacity *= 2;
    keys_.assign(capacity, 0);
    owners_.assign(capacity, kNoPosition);
    mask_ = capacity - 1;
  }

  // The owner already recorded for `key`, or kNoPosition after recording `owner` for it.
  std::size_t findOrInsert(std::uint64_t key, std::size_t owner) {
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (owners_[slot] != kNoPosition) {
      if (keys_[slot] == key) return owners_[slot];
      slot = (slot + 1) & mask_;
    }
    keys_[slot] = key;
    owners_[slot] = owner;
    return kNoPosition;
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> owners_;
  std::size_t mask_ = 0;
};

void resetSlotFields(FaceMetrics& metrics) {
  metrics.slotWallAreaDia = {0.0, 0.0, 0.0, 0.0};
  metrics.slotMaxDepthDia = {0.0, 0.0, 0.0, 0.0};
  metrics.slotFilletCount = 0;
  metrics.slotUnmeasuredArea = 0.0;
  metrics.slotFaces.clear();
  metrics.slotsComputed = false;
}

// Up to three members that are walls to the axis, largest area first; of equal areas the
// earlier member (the lower face index) is kept.
struct ProbeFaces {
  std::array<std::uint32_t, 3> face = {0, 0, 0};
  std::array<double, 3> area = {0.0, 0.0, 0.0};
  std::size_t count = 0;

  void offer(std::uint32_t f, double a) {
    std::size_t at = count;
    while (at > 0 && a > area[at - 1]) --at;
    if (at >= 3) return;
    const std::size_t last = std::min<std::size_t>(count, 2);
    for (std::size_t k = last; k > at; --k) {
      face[k] = face[k - 1];
      area[k] = area[k - 1];
    }
    face[at] = f;
    area[at] = a;
    count = std::min<std::size_t>(count + 1, 3);
  }
};

std::array<double, 3> scaled(const std::array<double, 3>& v, double s) {
  return {v[0] * s, v[1] * s, v[2] * s};
}

}  // namespace

std::uint8_t slotWidthClass(double gap) {
  for (std::size_t j = 0; j < kClassBounds.size(); ++j) {
    if (gap <= kClassBounds[j] * kClassWidening) return static_cast<std::uint8_t>(j);
  }
  return kNoSlotClass;
}

std::array<std::array<double, 3>, 3> slotSearchAxes(const MetricAxes& axes) {
  constexpr std::array<std::size_t, 3> order = {2, 0, 1};
  std::array<std::array<double, 3>, 3> out = {};
  for (std::size_t a = 0; a < 3; ++a) {
    const std::array<double, 3>& v = axes[order[a]];
    const double length = std::sqrt(dot(v, v));
    out[a] = length > 0.0 ? scaled(v, 1.0 / length) : std::array<double, 3>{0.0, 0.0, 0.0};
  }
  return out;
}

SlotDepthProbes::SlotDepthProbes(const std::vector<Point3>& meshPoints,
                                 const std::vector<Face>& meshFaces, const FaceGeometryTable& table,
                                 const std::array<std::array<double, 3>, 3>& searchAxes,
                                 double sinWallLimit, double endFacing)
    : points(meshPoints),
      faces(meshFaces),
      faceTable(table),
      axes(searchAxes),
      sinWall(sinWallLimit),
      endFacingDeg(endFacing) {}

double measureSlotGroupDepth(SlotDepthProbes& probes, const std::vector<std::uint32_t>& group,
                             std::size_t axis) {
  assert(axis < 3);
  if (group.empty()) return -1.0;
  const std::array<double, 3>& direction = probes.axes[axis];
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::vector<std::uint32_t> vertices;
  vertices.reserve(3 * group.size());
  std::uint32_t lastWall = 0;
  for (const std::uint32_t f : group) {
    if (!isWallTo(probes.faceTable[f], direction, probes.sinWall)) continue;
    const Face& face = probes.faces[f];
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t v = face[k];
      const Point3& p = probes.points[v];
      const double g = p.x * direction[0] + p.y * direction[1] + p.z * direction[2];
      lo = std::min(lo, g);
      hi = std::max(hi, g);
      vertices.push_back(static_cast<std::uint32_t>(v));
    }
    lastWall = f;
  }
  if (vertices.empty()) return -1.0;
  std::unique_ptr<AxisDepthProbe>& probe = probes.probes[axis];
  if (!probe) {
    probe = std::make_unique<AxisDepthProbe>(probes.points, probes.faces, probes.faceTable,
                                             direction, probes.endFacingDeg);
  }
  return probe->openDepth(vertices, lastWall, lo, hi);
}

namespace {

// Candidates: measured gaps narrow enough for a class, on faces that are walls to some axis; each
// gets its width class in widthClass, every other face kNoSlotClass.
std::vector<std::uint32_t> collectSlotCandidates(const FaceGeometryTable& faceTable,
                                                 const std::vector<double>& gapValues,
                                                 const std::vector<std::uint8_t>& gapFlags,
                                                 const std::array<std::array<double, 3>, 3>& axes,
                                                 double sinWall,
                                                 std::vector<std::uint8_t>& widthClass) {
  const std::size_t n = faceTable.size();
  widthClass.assign(n, kNoSlotClass);
  std::vector<std::uint32_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (gapFlags[i] == 0 || !(gapValues[i] > 0.0)) continue;
    if (!isWallToAny(faceTable[i], axes, sinWall)) continue;
    const std::uint8_t c = slotWidthClass(gapValues[i]);
    if (c == kNoSlotClass) continue;
    widthClass[i] = c;
    candidates.push_back(static_cast<std::uint32_t>(i));
  }
  return candidates;
}

// The candidates as CSR groups: members per group in candidate order, groups in ascending order
// of their root; offsets[r] == offsets[r + 1] for a root that heads no group.
struct SlotGroups {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> members;
};

// Groups: candidates joined across shared edges (a shared vertex alone does not join). The root
// of the earlier listed face survives a union.
SlotGroups groupSlotCandidates(const std::vector<Point3>& points, const std::vector<Face>& faces,
                               const std::vector<std::uint32_t>& candidates) {
  (void)points;  // read by the index check only
  const std::size_t count = candidates.size();
  std::vector<std::size_t> parent(count);
  for (std::size_t i = 0; i < count; ++i) parent[i] = i;
  {
    EdgeOwnerTable owners(3 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const Face& f = faces[candidates[i]];
      assert(f.a < points.size() && f.b < points.size() && f.c < points.size());
      const std::uint64_t keys[3] = {edgeKeyOf(f.a, f.b), edgeKeyOf(f.b, f.c), edgeKeyOf(f.c, f.a)};
      for (const std::uint64_t key : keys) {
        const std::size_t g = owners.findOrInsert(key, i);
        if (g == kNoPosition) continue;
        uniteSets(parent, g, i);
      }
    }
  }

  std::vector<std::size_t> rootOf(count);
  SlotGroups groups;
  std::vector<std::size_t>& offsets = groups.offsets;
  offsets.assign(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    rootOf[i] = findSetRoot(parent, i);
    ++offsets[rootOf[i] + 1];
  }
  for (std::size_t r = 0; r < count; ++r) offsets[r + 1] += offsets[r];
  std::vector<std::uint32_t>& members = groups.members;
  members.resize(count);
  {
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) members[next[rootOf[i]]++] = candidates[i];
  }
  return groups;
}

// The axis a group is measured along: of the axes to which at least half its area is wall, the
// first when nothing is probed, else the one whose probe escapes with the shallowest depth (a
// later axis must be shallower by more than kDepthTieMm); -1 when none qualifies. `depth` gets
// the probed depth, or stays -1 when none was probed.
int chooseSlotAxis(const std::vector<std::uint32_t>& group, double half,
                   const FaceGeometryTable& faceTable, const std::vector<double>& gapValues,
                   const std::array<std::array<double, 3>, 3>& axes, double sinWall,
                   const RayEscapeTest& escapeTest, const NarrowSlotOptions& options,
                   SlotDepthProbes& probes, double& depth) {
  int best = -1;
  depth = -1.0;
  for (std::size_t a = 0; a < 3; ++a) {
    double wallArea = 0.0;
    for (const std::uint32_t f : group) {
      if (isWallTo(faceTable[f], axes[a], sinWall)) wallArea += faceTable[f].area;
    }
    if (half > wallArea) continue;
    if (!escapeTest || half < options.probeMinHalfAreaMm2) {
      best = static_cast<int>(a);
      break;
    }
    ProbeFaces kept;
    for (const std::uint32_t f : group) {
      if (isWallTo(faceTable[f], axes[a], sinWall)) kept.offer(f, faceTable[f].area);
    }
    const std::array<double, 3> against = scaled(axes[a], -1.0);
    for (std::size_t k = 0; k < kept.count; ++k) {
      const FaceGeometry& g = faceTable[kept.face[k]];
      const double offset = gapValues[kept.face[k]] * 0.5;
      const std::array<double, 3> middle = {g.centroid[0] + g.unitNormal[0] * offset,
                                            g.centroid[1] + g.unitNormal[1] * offset,
                                            g.centroid[2] + g.unitNormal[2] * offset};
      if (!escapeTest(middle, axes[a]) && !escapeTest(middle, against)) continue;
      const double d = measureSlotGroupDepth(probes, group, a);
      if (best < 0 || d < depth - kDepthTieMm) {
        best = static_cast<int>(a);
        depth = d;
      }
      break;
    }
  }
  return best;
}

// A group's verdict: with no axis its area is unmeasured and its faces lose their class; else its
// walls to the chosen axis count per class and as slot faces, the others lose their class, and
// the group's depth (probed now if it was not) raises each of its classes' maximum depth.
void recordSlotGroup(const std::vector<std::uint32_t>& group, double half, int best, double depth,
                     const FaceGeometryTable& faceTable,
                     const std::array<std::array<double, 3>, 3>& axes, double sinWall,
                     const NarrowSlotOptions& options, SlotDepthProbes& probes,
                     std::vector<std::uint8_t>& widthClass, FaceMetrics& m) {
  if (best < 0) {
    for (const std::uint32_t f : group) {
      m.slotUnmeasuredArea += faceTable[f].area * 0.5 * kMm2ToCm2;
      widthClass[f] = kNoSlotClass;
    }
    return;
  }
  const std::size_t chosen = static_cast<std::size_t>(best);
  unsigned classSet = 0;
  for (const std::uint32_t f : group) {
    if (!isWallTo(faceTable[f], axes[chosen], sinWall)) {
      widthClass[f] = kNoSlotClass;
      continue;
    }
    const std::uint8_t c = widthClass[f];
    m.slotWallAreaDia[c] += faceTable[f].area * 0.5 * kMm2ToCm2;
    m.slotFaces.push_back({f, c});
    classSet |= 1u << c;
  }
  if (classSet != 0 && half >= options.probeMinHalfAreaMm2) {
    if (!(depth >= 0.0)) depth = measureSlotGroupDepth(probes, group, chosen);
    for (std::size_t c = 0; c < 4; ++c) {
      if ((classSet & (1u << c)) != 0) m.slotMaxDepthDia[c] = std::max(depth, m.slotMaxDepthDia[c]);
    }
  }
}

// Fillet rows standing mostly on slot walls narrower than the row are the slot's own walls, not
// corners a tool has to round: they are marked and taken out of the corner lengths and counts.
void unmarkSlotWallFillets(const FaceGeometryTable& faceTable, const std::vector<double>& gapValues,
                           const std::vector<std::uint8_t>& gapFlags,
                           const std::vector<std::uint8_t>& widthClass,
                           const NarrowSlotOptions& options, FaceMetrics& m) {
  const std::size_t n = faceTable.size();
  for (std::size_t j = 0; j < m.axialFilletRows.size(); ++j) {
    AxialFilletRow& row = m.axialFilletRows[j];
    if (row.slotMarked || row.relieved || !(row.diameter > 0.0) || row.faces.empty()) continue;
    double total = 0.0;
    double slotArea = 0.0;
    for (const std::uint32_t f : row.faces) {
      if (f >= n || gapFlags[f] == 0 || !(gapValues[f] > 0.0)) continue;
      total += faceTable[f].area;
      if (widthClass[f] != kNoSlotClass && gapValues[f] < row.diameter) {
        slotArea += faceTable[f].area;
      }
    }
    if (!(total > 0.0) || !(slotArea >= total * options.slotAreaShare)) continue;
    row.slotMarked = true;
    m.slotFilletCount += 1;
    if (row.diameterClass >= 0 && row.diameterClass <= 3) {
      double& len = m.axialCornerLenDia[static_cast<std::size_t>(row.diameterClass)];
      len = std::max(0.0, len - row.length);
    }
    if (row.deep) {
      m.axialCornerDeepLen = std::max(0.0, m.axialCornerDeepLen - row.length);
      if (m.axialFilletDeepCount != 0) m.axialFilletDeepCount -= 1;
    }
    for (AxialFeatureRow& feature : m.axialFeatureRows) {
      if (feature.filletRowIndex >= 0 && static_cast<std::size_t>(feature.filletRowIndex) == j) {
        feature.diameterClass = -3;
      }
    }
  }
}

// After slot marks, the deepest fillet ratio over the rows that are still corners.
void refreshFilletMaxDepth(FaceMetrics& m) {
  m.axialFilletMaxDepthRatio = 0.0;
  m.axialFilletMaxDepthMm = 0.0;
  for (const AxialFilletRow& row : m.axialFilletRows) {
    if (row.slotMarked || row.relieved || !(row.diameter > 0.0)) continue;
    const double ratio = row.depth / row.diameter;
    if (ratio > m.axialFilletMaxDepthRatio) {
      m.axialFilletMaxDepthRatio = ratio;
      m.axialFilletMaxDepthMm = row.depth;
    }
  }
}

}  // namespace

const StageOutcome& calNarrowSlots(StageOutcome& out, const std::vector<Point3>& points,
                                   const std::vector<Face>& faces,
                                   const FaceGeometryTable& faceTable,
                                   const std::vector<double>& gapValues,
                                   const std::vector<std::uint8_t>& gapFlags,
                                   const RayEscapeTest& escapeTest,
                                   const NarrowSlotOptions& options, FaceMetrics& faceMetrics) {
  FaceMetrics& m = faceMetrics;
  resetSlotFields(m);
  const std::size_t n = faceTable.size();
  if (faces.size() != n || gapValues.size() != n || gapFlags.size() != n) {
    out.ok = false;
    out.message = "calNarrowSlots: face / gap size mismatch";
    return out;
  }
  assert(n <= std::numeric_limits<std::uint32_t>::max());

  const double sinWall = pmath::sin(options.wallAngleDeg * kDegToRad);
  const std::array<std::array<double, 3>, 3> axes = slotSearchAxes(m.axes);

  std::vector<std::uint8_t> widthClass;
  const std::vector<std::uint32_t> candidates =
      collectSlotCandidates(faceTable, gapValues, gapFlags, axes, sinWall, widthClass);
  const SlotGroups groups = groupSlotCandidates(points, faces, candidates);

  SlotDepthProbes probes(points, faces, faceTable, axes, sinWall, options.endFacingDeg);
  std::vector<std::uint32_t> group;
  for (std::size_t r = 0; r + 1 < groups.offsets.size(); ++r) {
    if (groups.offsets[r] == groups.offsets[r + 1]) continue;
    group.assign(groups.members.begin() + static_cast<std::ptrdiff_t>(groups.offsets[r]),
                 groups.members.begin() + static_cast<std::ptrdiff_t>(groups.offsets[r + 1]));
    double areaSum = 0.0;
    for (const std::uint32_t f : group) areaSum += faceTable[f].area;
    const double half = 0.5 * areaSum;
    double depth = -1.0;
    const int best = chooseSlotAxis(group, half, faceTable, gapValues, axes, sinWall, escapeTest,
                                    options, probes, depth);
    recordSlotGroup(group, half, best, depth, faceTable, axes, sinWall, options, probes, widthClass,
                    m);
  }

  std::sort(m.slotFaces.begin(), m.slotFaces.end(), [](const SlotFace& a, const SlotFace& b) {
    return a.face != b.face ? a.face < b.face : a.widthClass < b.widthClass;
  });

  unmarkSlotWallFillets(faceTable, gapValues, gapFlags, widthClass, options, m);
  if (m.slotFilletCount > 0) refreshFilletMaxDepth(m);

  m.slotsComputed = true;
  out.ok = true;
  out.message.clear();
  return out;
}

}  // namespace veltis
