/*
 * Folds a mesh, the face-metrics options and the options of a stage into 64-bit FNV-1a values, so
 * that two inputs can be compared by one number. A local hasher holds the running state, and each
 * value fed moves it on, so the order of the feeds is part of the result. Stage digests that
 * depend on the face metrics pass that state through faceMetricsOptionsDigest and go on from what
 * it returns. optionsDigestOf then hashes the stage digests themselves.
 */
#include "session/session_digests.h"

#include <cstring>

namespace veltis {

namespace {

// Bytes least significant first, so every platform gives the same digest.
class Fnv1a {
 public:
  explicit Fnv1a(std::uint64_t state = kFnvOffsetBasis) : state_(state) {}

  // Feeds the lowest `bytes` bytes of `bits`. The xor comes before the multiplication, which is
  // what makes this FNV-1a and not FNV-1, and the unsigned product wraps modulo 2^64.
  void feedBits(std::uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      state_ ^= (bits >> (8 * i)) & 0xFFu;
      state_ *= kFnvPrime;
    }
  }
  void feed(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    feedBits(bits, 8);
  }
  void feed(std::uint64_t value) { feedBits(value, 8); }
  void feed(std::uint32_t value) { feedBits(value, 4); }
  void feed(bool value) { feedBits(value ? 1u : 0u, 1); }

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// Leaves `digest` itself unchanged, as the options are fed to a copy of its state. Callers must
// build a new Fnv1a from the returned value, or the face-metrics options are lost.
std::uint64_t continueWithFaceMetrics(Fnv1a& digest, const FaceMetricsOptions& options) {
  return faceMetricsOptionsDigest(options, digest.state());
}

}  // namespace

std::uint64_t meshDigest(const std::vector<Point3>& points, const std::vector<Face>& faces) {
  Fnv1a digest;
  // The cast picks the 64-bit overload; where size_t is a different type from std::uint64_t, a
  // bare size() would be ambiguous between the overloads.
  digest.feed(static_cast<std::uint64_t>(points.size()));
  for (const Point3& p : points) {
    digest.feed(p.x);
    digest.feed(p.y);
    digest.feed(p.z);
  }
  digest.feed(static_cast<std::uint64_t>(faces.size()));
  for (const Face& f : faces) {
    digest.feed(f.a);
    digest.feed(f.b);
    digest.feed(f.c);
  }
  return digest.state();
}

std::string meshDigestText(std::uint64_t digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "fnv1a64:";
  // Starts at the top four bits and writes leading zeros too, so 0xAB gives fourteen zeros and
  // then "ab".
  for (int shift = 60; shift >= 0; shift -= 4) {
    text.push_back(kHex[(digest >> shift) & 0xFu]);
  }
  return text;
}

std::uint64_t faceMetricsOptionsDigest(const FaceMetricsOptions& o, std::uint64_t state) {
  Fnv1a digest(state);
  for (const double v :
       {o.axisToleranceDeg, o.planarToleranceDeg, o.smoothToleranceDeg, o.clusterAngleDeg,
        o.clusterMinAreaShare, o.axisAdoptMinDeg, o.minPlaneAreaCm2, o.innerRadiusGateMm,
        o.faceSizeRatio, o.cornerEndFacingDeg, o.axialToleranceDeg, o.facingToleranceDeg,
        o.filletMinSpanDeg, o.closureTolerance}) {
    digest.feed(v);
  }
  digest.feed(o.keepAxisFaceClasses);
  digest.feed(o.flipNegativeVolume);
  digest.feed(o.referenceAxesAreObb);
  for (const auto& row : o.referenceAxes) {
    for (const double v : row) digest.feed(v);
  }
  return digest.state();
}

std::uint64_t stageOptionsDigest(StageId id, const AnalysisOptions& options) {
  const auto index = static_cast<std::size_t>(id);
  if (index >= kStageCount) return kFnvOffsetBasis;
  Fnv1a digest;
  switch (id) {
    case StageId::topology:
      // Topology takes no options, so its digest changes with its enabled flag alone.
      break;
    case StageId::innerCorners: {
      digest = Fnv1a(continueWithFaceMetrics(digest, options.faceMetrics));
      const InnerCornerOptions& o = options.innerCorners;
      for (const double v : {o.edgeAxisToleranceDeg, o.chainAngleDeg, o.maxOpeningDeg,
                             o.minChainLengthMm, o.probeTiltDeg, o.probeOffsetMm, o.toolDiameterMm,
                             o.probeStandoffMm, o.relieveTiltDeg}) {
        digest.feed(v);
      }
      break;
    }
    case StageId::sharpEdges: {
      const SharpEdgeOptions& o = options.sharpEdges;
      // Of the face-metrics options this stage depends on the flip flag alone, so a new
      // smoothToleranceDeg leaves its digest as it was.
      digest.feed(options.faceMetrics.flipNegativeVolume);
      for (const double v :
           {o.maxCornerAngleDeg, o.minCornerAngleDeg, o.minChainLengthMm, o.minEdgeLengthMm}) {
        digest.feed(v);
      }
      digest.feed(o.minChainEdges);
      break;
    }
    case StageId::thicknessGap: {
      digest = Fnv1a(continueWithFaceMetrics(digest, options.faceMetrics));
      const ThicknessGapOptions& o = options.thicknessGap;
      digest.feed(o.sampleLimit);
      digest.feed(o.denseFaceOutput);
      digest.feed(o.thicknessEnabled);
      digest.feed(o.gapEnabled);
      for (const double v :
           {o.scalarOpposedMinDeg, o.scalarMeshNoiseRelativeFloor, o.scalarMinimumPatchAreaMm2,
            o.sheetMinWallAreaRatio, o.wallWindowTolerance, o.sheetMinPlateAspect,
            o.sheetMinWallConsistency, o.wallTailFactor, o.sheetMinThicknessMm,
            o.sheetMaxThicknessMm, o.sheetMinAxisAlignedRatio}) {
        digest.feed(v);
      }
      break;
    }
    case StageId::volumes: {
      digest = Fnv1a(continueWithFaceMetrics(digest, options.faceMetrics));
      const DirectionalVolumeOptions& o = options.directionalVolumes;
      digest.feed(o.cellSize);
      for (const bool v : {o.trimColumnsToBox, o.columnVolumes, o.processVolumes, o.undercutVolume,
                           o.undercutVoxels}) {
        digest.feed(v);
      }
      digest.feed(o.voxelSampleLimit);
      digest.feed(o.maxCellsPerAxis);
      break;
    }
  }
  // Fed for every valid stage, so switching a stage on or off changes its digest even when its
  // other options stay the same.
  digest.feed(options.stageEnabled[index]);
  return digest.state();
}

std::uint64_t optionsDigestOf(const std::array<std::uint64_t, kStageCount>& stageDigests) {
  Fnv1a digest;
  for (const std::uint64_t d : stageDigests) digest.feed(d);
  return digest.state();
}

}  // namespace veltis
