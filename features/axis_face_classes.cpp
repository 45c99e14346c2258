#include "features/axis_face_classes.h"

#include <algorithm>
#include <cmath>

#include "features/cosine_cuts.h"

namespace veltis {

namespace {

constexpr double kAngleBounds[9] = {0.5, 5, 15, 30, 45, 60, 75, 85, 89.5};

// What the angle of a face normal to an axis line decides: its histogram bin, whether it faces
// the axis (angle <= tolerance) and whether it is a wall (angle >= 90 - tolerance).
struct AngleClass {
  std::size_t bin = 0;
  bool facing = false;
  bool wall = false;
};

// The cuts of the nine bin bounds and of the two class limits.
struct AngleCuts {
  std::array<CosineCut, 9> bounds;
  CosineCut facing;
  CosineCut wall;
};

AngleClass classOfAngle(double angle, double axisToleranceDeg, double wallFrom) {
  return {axisAngleBin(angle), angle <= axisToleranceDeg, angle >= wallFrom};
}

// The class from the cosine x = min(1, |n . axis|) alone; false when x lies in the band of a
// threshold it needs, where only the angle decides.
bool classOfCosine(double x, const AngleCuts& cuts, AngleClass& result) {
  result.bin = 9;
  for (std::size_t i = 0; i < 9; ++i) {
    if (x >= cuts.bounds[i].surelyBelow) {
      result.bin = i;
      break;
    }
    if (!(x <= cuts.bounds[i].surelyAbove)) return false;
  }
  if (x >= cuts.facing.surelyBelow) {
    result.facing = true;
  } else if (x <= cuts.facing.surelyAbove) {
    result.facing = false;
  } else {
    return false;
  }
  if (x <= cuts.wall.surelyAbove) {
    result.wall = true;
  } else if (x >= cuts.wall.surelyBelow) {
    result.wall = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::size_t axisAngleBin(double angleDeg) {
  for (std::size_t i = 0; i < 9; ++i) {
    if (angleDeg < kAngleBounds[i]) return i;
  }
  return 9;
}

const StageOutcome& classifyAxisFaceAreas(StageOutcome& outcome,
                                          const FaceGeometryTable& faceGeometry,
                                          const MetricAxes& axes, double axisToleranceDeg,
                                          std::array<double, 6>& facing,
                                          std::array<double, 3>& wall, std::array<double, 3>& other,
                                          AxisAngleHistogram& histogram,
                                          std::vector<std::uint8_t>* classes) {
  outcome = StageOutcome{};
  facing = {};
  wall = {};
  other = {};
  histogram = {};
  if (faceGeometry.empty()) {
    outcome = {false, "no triangles"};
    return outcome;
  }
  if (axisToleranceDeg < 0.0 || axisToleranceDeg >= 45.0) {
    outcome = {false, "axisToleranceDeg out of range"};
    return outcome;
  }
  if (classes != nullptr) {
    classes->assign(3 * faceGeometry.size(), static_cast<std::uint8_t>(AxisFaceClass::other));
  }
  const double wallFrom = 90.0 - axisToleranceDeg;
  // The arccosine is worked out only for a cosine close to a threshold; elsewhere the cosine
  // settles every comparison as the angle would.
  AngleCuts cuts;
  for (std::size_t i = 0; i < 9; ++i) cuts.bounds[i] = cosineCut(kAngleBounds[i]);
  cuts.facing = cosineCut(axisToleranceDeg);
  cuts.wall = cosineCut(wallFrom);
  for (std::size_t f = 0; f < faceGeometry.size(); ++f) {
    const FaceGeometry& g = faceGeometry[f];
    if (!(g.area > 0.0)) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::array<double, 3>& axis = axes[k];
      const double c =
          g.unitNormal[0] * axis[0] + g.unitNormal[1] * axis[1] + g.unitNormal[2] * axis[2];
      const double x = std::min(1.0, std::fabs(c));
      AngleClass angleClass;
      if (!classOfCosine(x, cuts, angleClass)) {
        angleClass = classOfAngle(angleOfCosineDeg(x), axisToleranceDeg, wallFrom);
      }
      histogram[k][angleClass.bin] += g.area;
      AxisFaceClass cls = AxisFaceClass::other;
      if (angleClass.facing) {
        cls = c >= 0.0 ? AxisFaceClass::facingPositive : AxisFaceClass::facingNegative;
        facing[2 * k + (c >= 0.0 ? 0 : 1)] += g.area;
      } else if (angleClass.wall) {
        cls = AxisFaceClass::wall;
        wall[k] += g.area;
      } else {
        other[k] += g.area;
      }
      if (classes != nullptr) (*classes)[3 * f + k] = static_cast<std::uint8_t>(cls);
    }
  }
  return outcome;
}

}  // namespace veltis
