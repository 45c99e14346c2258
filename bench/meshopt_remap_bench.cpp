// The other side of the weld comparison: a binary STL read the plain way (fread of the whole
// file, the corners copied out as floats) and meshopt_generateVertexRemap over the unindexed
// corner positions, which joins bit-identical positions. Built only where the library is found.
//   veltis_meshopt_remap_bench FILE [REPEATS]
// Prints one line: unique vertices, triangles and the best in-process time of REPEATS runs of
// read plus remap (default 1). Exit 1 when the file is not a binary STL of the size it declares.

#include <meshoptimizer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

struct Result {
  bool ok = false;
  std::size_t unique = 0;
  std::size_t triangles = 0;
};

Result readAndRemap(const char* path) {
  Result result;
  std::error_code ec;
  const std::uintmax_t end = std::filesystem::file_size(path, ec);
  if (ec || end < 84) return result;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return result;
  const auto size = static_cast<std::size_t>(end);
  std::unique_ptr<char[]> bytes(new char[size]);
  const std::size_t read = std::fread(bytes.get(), 1, size, file);
  std::fclose(file);
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.get() + 80, 4);  // little-endian host
  if (read != size || size != 84 + 50 * static_cast<std::size_t>(count)) return result;

  std::vector<float> corners(static_cast<std::size_t>(count) * 9);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&corners[9 * i], bytes.get() + 84 + 50 * i + 12, 36);
  }
  std::vector<unsigned int> remap(static_cast<std::size_t>(count) * 3);
  result.unique = meshopt_generateVertexRemap(remap.data(), nullptr, remap.size(), corners.data(),
                                              remap.size(), 3 * sizeof(float));
  result.triangles = count;
  result.ok = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: veltis_meshopt_remap_bench FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::atoi(argv[2]) : 1;
  double bestMs = 0.0;
  Result result;
  for (int i = 0; i < (repeats > 0 ? repeats : 1); ++i) {
    const auto start = std::chrono::steady_clock::now();
    result = readAndRemap(argv[1]);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok) {
      std::fprintf(stderr, "%s: not a binary STL of its declared size\n", argv[1]);
      return 1;
    }
    if (i == 0 || ms < bestMs) bestMs = ms;
  }
  std::printf("points %zu faces %zu ms %.3f\n", result.unique, result.triangles, bestMs);
  return 0;
}
