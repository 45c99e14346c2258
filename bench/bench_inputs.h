#pragma once
// The generated inputs of the end-to-end benchmark: closed tori, a machined block, a vented
// hollow box, a damaged torus, two interpenetrating shells and small parts (a block of
// about 1 mm and two triangle soups), written as STL files. Every input
// is deterministic, so two runs read byte-identical files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis::bench {

struct BenchInput {
  std::string name;  // also the file name, without ".stl"
  bool ascii = false;
  bool large = false;  // left out of a quick run
  Mesh (*build)() = nullptr;
};

// A torus of major radius 40 mm and minor radius 15 mm on a `u` x `v` grid (2 u v triangles),
// its points rounded to float so the binary and ASCII files hold the same mesh.
Mesh torus(std::uint64_t u, std::uint64_t v);

// A 300 x 80 x 10 mm block with 120 blind bores, 120 pockets with rounded corners, a long slot
// behind a 0.4 mm wall, and a 0.5 mm floor over every cavity: about 190k triangles.
Mesh machinedBlock();

// A 100 mm box with 4 mm walls and a 4 x 4 mm vent through its floor: one quad per exposed
// 2 mm cell side, about 55k triangles.
Mesh ventedHollowBox();

// A 1.3 x 0.5 x 0.4 mm block with a closed channel under a hole, about 700 triangles: a small part
// (one drawn in inches and read as millimetres, say) whose cells are far smaller than the tool.
Mesh smallBlock();

// `count` unconnected triangles whose corners are uniform in a cube of `box` mm, from `seed`.
Mesh randomTriangles(std::uint64_t count, double box, std::uint64_t seed);

// The 1M-triangle torus with every hundredth triangle removed and every hundredth point moved
// by 1e-4 mm.
Mesh damagedTorus();

// Two UV spheres of radius 20 mm whose centres are 15 mm apart.
Mesh interpenetratingShells();

// Every input, smallest first within each kind.
std::vector<BenchInput> benchInputs();

// Writes `mesh` as a binary or ASCII STL file at `path`; false when the file cannot be written.
bool writeStlFile(const std::filesystem::path& path, const Mesh& mesh, bool ascii);

}  // namespace veltis::bench
