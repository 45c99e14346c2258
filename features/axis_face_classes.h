#pragma once
// How the surface area is oriented to each metric axis: facing it (up or down), standing as a
// wall beside it, or neither, with a ten-bin histogram of the faces' angles to the axis.

#include <array>
#include <cstdint>
#include <vector>

#include "features/manufacturing_axes.h"
#include "session/types/stage_outcome.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// One value per face and axis.
enum class AxisFaceClass : std::uint8_t {
  facingPositive = 0,
  facingNegative = 1,
  wall = 2,
  other = 3
};

// Per axis, ten bins of the angle between the face normal and the axis line (degrees, [0, 90]):
// bounds 0.5, 5, 15, 30, 45, 60, 75, 85, 89.5, the last bin from 89.5 on.
using AxisAngleHistogram = std::array<std::array<double, 10>, 3>;

// The bin of an angle to an axis line.
std::size_t axisAngleBin(double angleDeg);

// Sums the positive face areas (mm2) into facing (+axis0, -axis0, +axis1, -axis1, +axis2,
// -axis2), wall and other per axis, and the histogram; all four are zeroed first and stay zero
// after a failure ("no triangles", "axisToleranceDeg out of range" outside [0, 45)). When
// `classes` is given it becomes three AxisFaceClass values per face (axis 0, 1, 2), faces of zero
// area "other"; a failure leaves it untouched. Returns `outcome`.
const StageOutcome& classifyAxisFaceAreas(StageOutcome& outcome,
                                          const FaceGeometryTable& faceGeometry,
                                          const MetricAxes& axes, double axisToleranceDeg,
                                          std::array<double, 6>& facing,
                                          std::array<double, 3>& wall, std::array<double, 3>& other,
                                          AxisAngleHistogram& histogram,
                                          std::vector<std::uint8_t>* classes);

}  // namespace veltis
