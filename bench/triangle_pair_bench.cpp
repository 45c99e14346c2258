// The pair tests of neighbouring faces on the bench torus of about 1M faces (or 100k with
// --quick): every pair of faces sharing a vertex, as the containment proof and the
// self-intersection scan test them, best of several runs each. Times the whole sharing verdict,
// the segment test of the opposite edges of the pairs that share one vertex, and the
// coplanarity test, and prints how many of each verdict came out (which must not move with a
// speed-up).
//   veltis_triangle_pair_bench [--quick]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/bench_inputs.h"
#include "topology/triangle_pair_kernel.h"

namespace veltis {
namespace {

using Clock = std::chrono::steady_clock;

double bestMs(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

struct FacePair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// Every unordered pair of faces with a common vertex, once: at the smallest index they share.
std::vector<FacePair> neighbourPairs(const Mesh& mesh) {
  std::vector<std::uint32_t> offsets(mesh.points.size() + 1, 0);
  for (const Face& face : mesh.faces) {
    for (int i = 0; i < 3; ++i) ++offsets[face[i] + 1];
  }
  for (std::size_t v = 0; v < mesh.points.size(); ++v) offsets[v + 1] += offsets[v];
  std::vector<std::uint32_t> incident(offsets.back());
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    for (int i = 0; i < 3; ++i) incident[fill[mesh.faces[f][i]]++] = static_cast<std::uint32_t>(f);
  }
  std::vector<FacePair> pairs;
  for (std::size_t v = 0; v < mesh.points.size(); ++v) {
    for (std::uint32_t i = offsets[v]; i < offsets[v + 1]; ++i) {
      for (std::uint32_t j = i + 1; j < offsets[v + 1]; ++j) {
        const Face& a = mesh.faces[incident[i]];
        const Face& b = mesh.faces[incident[j]];
        std::uint64_t smallest = v;
        for (int x = 0; x < 3; ++x) {
          for (int y = 0; y < 3; ++y) {
            if (a[x] == b[y]) smallest = std::min<std::uint64_t>(smallest, a[x]);
          }
        }
        if (smallest == v) pairs.push_back({incident[i], incident[j]});
      }
    }
  }
  return pairs;
}

// The edge of `face` away from `shared` and the corners of `other`, for the segment test.
struct SegmentCase {
  Point3 p, q, t0, t1, t2;
};

int run(bool quick) {
  const Mesh mesh = quick ? bench::torus(500, 100) : bench::torus(1000, 500);
  const std::vector<FacePair> pairs = neighbourPairs(mesh);
  std::vector<SegmentCase> segments;
  for (const FacePair& pair : pairs) {
    const Face& a = mesh.faces[pair.first];
    const Face& b = mesh.faces[pair.second];
    const SharedVertices shared = sharedVertices(a, b);
    if (shared.count != 1) continue;
    for (int side = 0; side < 2; ++side) {
      const Face& edgeFace = side == 0 ? b : a;
      const Face& triangle = side == 0 ? a : b;
      std::uint64_t ends[2] = {0, 0};
      int count = 0;
      for (int i = 0; i < 3; ++i) {
        if (edgeFace[i] != shared.indices[0] && count < 2) ends[count++] = edgeFace[i];
      }
      segments.push_back({mesh.points[ends[0]], mesh.points[ends[1]], mesh.points[triangle.a],
                          mesh.points[triangle.b], mesh.points[triangle.c]});
    }
  }

  const int runs = 5;
  std::uint64_t sharing[3] = {0, 0, 0};
  const double sharingMs = bestMs(runs, [&] {
    std::fill(std::begin(sharing), std::end(sharing), 0);
    for (const FacePair& pair : pairs) {
      ++sharing[mesh.intersectTrianglesSharingVertices(mesh.faces[pair.first],
                                                       mesh.faces[pair.second])];
    }
  });
  std::uint64_t segment[3] = {0, 0, 0};
  const double segmentMs = bestMs(runs, [&] {
    std::fill(std::begin(segment), std::end(segment), 0);
    for (const SegmentCase& c : segments) {
      ++segment[intersectSegmentTriangle(c.p, c.q, c.t0, c.t1, c.t2)];
    }
  });
  std::uint64_t coplanar = 0;
  const double coplanarMs = bestMs(runs, [&] {
    coplanar = 0;
    for (const FacePair& pair : pairs) {
      const Face& a = mesh.faces[pair.first];
      const Face& b = mesh.faces[pair.second];
      coplanar += trianglesCoplanar(mesh.points[a.a], mesh.points[a.b], mesh.points[a.c],
                                    mesh.points[b.a], mesh.points[b.b], mesh.points[b.c]);
    }
  });
  auto verdicts = [](const std::uint64_t(&counts)[3]) {
    std::printf("  (disjoint %llu, intersect %llu, ambiguous %llu)\n",
                static_cast<unsigned long long>(counts[0]),
                static_cast<unsigned long long>(counts[1]),
                static_cast<unsigned long long>(counts[2]));
  };
  std::printf("faces %zu, neighbour pairs %zu, opposite-edge segments %zu\n", mesh.faces.size(),
              pairs.size(), segments.size());
  std::printf("sharing verdict   %9.1f ms  %6.1f ns/pair\n", sharingMs,
              1e6 * sharingMs / static_cast<double>(pairs.size()));
  verdicts(sharing);
  std::printf("segment test      %9.1f ms  %6.1f ns/segment\n", segmentMs,
              1e6 * segmentMs / static_cast<double>(segments.size()));
  verdicts(segment);
  std::printf("coplanarity       %9.1f ms  %6.1f ns/pair  (%llu coplanar)\n", coplanarMs,
              1e6 * coplanarMs / static_cast<double>(pairs.size()),
              static_cast<unsigned long long>(coplanar));
  return 0;
}

}  // namespace
}  // namespace veltis

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  return veltis::run(quick);
}
