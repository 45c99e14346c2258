#pragma once
// STL bytes of the parts the end-to-end bundle tests run the programs on.

#include <cstdint>
#include <string>

namespace veltis::testing {

// A closed cube of edge `size` at the origin.
std::string cubeStl(double size);
// A closed cube of edge `size` holding one closed cavity `wall` from every side; with `vent`, a
// square hole of `wall` width through the top wall joins the cavity to the outside.
std::string hollowCubeStl(double size, double wall, bool vent);
// A closed cube of edge `size` whose sides are cut into `n` x `n` squares of two triangles, with
// every `every`-th triangle from the first on wound inward.
std::string cubeWithFlippedFacesStl(double size, std::uint32_t n, std::uint32_t every);
// Two closed 10 mm cubes that pass through each other.
std::string interpenetratingCubesStl();
// An open saddle-shaped sheet of `n` x `n` squares, 2 mm each (4 n boundary edges).
std::string saddleSheetStl(std::uint32_t n);
// A closed sphere of radius 40 mm: `longitudes` x (`latitudes` - 1) x 2 triangles.
std::string sphereStl(std::uint32_t longitudes, std::uint32_t latitudes);

}  // namespace veltis::testing
