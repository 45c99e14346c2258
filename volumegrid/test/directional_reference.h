/*
 * Casts rays both ways along three frame axes through a lattice of columns and turns their hits
 * into volumes per axis and direction. A ray's hits are first reduced to crossings in which
 * neighbours differ in kind; these feed the column sums and, for the plus rays, a raster of gap
 * cells. The directions then claim gap cells in turn, and unclaimed ones become undercut cells if
 * they are clear of the body. Claiming clears cells from the shared gap raster, so marking,
 * claiming and the undercut scan must run in that order.
 */
#pragma once
// A deliberately plain second implementation of the fallback volumes for comparison tests: every
// rule is written the slow, obvious way (whole-lattice scans, explicit sets, no shortcuts), so a
// clever loop bound in the product shows up as a difference on generated inputs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "volumegrid/directional_volumes.h"

namespace veltis::testing {

struct ReferenceCrossing {
  double t;
  int kind;  // -1 enters, +1 leaves, 0 grazes
};

// Groups hits within 1e-6 h of the group's first hit, classifies each group, then merges runs of
// equal kind into their last crossing.
inline std::vector<ReferenceCrossing> referenceCrossings(const std::vector<RayHit>& hits,
                                                         double h) {
  std::vector<ReferenceCrossing> groups;
  std::size_t i = 0;
  while (i < hits.size()) {
    const double t0 = hits[i].t;
    bool anyGrazing = false;
    bool anyLeaving = false;
    std::size_t j = i;
    // The distance is taken from the group's first hit, so a chain of close hits cannot stretch a
    // group: with h = 1, hits at 0, 0.8e-6 and 1.6e-6 make two groups. This relies on hits in
    // ascending t.
    while (j < hits.size() && hits[j].t - t0 <= 1e-6 * h) {
      const double c = hits[j].cosine;
      if (-1e-4 < c && c < 1e-4) anyGrazing = true;
      if (c >= 1e-4) anyLeaving = true;
      ++j;
    }
    // One grazing hit makes the whole group a graze, and a leaving hit outweighs entering ones:
    // cosines -0.9 and 0.9 give +1, while -0.9 and 0 give 0.
    groups.push_back({t0, anyGrazing ? 0 : (anyLeaving ? 1 : -1)});
    i = j;
  }
  std::vector<ReferenceCrossing> merged;
  for (const ReferenceCrossing& g : groups) {
    if (!merged.empty() && merged.back().kind == g.kind) {
      merged.back().t = g.t;
    } else {
      merged.push_back(g);
    }
  }
  return merged;
}

struct ReferenceRun {
  DirectionalVolumes volumes;
  std::array<std::uint64_t, 6> claimed = {0, 0, 0, 0, 0, 0};  // cells per direction
  std::uint64_t undercutCells = 0;
};

// The fallback volumes for an explicit spacing h that no floor raises.
inline ReferenceRun referenceDirectionalVolumes(const TriangleBvh& bvh, const FrameAxes& axes,
                                                const std::array<double, 3>& mn,
                                                const std::array<double, 3>& mx,
                                                const DirectionalVolumeOptions& options) {
  ReferenceRun run;
  DirectionalVolumes& out = run.volumes;
  const double h = options.cellSize;
  std::array<double, 3> e;
  std::array<std::int64_t, 3> n;
  for (std::size_t a = 0; a < 3; ++a) {
    e[a] = mx[a] - mn[a];
    // The extra position puts the last one at or beyond mx: an extent of 10 with h = 3 gives
    // ceil(3.33) + 1 = 5 positions, at 0, 3, 6, 9 and 12 from mn.
    n[a] = static_cast<std::int64_t>(std::ceil(e[a] / h)) + 1;
    out.gridDim[a] = static_cast<std::int32_t>(n[a]);
  }
  out.gridSize = h;
  out.gridOrigin = mn;
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) out.gridToDisplayTransform[4 * r + c] = axes[c][r];
    out.gridToDisplayTransform[4 * r + 3] = 0.0;
  }
  const std::int64_t cells = n[0] * n[1] * n[2];
  auto cellOf = [&](const std::array<double, 3>& p) -> std::int64_t {
    std::int64_t idx[3];
    for (std::size_t a = 0; a < 3; ++a) {
      // Rounding picks the nearest lattice position, and the range is tested on the double before
      // the cast. A point 0.4 h below mn still gets index 0, while one 0.6 h below rounds to -1
      // and is off the grid.
      const double q = std::round((p[a] - mn[a]) / h);
      if (q < 0 || q >= static_cast<double>(n[a])) return -1;
      idx[a] = static_cast<std::int64_t>(q);
    }
    return idx[0] + n[0] * (idx[1] + n[1] * idx[2]);
  };
  // Every whole k with lo <= k h <= hi, found by testing a generous range of k one by one.
  auto multiples = [&](double lo, double hi) {
    std::vector<std::int64_t> ks;
    for (auto k = static_cast<std::int64_t>(std::floor(lo / h)) - 3;
         k <= static_cast<std::int64_t>(std::ceil(hi / h)) + 3; ++k) {
      const double v = static_cast<double>(k) * h;
      if (lo <= v && v <= hi) ks.push_back(k);
    }
    return ks;
  };

  const double area = h * h / 1000.0;
  std::vector<bool> gap(static_cast<std::size_t>(cells), false);
  struct Column {
    std::array<double, 3> origin;
    std::vector<ReferenceCrossing> crossings;
  };
  std::array<std::vector<Column>, 6> columns;
  std::vector<RayHit> hits;
  for (int i = 0; i < 6; ++i) {
    const std::size_t a = static_cast<std::size_t>(i / 2);
    const bool plus = i % 2 == 0;
    const std::size_t b = (a + 1) % 3, c = (a + 2) % 3;
    // The ray starts on a multiple of h at least one step outside the box: with h = 1, a box from
    // 2.5 to 7.2 gives s = 1 going up and s = 9 going down. The lead-in o is then 1.5 going up;
    // without trimming it is 0 and the lead-in stays in the sums.
    const double s = plus ? (std::floor(mn[a] / h) - 1) * h : (std::ceil(mx[a] / h) + 1) * h;
    const double o = options.trimColumnsToBox ? std::fabs((plus ? mn[a] : mx[a]) - s) : 0.0;
    std::array<double, 3> unit = {0, 0, 0};
    unit[a] = plus ? 1.0 : -1.0;
    for (const std::int64_t k1 : multiples(mn[b], mx[b])) {
      for (const std::int64_t k2 : multiples(mn[c], mx[c])) {
        Column col;
        col.origin[a] = s;
        col.origin[b] = static_cast<double>(k1) * h;
        col.origin[c] = static_cast<double>(k2) * h;
        bvh.raycastAll(frameToAnalysis(col.origin, axes), frameToAnalysis(unit, axes), hits);
        col.crossings = referenceCrossings(hits, h);
        const std::vector<ReferenceCrossing>& x = col.crossings;
        if (hits.empty()) {
          out.penetrateVol[a] += e[a] * area;
        } else if (x.size() == 1) {
          out.penetrateVol[a] += std::max(0.0, x[0].t - o) * area;
        } else {
          // Material is summed over pairs of crossings, and a last unpaired one adds nothing. With
          // crossings at 3, 5, 8 and 10 and o = 1, m is 4, the cavity length is 3 - 1 = 2 and the
          // support length is (10 - 1) - 4 = 5.
          double m = 0.0;
          for (std::size_t p = 1; p < x.size(); p += 2) m += x[p].t - x[p - 1].t;
          out.cavityVol[static_cast<std::size_t>(i)] += std::max(0.0, x[0].t - o) * area;
          out.supportVol[static_cast<std::size_t>(i)] +=
              std::max(0.0, std::max(0.0, x.back().t - o) - m) * area;
        }
        columns[static_cast<std::size_t>(i)].push_back(col);
      }
    }
    // The minus rays run through the same columns, so the plus rays alone mark the gaps.
    if (!plus) continue;
    for (const Column& col : columns[static_cast<std::size_t>(i)]) {
      const std::vector<ReferenceCrossing>& x = col.crossings;
      for (std::size_t j = 0; j < x.size(); ++j) {
        // A gap opens where the ray leaves the body and ends at the next entry, or at t = e[a]
        // after the last crossing. Merged neighbours differ in kind, so the remaining case is a
        // graze, which opens no gap.
        if (x[j].kind != 1) continue;
        double lo = x[j].t, hi;
        if (j + 1 == x.size()) {
          hi = e[a];
        } else if (x[j + 1].kind == -1) {
          hi = x[j + 1].t;
        } else {
          continue;
        }
        // Every lattice position along the whole ray, kept when strictly inside (lo, hi).
        const auto last = static_cast<std::int64_t>(std::ceil(hi / h)) + 2;
        for (std::int64_t k = 0; k <= last; ++k) {
          const double t = static_cast<double>(k) * h;
          if (!(lo < t && t < hi)) continue;
          std::array<double, 3> p = col.origin;
          p[a] = col.origin[a] + t;
          const std::int64_t cell = cellOf(p);
          if (cell >= 0) gap[static_cast<std::size_t>(cell)] = true;
        }
      }
    }
  }
  // Both directions of an axis added to the same entry, so the sum is halved; cavity and support
  // have an entry per direction and are not.
  for (double& v : out.penetrateVol) v /= 2;
  if (!options.processVolumes) return run;

  const double cellVolume = h * h * h / 1000.0;
  std::vector<std::uint8_t> cls(static_cast<std::size_t>(cells), 0);
  std::array<int, 6> order = {0, 1, 2, 3, 4, 5};
  auto key = [&](int i) {
    return out.penetrateVol[static_cast<std::size_t>(i / 2)] +
           out.cavityVol[static_cast<std::size_t>(i)];
  };
  // A cell within reach of two directions goes to the one that comes first here, so the order
  // decides the result. Equal keys go to the higher index, which keeps ties reproducible.
  std::sort(order.begin(), order.end(),
            [&](int p, int q) { return key(p) != key(q) ? key(p) > key(q) : p > q; });
  for (const int i : order) {
    const std::size_t a = static_cast<std::size_t>(i / 2);
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    for (const Column& col : columns[static_cast<std::size_t>(i)]) {
      double exit = -1.0;
      for (const ReferenceCrossing& x : col.crossings) {
        if (x.kind == 1) {
          exit = x.t;
          break;
        }
      }
      if (exit <= 0) continue;
      for (std::int64_t m = 0; static_cast<double>(m) * h < exit; ++m) {
        std::array<double, 3> p = col.origin;
        p[a] = col.origin[a] + sign * (static_cast<double>(m) * h);
        const std::int64_t cell = cellOf(p);
        if (cell < 0 || !gap[static_cast<std::size_t>(cell)]) continue;
        gap[static_cast<std::size_t>(cell)] = false;
        cls[static_cast<std::size_t>(cell)] = static_cast<std::uint8_t>(i + 1);
        ++run.claimed[static_cast<std::size_t>(i)];
      }
    }
  }
  std::uint32_t busy = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    out.processVol[i] = static_cast<double>(run.claimed[i]) * cellVolume;
    if (out.processVol[i] > 0.01) ++busy;
  }
  out.processDirectionCount = std::max(busy, 2u);
  if (!options.undercutVolume && !options.undercutVoxels) return run;

  std::vector<bool> inside(static_cast<std::size_t>(cells), false);
  for (std::int64_t k = 0; k < n[2]; ++k) {
    for (std::int64_t j = 0; j < n[1]; ++j) {
      const std::array<double, 3> origin = {mn[0] - 2 * h, mn[1] + static_cast<double>(j) * h,
                                            mn[2] + static_cast<double>(k) * h};
      bvh.raycastAll(frameToAnalysis(origin, axes), frameToAnalysis({1, 0, 0}, axes), hits);
      for (std::int64_t i = 0; i < n[0]; ++i) {
        std::size_t before = 0;
        // The ray starts 2 h before mn, so position i lies at t = (i + 2) h. Parity is taken over
        // the raw hits, including one exactly at the position: with h = 1 and hits at 2.5 and 5.5,
        // i = 1 sees one hit and is inside, i = 4 sees two and is outside.
        for (const RayHit& hit : hits) before += hit.t <= static_cast<double>(i + 2) * h ? 1 : 0;
        inside[static_cast<std::size_t>(i + n[0] * (j + n[1] * k))] = before % 2 == 1;
      }
    }
  }
  for (std::int64_t k = 0; k < n[2]; ++k) {
    for (std::int64_t j = 0; j < n[1]; ++j) {
      for (std::int64_t i = 0; i < n[0]; ++i) {
        const std::int64_t cell = i + n[0] * (j + n[1] * k);
        if (!gap[static_cast<std::size_t>(cell)]) continue;
        bool touches = false;
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
              const std::int64_t x = i + dx, y = j + dy, z = k + dz;
              // Neighbours off the grid are skipped, so lying on the border does not rule a cell
              // out. The zero offset is included, so a cell that is itself inside is ruled out.
              if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) continue;
              if (inside[static_cast<std::size_t>(x + n[0] * (y + n[1] * z))]) touches = true;
            }
          }
        }
        if (touches) continue;
        cls[static_cast<std::size_t>(cell)] = 7;
        const std::array<std::int32_t, 3> at = {static_cast<std::int32_t>(i),
                                                static_cast<std::int32_t>(j),
                                                static_cast<std::int32_t>(k)};
        if (run.undercutCells == 0) {
          out.undercutMin = at;
          out.undercutMax = at;
        }
        for (std::size_t a = 0; a < 3; ++a) {
          out.undercutMin[a] = std::min(out.undercutMin[a], at[a]);
          out.undercutMax[a] = std::max(out.undercutMax[a], at[a]);
        }
        ++run.undercutCells;
        if (options.undercutVoxels) {
          // The bit set is sized at the first undercut cell, so it stays empty when there is none.
          // Cell 70 sets bit 6 of word 1.
          if (out.undercutBits.empty()) {
            out.undercutBits.assign(static_cast<std::size_t>((cells + 63) / 64), 0);
          }
          out.undercutBits[static_cast<std::size_t>(cell / 64)] |= std::uint64_t{1} << (cell % 64);
        }
      }
    }
  }
  out.undercutVol = static_cast<double>(run.undercutCells) * cellVolume;
  out.undercutCellCount = static_cast<std::uint32_t>(run.undercutCells);
  if (options.undercutVoxels) {
    std::uint32_t classified = 0;
    for (const std::uint8_t v : cls) classified += v != 0 ? 1u : 0u;
    out.voxelTotal = classified;
    const std::uint32_t limit = options.voxelSampleLimit;
    // Rounding up keeps the sample within the limit: 1000 classified cells with a limit of 300
    // give a stride of 4, so 250 samples. A limit of 0 leaves the stride at 1.
    out.voxelStride =
        0 < limit && limit < classified
            ? static_cast<std::uint32_t>(std::ceil(static_cast<double>(classified) / limit))
            : 1u;
  }
  return run;
}

}  // namespace veltis::testing
