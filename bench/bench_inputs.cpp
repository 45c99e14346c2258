/*
 * Builds the benchmark meshes in code and writes them as STL. benchInputs pairs each name with a
 * builder, and writeStlFile turns a finished mesh into a binary or ASCII file. The builders
 * defined here end by rounding their points to float, so that a shape has the same coordinates in
 * both formats. Nothing depends on outside data or a system random source: the random inputs come
 * from fixed seeds.
 */
#include "bench/bench_inputs.h"

#include <array>
#include <cmath>
#include <fstream>
#include <utility>

#include "bench/bench_meshes.h"
#include "testing/shapes/uv_sphere.h"
#include "testing/stl_builder.h"

namespace veltis::bench {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Through a volatile float: GCC 12.2 at -O2 vectorises the three conversions of a point below and
// drops the rounding of two of them, which left the ASCII inputs finer than the binary ones.
double toFloat(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

// Rounds every point to float: what a binary STL stores, so both formats carry the same mesh.
Mesh roundedToFloat(Mesh mesh) {
  for (Point3& p : mesh.points) p = {toFloat(p.x), toFloat(p.y), toFloat(p.z)};
  return mesh;
}

// A rectangle from (x0, y0) to (x1, y1) with corners rounded to `radius`, `steps` per corner,
// counter-clockwise.
std::vector<std::array<double, 2>> roundedRectangle(double x0, double y0, double x1, double y1,
                                                    double radius, int steps) {
  // The centres are listed counter-clockwise from the corner at x1, y0, matching the angles below;
  // reordering them would make the outline cross itself.
  const std::array<std::array<double, 2>, 4> centres = {{{x1 - radius, y0 + radius},
                                                         {x1 - radius, y1 - radius},
                                                         {x0 + radius, y1 - radius},
                                                         {x0 + radius, y0 + radius}}};
  std::vector<std::array<double, 2>> outline;
  for (int corner = 0; corner < 4; ++corner) {
    for (int k = 0; k <= steps; ++k) {
      // Each corner sweeps a quarter turn, the first from -90 to 0 degrees. Both ends are
      // included, so 32 steps give 33 points per corner and 132 in all, and the straight sides
      // arise between neighbouring corners.
      const double a = 0.5 * kPi * (corner - 1 + static_cast<double>(k) / steps);
      outline.push_back({centres[static_cast<std::size_t>(corner)][0] + radius * std::cos(a),
                         centres[static_cast<std::size_t>(corner)][1] + radius * std::sin(a)});
    }
  }
  return outline;
}

bool ventedCell(int x, int y, int z, int n) {
  // Walls are two cells thick: for n = 50 these are indices 0, 1, 48 and 49. The vent removes the
  // cells with x and y of 24 or 25 from the wall at low z, which opens the cavity to the outside.
  auto wall = [n](int c) { return c < 2 || c >= n - 2; };
  const bool vent = z < 2 && x >= n / 2 - 1 && x < n / 2 + 1 && y >= n / 2 - 1 && y < n / 2 + 1;
  return (wall(x) || wall(y) || wall(z)) && !vent;
}

// The surface of the cells of an nx x ny x nz lattice of `cell` mm for which `solid` holds: one
// quad per exposed cell side on the lattice points, so the surface is finely and evenly
// tessellated; points are numbered in the order first used.
template <typename Solid>
Mesh voxelSurface(std::array<int, 3> dim, double cell, Solid isSolid) {
  const auto solid = [&](int x, int y, int z) {
    // Cells outside the lattice count as empty, so sides on its border are emitted, and isSolid is
    // not asked about coordinates out of range.
    if (x < 0 || y < 0 || z < 0 || x >= dim[0] || y >= dim[1] || z >= dim[2]) return false;
    return isSolid(x, y, z);
  };
  const std::size_t sx = static_cast<std::size_t>(dim[0]) + 1;
  const std::size_t sy = static_cast<std::size_t>(dim[1]) + 1;
  const std::size_t sz = static_cast<std::size_t>(dim[2]) + 1;
  std::vector<std::uint64_t> pointIndex(sx * sy * sz, ~std::uint64_t{0});
  Mesh mesh;
  const auto pointAt = [&](std::array<int, 3> c) {
    const std::size_t key =
        static_cast<std::size_t>(c[0]) +
        sx * (static_cast<std::size_t>(c[1]) + sy * static_cast<std::size_t>(c[2]));
    // The all-ones value marks a lattice point that has no mesh point yet. Looking points up by
    // lattice position lets neighbouring quads share indices instead of repeating corners.
    if (pointIndex[key] == ~std::uint64_t{0}) {
      pointIndex[key] = mesh.points.size();
      mesh.points.push_back({c[0] * cell, c[1] * cell, c[2] * cell});
    }
    return pointIndex[key];
  };
  for (int z = 0; z < dim[2]; ++z) {
    for (int y = 0; y < dim[1]; ++y) {
      for (int x = 0; x < dim[0]; ++x) {
        if (!solid(x, y, z)) continue;
        const std::array<int, 3> at = {x, y, z};
        for (std::size_t a = 0; a < 3; ++a) {
          for (const int s : {1, -1}) {
            std::array<int, 3> next = at;
            next[a] += s;
            // A side between two solid cells is interior and gets no quad.
            if (solid(next[0], next[1], next[2])) continue;
            // Corners of the side in the plane of axis a, counter-clockwise seen from outside.
            const std::size_t b = (a + 1) % 3, c = (a + 2) % 3;
            std::array<int, 3> base = at;
            if (s > 0) base[a] += 1;
            std::array<std::array<int, 3>, 4> q = {base, base, base, base};
            q[1][b] += 1;
            q[2][b] += 1;
            q[2][c] += 1;
            q[3][c] += 1;
            // Axes a, b and c are in cyclic order, so base, +b, +b+c, +c winds outward for the
            // positive side. The negative side faces the other way, and swapping two opposite
            // corners reverses the winding.
            if (s < 0) std::swap(q[1], q[3]);
            // The four initialisers run in the order written, which keeps the point numbering
            // reproducible.
            const std::uint64_t i0 = pointAt(q[0]), i1 = pointAt(q[1]), i2 = pointAt(q[2]),
                                i3 = pointAt(q[3]);
            mesh.faces.push_back({i0, i1, i2});
            mesh.faces.push_back({i0, i2, i3});
          }
        }
      }
    }
  }
  return roundedToFloat(std::move(mesh));
}

// A uniform double in [0, 1) from a splitmix64 step: the same sequence on every platform.
double unitRandom(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeping the top 53 bits fits a double exactly. The largest result is 1 - 2^-53, so 1 itself is
  // not reached.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

}  // namespace

Mesh torus(std::uint64_t u, std::uint64_t v) {
  const double major = 40.0, minor = 15.0;
  Mesh mesh;
  mesh.points.reserve(u * v);
  for (std::uint64_t i = 0; i < u; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(u);
    for (std::uint64_t j = 0; j < v; ++j) {
      const double b = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(v);
      const double ring = major + minor * std::cos(b);
      mesh.points.push_back({ring * std::cos(a), ring * std::sin(a), minor * std::sin(b)});
    }
  }
  // Wrapping both indices joins the last ring and the last segment to the first, which closes the
  // surface without duplicate points. A 1000 by 500 torus has 500000 points and 1000000 faces.
  const auto at = [u, v](std::uint64_t i, std::uint64_t j) { return (i % u) * v + (j % v); };
  mesh.faces.reserve(2 * u * v);
  for (std::uint64_t i = 0; i < u; ++i) {
    for (std::uint64_t j = 0; j < v; ++j) {
      mesh.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return roundedToFloat(std::move(mesh));
}

Mesh machinedBlock() {
  constexpr int rows = 8, columns = 15;  // 242 shells: within the component budget
  const double length = 20.0 * columns, width = 10.0 * rows, height = 10.0;
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. The face table below
    // relies on this numbering.
    mesh.points.push_back({(i & 1) ? length : 0.0, (i & 2) ? width : 0.0, (i & 4) ? height : 0.0});
  }
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {4, 5, 7}, {4, 7, 6}};
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const double x = 20.0 * j, y = 10.0 * i;
      std::vector<std::array<double, 2>> bore;
      for (int k = 0; k < 256; ++k) {
        const double a = 2.0 * kPi * k / 256.0;
        bore.push_back({x + 5 + 2 * std::cos(a), y + 5 + 2 * std::sin(a)});
      }
      appendCavity(mesh, bore, 2.0, height - 0.5);
      // The last row leaves room for the slot.
      const double top = i + 1 == rows ? y + 7.5 : y + 8.0;
      // In the last row y is 70, so the pocket ends at 77.5 while the slot starts at 78.2. The
      // usual end at 78 would leave a wall of just 0.2.
      appendCavity(mesh, roundedRectangle(x + 10, y + 2, x + 18, top, 1.0, 32), 2.0, height - 0.5);
    }
  }
  appendCavity(mesh, roundedRectangle(10.0, width - 1.8, length - 10.0, width - 0.4, 0.5, 16), 1.0,
               height - 0.5);
  return roundedToFloat(std::move(mesh));
}

Mesh ventedHollowBox() {
  constexpr int n = 50;
  return voxelSurface({n, n, n}, 2.0, [](int x, int y, int z) { return ventedCell(x, y, z, n); });
}

Mesh smallBlock() {
  // 13 x 5 x 4 cells of 0.1 mm around a closed channel that a hole in the top opens: the
  // channel's cells beside the hole are undercuts that the outside air reaches.
  return voxelSurface({13, 5, 4}, 0.1, [](int x, int y, int z) {
    // The channel occupies layers 1 and 2 and the hole pierces the top layer over 3 of its 27
    // columns. The rest of the top layer overhangs the channel.
    const bool hole = z == 3 && x >= 5 && x < 8 && y == 2;
    const bool channel = z >= 1 && z < 3 && x >= 2 && x < 11 && y >= 1 && y < 4;
    return !(hole || channel);
  });
}

Mesh randomTriangles(std::uint64_t count, double box, std::uint64_t seed) {
  std::uint64_t state = seed;
  Mesh mesh;
  for (std::uint64_t i = 0; i < 3 * count; ++i) {
    // Braced initialisers are evaluated left to right, so x, y and z take successive draws and a
    // seed gives the same mesh everywhere. Triangles share no points and may cross.
    mesh.points.push_back(
        {box * unitRandom(state), box * unitRandom(state), box * unitRandom(state)});
  }
  for (std::uint64_t f = 0; f < count; ++f) mesh.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  return roundedToFloat(std::move(mesh));
}

Mesh damagedTorus() {
  Mesh whole = torus(1000, 500);
  Mesh mesh;
  mesh.points = std::move(whole.points);
  for (std::size_t f = 0; f < whole.faces.size(); ++f) {
    // Drops one face in each hundred, 10000 of the million, which leaves holes in the surface.
    if (f % 100 != 37) mesh.faces.push_back(whole.faces[f]);
  }
  const double step = 1e-4;
  // Moves 5000 points, starting with 11, 111 and 211, which shift along x, y and z in turn. At
  // coordinates up to 55 a float resolves steps of about 4e-6, so the shift of 1e-4 survives the
  // final rounding.
  for (std::size_t i = 11; i < mesh.points.size(); i += 100) {
    Point3& p = mesh.points[i];
    switch ((i / 100) % 3) {
      case 0:
        p.x += step;
        break;
      case 1:
        p.y += step;
        break;
      default:
        p.z += step;
        break;
    }
  }
  return roundedToFloat(std::move(mesh));
}

Mesh interpenetratingShells() {
  Mesh mesh = testing::uvSphereMesh(20.0, 128, 64);
  const Mesh second = testing::uvSphereMesh(20.0, 128, 64);
  // Taken before the second shell is appended, because its faces must be renumbered past the first
  // shell's points. The two shells overlap but share no points.
  const std::uint64_t base = mesh.points.size();
  for (const Point3& p : second.points) mesh.points.push_back({p.x + 15.0, p.y, p.z});
  for (const Face& f : second.faces) mesh.faces.push_back({base + f.a, base + f.b, base + f.c});
  return roundedToFloat(std::move(mesh));
}

std::vector<BenchInput> benchInputs() {
  // The entries hold callables, so listing the inputs builds no mesh. The binary and ASCII torus
  // pairs use equal arguments and therefore describe the same surface.
  return {
      {"triangle-soup-100", false, false, [] { return randomTriangles(100, 1.0, 1); }},
      {"small-block-700", false, false, smallBlock},
      {"random-triangles-1k", false, false, [] { return randomTriangles(1000, 2.0, 2); }},
      {"torus-10k-binary", false, false, [] { return torus(100, 50); }},
      {"torus-10k-ascii", true, false, [] { return torus(100, 50); }},
      {"torus-100k-binary", false, true, [] { return torus(500, 100); }},
      {"torus-100k-ascii", true, true, [] { return torus(500, 100); }},
      {"torus-1m-binary", false, true, [] { return torus(1000, 500); }},
      {"torus-1m-ascii", true, true, [] { return torus(1000, 500); }},
      {"machined-block-200k", false, true, machinedBlock},
      {"vented-box-50k", false, true, ventedHollowBox},
      {"damaged-torus-1m", false, true, damagedTorus},
      {"interpenetrating-shells", false, false, interpenetratingShells},
  };
}

bool writeStlFile(const std::filesystem::path& path, const Mesh& mesh, bool ascii) {
  const std::vector<testing::StlTriangle> triangles = testing::stlTrianglesOf(mesh);
  testing::BinaryStlOptions binaryOptions;
  binaryOptions.header = "veltis benchmark input";
  const std::string bytes =
      ascii ? testing::asciiStl(triangles) : testing::binaryStl(triangles, binaryOptions);
  // Binary mode stops the platform from translating line ends, which would corrupt binary STL and
  // alter the ASCII bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the state is read lets a failed final flush show in the result. A file that
  // could not be opened also returns false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace veltis::bench
