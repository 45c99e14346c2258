#pragma once
// Wall thickness and gap per sampled face: one ray from the face's centroid into the material
// (thickness) and one out of it (gap); a reading counts when the first usable hit lies on a face
// that looks back. From the readings: area-guarded minima, one-percent values, maxima, counters,
// thin and narrow area ratios, the dominant wall with the sheet decision and the quality
// evidence of both metrics.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/types/stage_outcome.h"
#include "thickness/quality_evidence_records.h"
#include "topology/face_geometry_table.h"
#include "topology/triangle_bvh.h"

namespace veltis {

// The per-face lists hold one entry per slot: face i with denseFaceOutput, otherwise the running
// number of the sampled face. A disabled metric keeps its three lists empty.
struct ThicknessGapResult {
  std::vector<double> faceThickness;  // mm; -1 unmeasured or no usable hit, 0.0 when removed
  std::vector<double> faceGap;        // mm; -1 unmeasured or no usable hit
  std::vector<std::uint8_t> thicknessComputed;  // 1 when the reading counts
  std::vector<std::uint8_t> gapComputed;
  std::vector<std::uint32_t> thicknessComponentIds;  // kept candidate component id + 1, 0 none
  std::vector<std::uint32_t> gapComponentIds;
  MetricQualityEvidence thicknessEvidence;
  MetricQualityEvidence gapEvidence;
  double minWallthickness = -1.0;  // mm, smallest counted reading or the patch minimum above 0
  double minGap = -1.0;
  double thicknessOnePercent = -1.0;  // mm, counted reading at 1% of the counted weight
  double gapOnePercent = -1.0;
  double maxThickness = -1.0;  // mm, largest counted reading
  double maxGap = -1.0;
  std::uint64_t thicknessRaysMissed = 0;  // rays without a usable hit
  std::uint64_t gapRaysMissed = 0;
  std::uint64_t thicknessHitsNotOpposed = 0;  // first hits on a face that does not look back
  std::uint64_t gapHitsNotOpposed = 0;
  std::uint64_t thicknessHitsBelowFloor = 0;  // first hits nearer than the relative floor
  std::uint64_t gapHitsBelowFloor = 0;
  double nearestThicknessHit = -1.0;    // mm, smallest first-hit distance, counted or not
  double thicknessPatchMinimum = -1.0;  // mm
  double gapPatchMinimum = -1.0;        // mm
  double thinFaceAreaRatio = 0.0;       // sampled weight with a thickness in (0, 0.4)
  double narrowGapAreaRatio = 0.0;      // sampled weight with a counted gap in (0, 0.4)
  double sampledAreaCm2 = 0.0;          // cm2, summed sample weight x 0.01
  bool isSheet = false;
  double dominantWallThickness = -1.0;  // mm, rounded to 0.1
  double wallAreaRatio = 0.0;
  double plateAspect = 0.0;
  double planarSampleShare = 0.0;  // sampled weight on faces not marked curved
  double wallConsistency = 0.0;
  double axisAlignedRatio = 0.0;  // the caller's ratio, stored when a wall was found
  double edgeAreaRatio = 0.0;
};

// One counted reading: its value (mm) and the sampled area it stands for (mm2).
struct ScalarSample {
  double value = 0.0;
  double weight = 0.0;
};

// What every reading of one call shares.
struct FaceRayContext {
  const TriangleBvh* bvh = nullptr;
  const std::vector<Face>* faces = nullptr;
  const FaceGeometryTable* faceTable = nullptr;
  double absoluteFloor = 0.0;           // mm; nearer hits are skipped
  double relativeFloor = 0.0;           // mm; nearer first hits do not count
  double cosOpposed = -1.0;             // a hit face looks back when the normal dot is at most this
  std::vector<RayHit>* hits = nullptr;  // scratch, reused by every ray
};

// The figures one metric's readings go into.
struct MetricRayFigures {
  std::uint64_t* raysMissed = nullptr;
  std::uint64_t* hitsNotOpposed = nullptr;
  std::uint64_t* hitsBelowFloor = nullptr;
  std::vector<ScalarSample>* samples = nullptr;
  double* nearestHit = nullptr;  // -1 until the first hit
  std::vector<CandidateRayHit>* candidates = nullptr;
  double candidateLimit = 0.0;  // mm; first hits up to it become candidates
};

// One reading of `face` along the unit `direction`: the first hit not nearer than the absolute
// floor, not beyond the face list and not on the face itself. Sets `value` to its distance (-1
// without one) and `flag` to 1 when it counts, in which case (value, weight) joins the samples.
void measureFaceRay(const FaceRayContext& context, std::uint64_t face,
                    const std::array<double, 3>& direction, double weight, std::uint64_t slot,
                    double& value, std::uint8_t& flag, const MetricRayFigures& figures);

// The value of the first sample, ascending by value then weight, at which the running weight
// reaches `area`; the last value when it never does; -1 without samples.
double valueAtCumulativeArea(std::vector<ScalarSample> samples, double area);

// The same at 1% of the summed weight; the first value when that sum is not above 0.
double valueAtOnePercentArea(std::vector<ScalarSample> samples);

// Replaces `result` and measures every sampled face of the mesh the BVH was built on. `scale`:
// the model size in mm; `curvedFaces`: empty or one entry per face; `axisAlignedRatio`: stored
// with the dominant wall. Fails with "no triangles", "bvh not built", "invalid thickness/gap
// input or options", "non-finite point" or "invalid triangle data", leaving a fresh result.
// Returns `out`.
const StageOutcome& calThicknessAndGap(StageOutcome& out, const TriangleBvh& bvh,
                                       const std::vector<Point3>& points,
                                       const std::vector<Face>& faces,
                                       const FaceGeometryTable& faceTable, double scale,
                                       const std::vector<std::uint8_t>& curvedFaces,
                                       double axisAlignedRatio, const ThicknessGapOptions& options,
                                       ThicknessGapResult& result);

// The triangle-soup form: face i is the corners 3i, 3i + 1, 3i + 2 of the BVH's own mesh, no
// face shares a vertex, and both evidence records say the source geometry is unavailable.
const StageOutcome& calThicknessAndGap(StageOutcome& out, const TriangleBvh& bvh,
                                       const FaceGeometryTable& faceTable, double scale,
                                       const std::vector<std::uint8_t>& curvedFaces,
                                       double axisAlignedRatio, const ThicknessGapOptions& options,
                                       ThicknessGapResult& result);

}  // namespace veltis
