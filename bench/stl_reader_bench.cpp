// Read plus weld of binary and ASCII STL files of one closed surface at three sizes. The files
// are generated first: a torus whose vertices are rounded to float, so every vertex is shared by
// six corners. Set VELTIS_BENCH_DIR to keep them in that directory (to time other tools on the
// very same files); otherwise they go to a temporary directory that is removed at exit.
//
// Figures per file: the time of one readStl, triangles per second, the points and faces
// produced and the process's peak resident memory during the timed reads (Linux only).

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "mesh/stl_reader.h"

namespace {

namespace fs = std::filesystem;

enum class StlFormat { binary, ascii };

struct Vec3f {
  float x, y, z;
};

// A U x V torus grid has 2 U V triangles and U V vertices.
struct TorusSize {
  std::size_t u;
  std::size_t v;
};

TorusSize torusFor(std::size_t triangles) {
  switch (triangles) {
    case 10000:
      return {100, 50};
    case 100000:
      return {500, 100};
    default:
      return {1000, 500};
  }
}

std::vector<Vec3f> torusVertices(const TorusSize& size) {
  const double kPi = 3.14159265358979323846;
  const double major = 40.0;  // mm
  const double minor = 15.0;
  std::vector<Vec3f> out;
  out.reserve(size.u * size.v);
  for (std::size_t i = 0; i < size.u; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(size.u);
    for (std::size_t j = 0; j < size.v; ++j) {
      const double b = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(size.v);
      const double ring = major + minor * std::cos(b);
      out.push_back({static_cast<float>(ring * std::cos(a)), static_cast<float>(ring * std::sin(a)),
                     static_cast<float>(minor * std::sin(b))});
    }
  }
  return out;
}

Vec3f normalOf(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0.0)) return {0, 0, 0};
  return {static_cast<float>(nx / length), static_cast<float>(ny / length),
          static_cast<float>(nz / length)};
}

void appendU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void appendF32(std::string& out, float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  appendU32(out, bits);
}

// The shortest text that reads back as the same float.
void appendNumber(std::string& out, float f) {
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, f);
  out.append(buffer, r.ptr);
}

void appendTriple(std::string& out, const Vec3f& p) {
  appendNumber(out, p.x);
  out.push_back(' ');
  appendNumber(out, p.y);
  out.push_back(' ');
  appendNumber(out, p.z);
  out.push_back('\n');
}

// Writes the torus facet by facet, flushing a block at a time, so that the generator itself
// never holds a whole file.
void writeTorus(const fs::path& path, StlFormat format, std::size_t triangles) {
  const TorusSize size = torusFor(triangles);
  const std::vector<Vec3f> vertices = torusVertices(size);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  if (format == StlFormat::binary) {
    block.assign(80, ' ');
    block.replace(0, 21, "veltis benchmark part");
    appendU32(block, static_cast<std::uint32_t>(2 * size.u * size.v));
  } else {
    block = "solid torus\n";
  }
  auto vertex = [&](std::size_t i, std::size_t j) -> const Vec3f& {
    return vertices[(i % size.u) * size.v + (j % size.v)];
  };
  auto emit = [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const Vec3f n = normalOf(a, b, c);
    if (format == StlFormat::binary) {
      for (const Vec3f* p : {&n, &a, &b, &c}) {
        appendF32(block, p->x);
        appendF32(block, p->y);
        appendF32(block, p->z);
      }
      block.append(2, '\0');
    } else {
      block += "facet normal ";
      appendTriple(block, n);
      block += "outer loop\n";
      for (const Vec3f* p : {&a, &b, &c}) {
        block += "vertex ";
        appendTriple(block, *p);
      }
      block += "endloop\nendfacet\n";
    }
  };
  for (std::size_t i = 0; i < size.u; ++i) {
    for (std::size_t j = 0; j < size.v; ++j) {
      emit(vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1));
      emit(vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1));
    }
    if (block.size() > (1u << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  if (format == StlFormat::ascii) block += "endsolid torus\n";
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

class BenchFiles {
 public:
  BenchFiles() {
    if (const char* dir = std::getenv("VELTIS_BENCH_DIR"); dir != nullptr && *dir != '\0') {
      dir_ = fs::u8path(dir);
      keep_ = true;
    } else {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      dir_ = fs::temp_directory_path() / ("veltis-bench-" + std::to_string(stamp));
    }
    fs::create_directories(dir_);
  }
  ~BenchFiles() {
    std::error_code ec;
    if (!keep_) fs::remove_all(dir_, ec);
  }
  BenchFiles(const BenchFiles&) = delete;
  BenchFiles& operator=(const BenchFiles&) = delete;

  const fs::path& file(StlFormat format, std::size_t triangles) {
    const std::string name = std::string(format == StlFormat::binary ? "binary" : "ascii") + "-" +
                             std::to_string(triangles) + ".stl";
    auto it = files_.find(name);
    if (it == files_.end()) {
      const fs::path path = dir_ / name;
      writeTorus(path, format, triangles);
      std::fprintf(stderr, "# %s: %llu bytes\n", path.string().c_str(),
                   static_cast<unsigned long long>(fs::file_size(path)));
      it = files_.emplace(name, path).first;
    }
    return it->second;
  }

 private:
  fs::path dir_;
  bool keep_ = false;
  std::map<std::string, fs::path> files_;
};

BenchFiles& benchFiles() {
  static BenchFiles files;
  return files;
}

// The peak resident set size of the process in MiB, with a reset of the peak before the timed
// part; the kernel's own accounting, so Linux only (0 elsewhere).
void resetPeakMemory() {
#if defined(__linux__)
  std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

double peakMemoryMiB() {
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
#endif
  return 0.0;
}

void readStlBench(benchmark::State& state, StlFormat format, std::size_t triangles) {
  const fs::path& path = benchFiles().file(format, triangles);
  resetPeakMemory();
  std::size_t points = 0;
  std::size_t faces = 0;
  for (auto _ : state) {
    veltis::Mesh mesh;
    const veltis::StageOutcome r = veltis::readStl(path, 1e-5, mesh.points, mesh.faces);
    if (!r.ok) {
      state.SkipWithError(r.message.c_str());
      break;
    }
    points = mesh.points.size();
    faces = mesh.faces.size();
    benchmark::DoNotOptimize(mesh.points.data());
    benchmark::ClobberMemory();
  }
  state.counters["triangles_per_s"] = benchmark::Counter(
      static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["points"] = static_cast<double>(points);
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["peak_rss_MiB"] = peakMemoryMiB();
}

BENCHMARK_CAPTURE(readStlBench, binary_10k, StlFormat::binary, 10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlBench, binary_100k, StlFormat::binary, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlBench, binary_1M, StlFormat::binary, 1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlBench, ascii_10k, StlFormat::ascii, 10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlBench, ascii_100k, StlFormat::ascii, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlBench, ascii_1M, StlFormat::ascii, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
