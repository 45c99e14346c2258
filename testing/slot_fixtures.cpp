/*
 * Extrudes a U-shaped profile along y into a closed block: two copies of the profile's points, a
 * strip of faces between them and a cap at each end.
 */
#include "testing/slot_fixtures.h"

#include <array>

namespace veltis::testing {

Mesh slotBlockMesh(double width, double length, double height, double slotWidth, double slotDepth) {
  // For a width of 40, a height of 15 and a slot 0.8 wide and 10 deep, x0 = 19.6, x1 = 20.4 and
  // floorZ = 5.
  const double x0 = 0.5 * (width - slotWidth);
  const double x1 = 0.5 * (width + slotWidth);
  const double floorZ = height - slotDepth;
  // Counter-clockwise seen from -y.
  const std::array<std::array<double, 2>, 8> profile = {{{0, 0},
                                                         {width, 0},
                                                         {width, height},
                                                         {x1, height},
                                                         {x1, floorZ},
                                                         {x0, floorZ},
                                                         {x0, height},
                                                         {0, height}}};
  Mesh mesh;
  for (const double y : {0.0, length}) {
    for (const auto& p : profile) mesh.points.push_back({p[0], y, p[1]});
  }
  for (std::uint64_t k = 0; k < 8; ++k) {
    // Edge 7 wraps back to point 0 and closes the loop; adding 8 gives the same profile point at y
    // = length.
    const std::uint64_t next = (k + 1) % 8;
    mesh.faces.push_back({k, next + 8, next});
    mesh.faces.push_back({k, k + 8, next + 8});
  }
  // The U split into triangles over its own corners only, so the caps meet the strips edge to
  // edge.
  const std::array<std::array<std::uint64_t, 3>, 6> cap = {
      {{0, 1, 4}, {1, 2, 3}, {1, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 7}}};
  for (const auto& t : cap) mesh.faces.push_back({t[0], t[1], t[2]});
  // Swapping the last two corners turns this cap to face +y, away from the one at y = 0.
  for (const auto& t : cap) mesh.faces.push_back({t[0] + 8, t[2] + 8, t[1] + 8});
  return mesh;
}

}  // namespace veltis::testing
