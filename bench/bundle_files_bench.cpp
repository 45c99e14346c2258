// The bundle's mesh files for one STL file: the two binary STL copies as the bundle writes them,
// and the digests of the two copies read back one at a time and as a pair.
//   veltis_bundle_files_bench FILE [REPEATS]
// Prints the best in-process time of REPEATS rounds (default 3) for each step. Exit 1 when the
// file does not read.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "artifacts/stl_artifact.h"
#include "mesh/stl_reader.h"
#include "mesh/types/mesh_types.h"
#include "run/bundle/sha256.h"

namespace {

namespace fs = std::filesystem;

template <typename Step>
double millisecondsOf(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: veltis_bundle_files_bench FILE [REPEATS]\n");
    return 2;
  }
  veltis::Mesh mesh;
  const veltis::StageOutcome read =
      veltis::readStl(fs::u8path(argv[1]), 1e-5, mesh.points, mesh.faces);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.message.c_str());
    return 1;
  }
  const int repeats = argc == 3 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 3;
  const fs::path dir =
      fs::temp_directory_path() /
      ("veltis_bundle_files_bench_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const std::string first = (dir / "acceptedMesh.stl").u8string();
  const std::string second = (dir / "analysisMesh.stl").u8string();
  double stlMs = 0, singleMs = 0, pairMs = 0;
  for (int i = 0; i < repeats; ++i) {
    const double stl = millisecondsOf([&] {
      veltis::publishStlArtifact(mesh, first);
      veltis::publishStlArtifact(mesh, second);
    });
    std::string a, b;
    const double single = millisecondsOf([&] {
      veltis::sha256File(fs::u8path(first), a);
      veltis::sha256File(fs::u8path(second), b);
    });
    std::vector<veltis::Sha256FileDigest> both;
    const double pair = millisecondsOf([&] {
      both = veltis::sha256Files({fs::u8path(first), fs::u8path(second)});
    });
    if (both.size() != 2 || both[0].digest != a || both[1].digest != b) {
      std::fprintf(stderr, "paired digests differ from single ones\n");
      return 1;
    }
    const auto keepBest = [i](double& best, double ms) { best = i == 0 || ms < best ? ms : best; };
    keepBest(stlMs, stl);
    keepBest(singleMs, single);
    keepBest(pairMs, pair);
  }
  fs::remove_all(dir);
  std::printf(
      "faces %zu stl-copies-ms %.3f sha256-one-at-a-time-ms %.3f "
      "sha256-paired-ms %.3f\n",
      mesh.faces.size(), stlMs, singleMs, pairMs);
  return 0;
}
