#include "features/axis_face_classes.h"

#include <algorithm>
#include <cmath>

#include "mesh/types/portable_math.h"

namespace veltis {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kAngleBounds[9] = {0.5, 5, 15, 30, 45, 60, 75, 85, 89.5};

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
  for (std::size_t f = 0; f < faceGeometry.size(); ++f) {
    const FaceGeometry& g = faceGeometry[f];
    if (!(g.area > 0.0)) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::array<double, 3>& axis = axes[k];
      const double c =
          g.unitNormal[0] * axis[0] + g.unitNormal[1] * axis[1] + g.unitNormal[2] * axis[2];
      const double angle = pmath::acos(std::min(1.0, std::fabs(c))) * kRadToDeg;
      histogram[k][axisAngleBin(angle)] += g.area;
      AxisFaceClass cls = AxisFaceClass::other;
      if (angle <= axisToleranceDeg) {
        cls = c >= 0.0 ? AxisFaceClass::facingPositive : AxisFaceClass::facingNegative;
        facing[2 * k + (c >= 0.0 ? 0 : 1)] += g.area;
      } else if (angle >= wallFrom) {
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
