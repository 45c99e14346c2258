/*
 * Measures wall thickness and gaps by casting rays from the centroids of mesh faces, against the
 * normal for thickness and along it for gaps. The input is checked first; then castFaceRays fills
 * the per-face values and counters in the result and gathers samples and close hits on the side.
 * The samples give the minima, maxima and area-weighted values, and the close hits go to the
 * quality evidence. The dominant wall comes after the evidence, because it reads per-face values
 * that the evidence step may have set to 0. Areas are in mm2 and are scaled up by the stride when
 * only some faces are sampled.
 */
#include "thickness/thickness_gap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "thickness/dominant_wall.h"
#include "thickness/metric_quality_evidence.h"

namespace veltis {
namespace {

// Pi / 180, for turning the angle option into the radians that the cosine takes.
constexpr double kRadiansPerDegree = 0.017453292519943295;

bool finite3(const std::array<double, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The explicit finite test is needed for infinity, which would pass the comparison alone. NaN
// fails both parts.
bool finiteNonNegative(double value) { return std::isfinite(value) && value >= 0.0; }

// Counts equal corner indices over all nine pairs. Faces {0, 1, 2} and {2, 1, 3} match twice and
// share an edge, while {0, 1, 2} and {2, 4, 5} match once and share only a corner. Indices are
// compared, not positions, so faces with separate copies of the same points count as unconnected.
std::uint8_t facesShareEdge(const Face& f, const Face& g) {
  int equal = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (f[i] == g[j]) ++equal;
    }
  }
  return equal > 1 ? 1 : 0;
}

// Equal limits are accepted at most ends: an angle of 180, ratios of 1, and a sheet maximum equal
// to the minimum. The window tolerance must stay below 1.
bool validInputAndOptions(double scale, double axisAlignedRatio,
                          const std::vector<std::uint8_t>& curvedFaces, std::size_t faceCount,
                          std::size_t tableSize, const ThicknessGapOptions& o) {
  // The axis-aligned ratio only has to be finite. Its range is not checked, and the value is later
  // copied to the result as given.
  if (!finiteNonNegative(scale) || !std::isfinite(axisAlignedRatio)) return false;
  const double doubles[] = {o.scalarOpposedMinDeg,       o.scalarMeshNoiseRelativeFloor,
                            o.scalarMinimumPatchAreaMm2, o.sheetMinWallAreaRatio,
                            o.wallWindowTolerance,       o.sheetMinPlateAspect,
                            o.sheetMinWallConsistency,   o.wallTailFactor,
                            o.sheetMinThicknessMm,       o.sheetMaxThicknessMm,
                            o.sheetMinAxisAlignedRatio};
  for (const double value : doubles) {
    if (!finiteNonNegative(value)) return false;
  }
  if (o.scalarOpposedMinDeg > 180.0 || o.wallWindowTolerance >= 1.0) return false;
  if (o.sheetMinWallAreaRatio > 1.0 || o.sheetMinWallConsistency > 1.0 ||
      o.sheetMinAxisAlignedRatio > 1.0) {
    return false;
  }
  if (o.sheetMaxThicknessMm < o.sheetMinThicknessMm) return false;
  // An empty list means that no curvature is known and is accepted. A list of another length could
  // not be matched to the faces.
  if (!curvedFaces.empty() && curvedFaces.size() != tableSize) return false;
  // validTriangles and the ray loop index the table by face number, so both sizes must agree
  // before either runs.
  return faceCount == tableSize;
}

// Expects faces and table of equal size, which validInputAndOptions has established. An empty
// point list skips the index check, as there is nothing to index; the overload without points
// depends on that.
bool validTriangles(const std::vector<Point3>& points, const std::vector<Face>& faces,
                    const FaceGeometryTable& faceTable) {
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Face& face = faces[i];
    if (!points.empty() &&
        (face.a >= points.size() || face.b >= points.size() || face.c >= points.size())) {
      return false;
    }
    const FaceGeometry& geometry = faceTable[i];
    if (!finite3(geometry.centroid) || !finite3(geometry.unitNormal)) return false;
    // Areas serve as weights and end up in denominators, so a face without area fails the whole
    // call.
    if (!std::isfinite(geometry.area) || !(geometry.area > 0.0)) return false;
  }
  return true;
}

// The weight breaks ties between equal values, so the order, and with it the rounding of the
// running sums, does not depend on the face order. Samples equal in both fields are
// interchangeable, so an unstable sort is enough. Values must not be NaN, which would break the
// ordering that std::sort requires.
void sortSamples(std::vector<ScalarSample>& samples) {
  std::sort(samples.begin(), samples.end(), [](const ScalarSample& a, const ScalarSample& b) {
    return a.value != b.value ? a.value < b.value : a.weight < b.weight;
  });
}

// The sampled faces of one metric in ascending order with their slots, as step 6 measured them.
template <typename Visit>
void forEachSampledFace(std::size_t faceCount, std::uint64_t stride, bool dense, Visit visit) {
  // Counts the visited faces and serves as the slot in compact output.
  std::size_t running = 0;
  for (std::size_t i = 0; i < faceCount; ++i) {
    // Keeps multiples of the stride and also the last face. For 10 faces and a stride of 4 the
    // visit goes to 0, 4, 8 and 9, with compact slots 0 to 3. If the last face is itself a
    // multiple, it is still visited once.
    if (stride != 1 && i % stride != 0 && i + 1 != faceCount) continue;
    if (!visit(i, dense ? i : running)) return;
    ++running;
  }
}

}  // namespace

// Casts one ray and sorts its first hit. A miss leaves the value at -1 and the flag at 0. A hit
// always sets the value, but the flag and the sample follow only when the distance reaches the
// relative floor and the two normals are opposed enough. A value with flag 0 is therefore a real
// distance that does not enter the minima.
void measureFaceRay(const FaceRayContext& context, std::uint64_t face,
                    const std::array<double, 3>& direction, double weight, std::uint64_t slot,
                    double& value, std::uint8_t& flag, const MetricRayFigures& figures) {
  const FaceGeometryTable& table = *context.faceTable;
  const std::vector<Face>& faces = *context.faces;
  value = -1.0;
  flag = 0;
  // The first hit of the sorted list at or beyond the floor on another face, without the list.
  RayHit first;
  if (!context.bvh->raycastNearest(table[face].centroid, direction, context.absoluteFloor, face,
                                   faces.size(), first)) {
    ++*figures.raysMissed;
    return;
  }
  const double t = first.t;
  const std::uint64_t hitFace = first.face;
  // A negative value means no hit so far. This comes before the filters, so it also covers hits
  // that are not counted.
  if (*figures.nearestHit < 0.0 || *figures.nearestHit > t) *figures.nearestHit = t;
  value = t;
  // For unit normals this is the cosine of the angle between them: -1 when the faces are turned
  // exactly away from or towards each other, 1 when they point the same way.
  const double d = dot(table[face].unitNormal, table[hitFace].unitNormal);
  // Close hits are kept for the evidence before the two filters below, so a hit rejected there can
  // still be a candidate.
  if (t <= figures.candidateLimit) {
    figures.candidates->push_back(
        {face, slot, t, hitFace, d, facesShareEdge(faces[face], faces[hitFace])});
  }
  if (t < context.relativeFloor) {
    ++*figures.hitsBelowFloor;
    return;
  }
  // A larger cosine means a smaller angle. With a required angle of 150 degrees the limit is about
  // -0.866, so normals 120 degrees apart, with -0.5, are rejected. An angle exactly at the limit
  // is accepted.
  if (d > context.cosOpposed) {
    ++*figures.hitsNotOpposed;
    return;
  }
  flag = 1;
  figures.samples->push_back({t, weight});
}

// Walks the samples from the smallest value upwards and returns the value at which the summed
// weight reaches the area. Samples {0.5, 1}, {2, 4}, {3, 9} with area 5 run 1, 5 and give 2, so a
// small thin spot does not decide the result. An area of 0 gives the smallest value, an area never
// reached the largest, and an empty list -1. The list is a copy, so the caller's order stays.
double valueAtCumulativeArea(std::vector<ScalarSample> samples, double area) {
  if (samples.empty()) return -1.0;
  sortSamples(samples);
  double running = 0.0;
  for (const ScalarSample& sample : samples) {
    running += sample.weight;
    if (running >= area) return sample.value;
  }
  return samples.back().value;
}

double valueAtOnePercentArea(std::vector<ScalarSample> samples) {
  if (samples.empty()) return -1.0;
  sortSamples(samples);
  double total = 0.0;
  for (const ScalarSample& sample : samples) total += sample.weight;
  // Without positive weight there is no share to look for, and the smallest value stands in.
  if (!(total > 0.0)) return samples.front().value;
  const double target = 0.01 * total;
  double running = 0.0;
  for (const ScalarSample& sample : samples) {
    running += sample.weight;
    if (running >= target) return sample.value;
  }
  return samples.back().value;
}

namespace {

// What is wrong with the input or the options, else null.
const char* inputProblem(const TriangleBvh& bvh, const std::vector<Point3>& points,
                         const std::vector<Face>& faces, const FaceGeometryTable& faceTable,
                         double scale, const std::vector<std::uint8_t>& curvedFaces,
                         double axisAlignedRatio, const ThicknessGapOptions& options) {
  // The order decides which message a call with several problems gets. It also matters for access:
  // the sizes are compared before validTriangles indexes the table by face.
  if (faceTable.empty()) return "no triangles";
  if (bvh.nodes.empty()) return "bvh not built";
  if (!validInputAndOptions(scale, axisAlignedRatio, curvedFaces, faces.size(), faceTable.size(),
                            options)) {
    return "invalid thickness/gap input or options";
  }
  for (const Point3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return "non-finite point";
    }
  }
  if (!validTriangles(points, faces, faceTable)) return "invalid triangle data";
  return nullptr;
}

// What the face rays of both metrics gather beside the result's per-face values and counters.
struct FaceRaySamples {
  // Samples hold counted readings only. The candidates below are chosen by distance alone and can
  // include hits that were not counted.
  std::vector<ScalarSample> thicknessSamples;
  std::vector<ScalarSample> gapSamples;
  std::vector<CandidateRayHit> thicknessCandidates;
  std::vector<CandidateRayHit> gapCandidates;
  // Area of the visited faces times the stride, including faces whose rays missed. It is the
  // denominator of the area ratios.
  double totalWeight = 0.0;
  double planarWeight = 0.0;
};

// Casts the thickness ray (against the normal) and the gap ray (along it) of every sampled face.
void castFaceRays(const TriangleBvh& bvh, const std::vector<Face>& faces,
                  const FaceGeometryTable& faceTable, double scale,
                  const std::vector<std::uint8_t>& curvedFaces, const ThicknessGapOptions& options,
                  std::uint64_t stride, ThicknessGapResult& result, FaceRaySamples& samples) {
  const std::size_t n = faces.size();
  const bool dense = options.denseFaceOutput;
  const bool thicknessOn = options.thicknessEnabled;
  const bool gapOn = options.gapEnabled;
  std::vector<RayHit> hits;
  FaceRayContext context;
  context.bvh = &bvh;
  context.faces = &faces;
  context.faceTable = &faceTable;
  // The floor grows with the mesh but never drops below the constant: a scale of 10 gives ten
  // times the constant, a scale of 0.1 the constant itself. Hits nearer than this are passed over
  // by the ray.
  context.absoluteFloor = std::max(scale * kAbsoluteNoiseFloor, kAbsoluteNoiseFloor);
  // Unlike the absolute floor, this one does not make the ray look further. A hit below it is
  // still the first hit, but it is only tallied as below the floor.
  context.relativeFloor = scale * options.scalarMeshNoiseRelativeFloor;
  context.cosOpposed = pmath::cos(options.scalarOpposedMinDeg * kRadiansPerDegree);
  context.hits = &hits;

  // Each sampled face stands for as many faces as the stride, so its area is multiplied by it.
  const double strideWeight = static_cast<double>(stride);
  std::vector<ScalarSample>& thicknessSamples = samples.thicknessSamples;
  std::vector<ScalarSample>& gapSamples = samples.gapSamples;
  std::vector<CandidateRayHit>& thicknessCandidates = samples.thicknessCandidates;
  std::vector<CandidateRayHit>& gapCandidates = samples.gapCandidates;
  if (thicknessOn) thicknessSamples.reserve(n);
  if (gapOn) gapSamples.reserve(n);
  // The result has no field for the nearest gap hit, but measureFaceRay writes through this
  // pointer for both metrics, so it needs a target.
  double gapNearestScratch = -1.0;
  // The counters point straight into the result and are raised while the rays run. They rely on
  // the result having been reset beforehand, as nothing here sets them to 0.
  MetricRayFigures thicknessFigures{
      &result.thicknessRaysMissed, &result.thicknessHitsNotOpposed, &result.thicknessHitsBelowFloor,
      &thicknessSamples,           &result.nearestThicknessHit,     &thicknessCandidates,
      kThicknessCandidateLimit};
  MetricRayFigures gapFigures{&result.gapRaysMissed,     &result.gapHitsNotOpposed,
                              &result.gapHitsBelowFloor, &gapSamples,
                              &gapNearestScratch,        &gapCandidates,
                              kGapCandidateLimit};

  const bool haveCurved = curvedFaces.size() == n;
  double& totalWeight = samples.totalWeight;
  double& planarWeight = samples.planarWeight;
  forEachSampledFace(n, stride, dense, [&](std::size_t i, std::size_t) {
    const FaceGeometry& geometry = faceTable[i];
    const double weight = strideWeight * geometry.area;
    // Added before either metric is looked at, so the sampled area is complete even with both
    // metrics off.
    totalWeight += weight;
    if (haveCurved && curvedFaces[i] == 0) planarWeight += weight;
    const std::array<double, 3>& normal = geometry.unitNormal;
    if (thicknessOn) {
      double value = -1.0;
      std::uint8_t flag = 0;
      // In compact output the current size is the index the value is about to take, so it has to
      // be read before the push_back below.
      const std::uint64_t slot = dense ? i : result.faceThickness.size();
      measureFaceRay(context, i, {-normal[0], -normal[1], -normal[2]}, weight, slot, value, flag,
                     thicknessFigures);
      if (dense) {
        result.faceThickness[i] = value;
        result.thicknessComputed[i] = flag;
      } else {
        result.faceThickness.push_back(value);
        result.thicknessComputed.push_back(flag);
      }
    }
    if (gapOn) {
      double value = -1.0;
      std::uint8_t flag = 0;
      const std::uint64_t slot = dense ? i : result.faceGap.size();
      measureFaceRay(context, i, normal, weight, slot, value, flag, gapFigures);
      if (dense) {
        result.faceGap[i] = value;
        result.gapComputed[i] = flag;
      } else {
        result.faceGap.push_back(value);
        result.gapComputed.push_back(flag);
      }
    }
    return true;
  });
}

// The minima and maxima, the patch minima and the one-percent values of both metrics.
void summariseSamples(const FaceRaySamples& gathered, const ThicknessGapOptions& options,
                      ThicknessGapResult& result) {
  const std::vector<ScalarSample>& thicknessSamples = gathered.thicknessSamples;
  const std::vector<ScalarSample>& gapSamples = gathered.gapSamples;
  // Both figures start at -1, which here means none yet. An empty list leaves them there.
  const auto minMax = [](const std::vector<ScalarSample>& samples, double& minimum,
                         double& maximum) {
    for (const ScalarSample& sample : samples) {
      if (minimum < 0.0 || minimum > sample.value) minimum = sample.value;
      if (sample.value > maximum) maximum = sample.value;
    }
  };
  minMax(thicknessSamples, result.minWallthickness, result.maxThickness);
  minMax(gapSamples, result.minGap, result.maxGap);

  const double patchArea = options.scalarMinimumPatchAreaMm2;
  // A patch area of 0 switches this step off: the patch minima stay at -1 and the plain minima are
  // kept.
  if (patchArea > 0.0) {
    result.thicknessPatchMinimum = valueAtCumulativeArea(thicknessSamples, patchArea);
    result.gapPatchMinimum = valueAtCumulativeArea(gapSamples, patchArea);
    // The patch minimum replaces the plain one, so a thin spot smaller than the patch area no
    // longer sets the reported minimum. The test for a positive value keeps the -1 of an empty
    // list from being copied.
    if (result.thicknessPatchMinimum > 0.0) result.minWallthickness = result.thicknessPatchMinimum;
    if (result.gapPatchMinimum > 0.0) result.minGap = result.gapPatchMinimum;
  }
  result.thicknessOnePercent = valueAtOnePercentArea(thicknessSamples);
  result.gapOnePercent = valueAtOnePercentArea(gapSamples);
}

// The dominant wall. Every thickness reading above 0 is a wall sample, counted or not; removed
// ones read 0.0. The sampled weight of thin faces.
double measureDominantWall(std::size_t n, std::uint64_t stride, const FaceGeometryTable& faceTable,
                           double totalWeight, double axisAlignedRatio,
                           const ThicknessGapOptions& options, ThicknessGapResult& result) {
  const bool dense = options.denseFaceOutput;
  const double strideWeight = static_cast<double>(stride);
  std::vector<WallSample> wallSamples;
  double thinWeight = 0.0;
  // Repeats the walk of castFaceRays with the same stride and the same output mode, which is what
  // makes slot and face belong together.
  forEachSampledFace(n, stride, dense, [&](std::size_t i, std::size_t slot) {
    // With thickness off the vector is empty, so the walk ends at its first face and no wall
    // samples arise.
    if (slot >= result.faceThickness.size()) return false;
    const double v = result.faceThickness[slot];
    const double weight = strideWeight * faceTable[i].area;
    if (v > 0.0) wallSamples.push_back({v, weight});
    if (v > 0.0 && v < kThinNarrowLimit) thinWeight += weight;
    return true;
  });
  const WallWindow wall =
      findWallWindow(wallSamples, totalWeight, axisAlignedRatio, dominantWallOptionsFrom(options));
  // When no wall is found these fields keep their defaults, among them -1 for the dominant
  // thickness and 0 for the axis-aligned ratio.
  if (wall.found) {
    result.wallAreaRatio = wall.wallAreaRatio;
    result.wallConsistency = wall.wallConsistency;
    result.edgeAreaRatio = wall.edgeAreaRatio;
    result.plateAspect = wall.plateAspect;
    result.isSheet = wall.isSheet;
    result.axisAlignedRatio = axisAlignedRatio;
    // Rounds to one decimal: a mean of 2.54 becomes 25.4, then 25, then 2.5.
    result.dominantWallThickness = pmath::round(wall.mean * 10.0) / 10.0;
  }
  return thinWeight;
}

}  // namespace

// Overwrites both out and result and returns out. When the input is refused, out carries the
// message and the result stays in its default state. With dense output the per-face vectors have
// one entry per face; otherwise they have one per sampled face, in ascending order.
const StageOutcome& calThicknessAndGap(StageOutcome& out, const TriangleBvh& bvh,
                                       const std::vector<Point3>& points,
                                       const std::vector<Face>& faces,
                                       const FaceGeometryTable& faceTable, double scale,
                                       const std::vector<std::uint8_t>& curvedFaces,
                                       double axisAlignedRatio, const ThicknessGapOptions& options,
                                       ThicknessGapResult& result) {
  // Reset before the checks, so a refused call cannot leave figures of an earlier one behind.
  result = ThicknessGapResult{};
  out = StageOutcome{};
  const auto fail = [&out](const char* message) -> const StageOutcome& {
    out = StageOutcome{false, message};
    return out;
  };
  if (const char* problem = inputProblem(bvh, points, faces, faceTable, scale, curvedFaces,
                                         axisAlignedRatio, options)) {
    return fail(problem);
  }

  const std::size_t n = faces.size();
  const bool dense = options.denseFaceOutput;
  const bool thicknessOn = options.thicknessEnabled;
  const bool gapOn = options.gapEnabled;
  // castFaceRays writes dense values by index, so the vectors must have their full size by now.
  // Faces that are not sampled keep -1 and flag 0.
  if (dense && thicknessOn) {
    result.faceThickness.assign(n, -1.0);
    result.thicknessComputed.assign(n, 0);
    result.thicknessComponentIds.assign(n, 0);
  }
  if (dense && gapOn) {
    result.faceGap.assign(n, -1.0);
    result.gapComputed.assign(n, 0);
    result.gapComponentIds.assign(n, 0);
  }
  if (!thicknessOn) result.thicknessEvidence.unavailableReason = "thickness not computed";
  if (!gapOn) result.gapEvidence.unavailableReason = "gap not computed";

  const std::uint64_t limit = options.sampleLimit;
  // Divides the face count by the limit and rounds up; a limit of 0 means no limit. For 100 faces
  // and a limit of 30 this is 129 / 30 = 4, which selects 25 faces, and the last face makes 26.
  const std::uint64_t stride = (limit == 0 || limit >= n) ? 1 : (limit + n - 1) / limit;
  FaceRaySamples samples;
  castFaceRays(bvh, faces, faceTable, scale, curvedFaces, options, stride, result, samples);
  const double totalWeight = samples.totalWeight;
  const bool haveCurved = curvedFaces.size() == n;
  summariseSamples(samples, options, result);

  // From mm2 to cm2: 384 mm2 become 3.84.
  result.sampledAreaCm2 = 0.01 * totalWeight;
  if (totalWeight > 0.0 && haveCurved)
    result.planarSampleShare = samples.planarWeight / totalWeight;

  const bool bounded = stride != 1;
  // Gives compact output one id per slot. For dense output the size is already right, and a metric
  // that is off keeps an empty vector.
  result.thicknessComponentIds.resize(result.faceThickness.size(), 0);
  result.gapComponentIds.resize(result.faceGap.size(), 0);
  // Has to run before measureDominantWall: readings of components that are too small are set to
  // 0.0 here, and such faces must not count as wall or as thin. The minima are unaffected, as they
  // come from the separate sample list.
  result.thicknessEvidence = buildMetricQualityEvidence(
      samples.thicknessCandidates, points, faces, faceTable, "thickness", thicknessOn, bounded,
      result.faceThickness, result.thicknessComponentIds);
  result.gapEvidence =
      buildMetricQualityEvidence(samples.gapCandidates, points, faces, faceTable, "gap", gapOn,
                                 bounded, result.faceGap, result.gapComponentIds);

  const double thinWeight =
      measureDominantWall(n, stride, faceTable, totalWeight, axisAlignedRatio, options, result);

  if (totalWeight > 0.0) {
    if (thicknessOn && !result.faceThickness.empty()) {
      result.thinFaceAreaRatio = thinWeight / totalWeight;
    }
    if (gapOn && !result.faceGap.empty()) {
      double narrowWeight = 0.0;
      // Uses the counted gap samples, whereas the thin share above is based on per-face readings,
      // counted or not. A gap hit on a face that is not opposed therefore does not add to the
      // narrow share.
      for (const ScalarSample& sample : samples.gapSamples) {
        if (sample.value > 0.0 && sample.value < kThinNarrowLimit) narrowWeight += sample.weight;
      }
      result.narrowGapAreaRatio = narrowWeight / totalWeight;
    }
  }
  return out;
}

// For callers that have only the face table and the BVH. It makes up corner indices so that the
// full version can run.
const StageOutcome& calThicknessAndGap(StageOutcome& out, const TriangleBvh& bvh,
                                       const FaceGeometryTable& faceTable, double scale,
                                       const std::vector<std::uint8_t>& curvedFaces,
                                       double axisAlignedRatio, const ThicknessGapOptions& options,
                                       ThicknessGapResult& result) {
  std::vector<Face> faces(faceTable.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Face 2 gets the corners 6, 7 and 8. No two faces have an index in common, so facesShareEdge
    // reports 0 for each pair of different faces.
    const std::uint64_t base = 3 * static_cast<std::uint64_t>(i);
    faces[i] = {base, base + 1, base + 2};
  }
  // The empty point list is what makes the check of the made-up indices drop out, and the evidence
  // is then reported as unavailable.
  return calThicknessAndGap(out, bvh, {}, faces, faceTable, scale, curvedFaces, axisAlignedRatio,
                            options, result);
}

}  // namespace veltis
