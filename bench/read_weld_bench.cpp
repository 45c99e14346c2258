// Only the STL read and its weld, as the analysis does it (epsilon 1e-5), on one file: the figure
// that bench/run sets against other tools that read and weld the same file.
//   veltis_read_weld_bench FILE [REPEATS]
// Prints one line: points, faces and the best in-process time of REPEATS reads (default 1).
// Exit 1 when the file does not read.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "mesh/stl_reader.h"
#include "mesh/types/mesh_types.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: veltis_read_weld_bench FILE [REPEATS]\n");
    return 2;
  }
  const std::filesystem::path path = std::filesystem::u8path(argv[1]);
  const int repeats = argc == 3 ? std::atoi(argv[2]) : 1;
  double bestMs = 0.0;
  std::size_t points = 0;
  std::size_t faces = 0;
  for (int i = 0; i < (repeats > 0 ? repeats : 1); ++i) {
    std::vector<veltis::Point3> p;
    std::vector<veltis::Face> f;
    const auto start = std::chrono::steady_clock::now();
    const veltis::StageOutcome r = veltis::readStl(path, 1e-5, p, f);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[1], r.message.c_str());
      return 1;
    }
    if (i == 0 || ms < bestMs) bestMs = ms;
    points = p.size();
    faces = f.size();
  }
  std::printf("points %zu faces %zu ms %.3f\n", points, faces, bestMs);
  return 0;
}
