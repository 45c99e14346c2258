#include "volumegrid/disk_stencil.h"

#include <algorithm>
#include <limits>

namespace veltis {

namespace {

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

// For x in [begin, end): out[x] = the better of out[x] and the best of
// src[max(0, x - w) .. min(n - 1, x + w)], indices in units of `stride`. The row is cut into
// blocks of k = 2 w + 1 pixels from begin - w, and each block's running best is kept from its
// left end (`prefix`) and from its right end (`suffix`): a window of k pixels either is one
// block or covers the tail of one block and the head of the next, so it is the better of
// suffix at its left end and prefix at its right end. Pixels outside [0, n) are taken as the
// worst value there is, which no window's best takes over, so the windows are the clipped ones.
// Minimum and maximum are exact, so every best is a value of the window (up to the sign of a
// zero, which no comparison of the search tells apart); a run costs three passes over its
// length plus 2 w, without a branch that depends on the values. `prefix` and `suffix` hold at
// least end - begin + 2 w entries.
template <bool kLargest>
struct RowWindow {
  static constexpr double kWorst =
      kLargest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  static double better(double a, double b) { return kLargest ? std::max(a, b) : std::min(a, b); }

  // The running bests of the blocks of src[first, first + length), blocks of 2 w + 1 from first.
  static void build(const double* src, std::int64_t stride, std::int64_t n, std::int64_t first,
                    std::int64_t length, std::int64_t w, double* prefix, double* suffix) {
    const std::int64_t block = 2 * w + 1;
    if (stride == 1 && first >= 0 && first + length <= n) {
      // Inside the row: no padding to test for.
      const double* row = src + first;
      for (std::int64_t start = 0; start < length; start += block) {
        const std::int64_t stop = std::min(length, start + block);
        prefix[start] = row[start];
        for (std::int64_t i = start + 1; i < stop; ++i) prefix[i] = better(prefix[i - 1], row[i]);
        suffix[stop - 1] = row[stop - 1];
        for (std::int64_t i = stop - 2; i >= start; --i) suffix[i] = better(suffix[i + 1], row[i]);
      }
      return;
    }
    auto value = [&](std::int64_t i) {
      const std::int64_t at = first + i;
      return at >= 0 && at < n ? src[at * stride] : kWorst;
    };
    for (std::int64_t start = 0; start < length; start += block) {
      const std::int64_t stop = std::min(length, start + block);
      prefix[start] = value(start);
      for (std::int64_t i = start + 1; i < stop; ++i) prefix[i] = better(prefix[i - 1], value(i));
      suffix[stop - 1] = value(stop - 1);
      for (std::int64_t i = stop - 2; i >= start; --i) suffix[i] = better(suffix[i + 1], value(i));
    }
  }
  // out[x] = the better of out[x] and the window's best, for x in [begin, end) inside the
  // segment the bests were built for (begin - w >= first, end + w <= first + length).
  static void apply(std::int64_t first, std::int64_t begin, std::int64_t end, std::int64_t w,
                    const double* prefix, const double* suffix, double* out,
                    std::int64_t outStride) {
    for (std::int64_t x = begin; x < end; ++x) {
      const std::int64_t left = x - w - first;
      double& target = out[x * outStride];
      target = better(target, better(suffix[left], prefix[left + 2 * w]));
    }
  }
};

template <bool kLargest>
void slideWindow(const double* src, std::int64_t stride, std::int64_t n, std::int64_t begin,
                 std::int64_t end, std::int64_t w, double* out, std::int64_t outStride,
                 double* prefix, double* suffix) {
  if (begin >= end) return;
  RowWindow<kLargest>::build(src, stride, n, begin - w, end - begin + 2 * w, w, prefix, suffix);
  RowWindow<kLargest>::apply(begin - w, begin, end, w, prefix, suffix, out, outStride);
}

// For every pixel of `live` (runs sorted by row, then begin; at most one run per pixel): the
// better of its value in `out` and the best of `values` over the disk around it, leaving out
// disk rows outside the raster. Disk rows b and -b have the same half width, so each source row
// s serves target rows s - b and s + b alike: the running bests of s are built once for the
// span covering both rows' runs (or run by run, where the span would hold more gap than run)
// and read by both.
template <bool kLargest>
void diskRowsAt(const DiskRows& disk, std::int64_t width, std::int64_t height, const double* values,
                const std::vector<PixelRun>& live, double* out, StencilScratch& scratch) {
  if (live.empty()) return;
  const std::int64_t radius = disk.radius;
  const std::int64_t firstRow = live.front().row, lastRow = live.back().row;
  std::vector<std::size_t>& rowStart = scratch.rowStart;
  rowStart.assign(toSize(lastRow - firstRow + 2), 0);
  for (const PixelRun& r : live) ++rowStart[toSize(r.row - firstRow + 1)];
  for (std::size_t i = 1; i < rowStart.size(); ++i) rowStart[i] += rowStart[i - 1];
  double* prefix = scratch.prefix.data();
  double* suffix = scratch.suffix.data();
  const std::int64_t sourceFirst = std::max<std::int64_t>(0, firstRow - radius);
  const std::int64_t sourceLast = std::min(height - 1, lastRow + radius);
  // Per disk row b >= 0 of one source row: the span of its two target rows' runs, and what
  // building the running bests for it costs.
  std::vector<std::int64_t>& spans = scratch.rowSpans;  // lo, hi, cost per b
  spans.resize(toSize(3 * (radius + 1)));
  // The target rows disk row b of source row s serves: s - b and s + b, once for b = 0.
  auto targetRows = [&](std::int64_t s, std::int64_t b, auto&& visit) {
    for (std::int64_t t = 0; t < (b == 0 ? 1 : 2); ++t) {
      const std::int64_t y = t == 0 ? s - b : s + b;
      if (y < firstRow || y > lastRow) continue;
      for (std::size_t i = rowStart[toSize(y - firstRow)]; i < rowStart[toSize(y - firstRow + 1)];
           ++i) {
        visit(y, live[i]);
      }
    }
  };
  for (std::int64_t s = sourceFirst; s <= sourceLast; ++s) {
    const double* src = values + s * width;
    std::int64_t allLo = width, allHi = 0, slideCost = 0;
    for (std::int64_t b = 0; b <= radius; ++b) {
      const std::int64_t w = disk.halfWidth[toSize(b + radius)];
      std::int64_t lo = width, hi = 0, cost = 0;
      targetRows(s, b, [&](std::int64_t, const PixelRun& r) {
        lo = std::min<std::int64_t>(lo, r.begin);
        hi = std::max<std::int64_t>(hi, r.end);
        cost += r.end - r.begin + 2 * w;
      });
      spans[toSize(3 * b)] = lo;
      spans[toSize(3 * b + 1)] = hi;
      spans[toSize(3 * b + 2)] = cost;
      if (hi > lo) {
        allLo = std::min(allLo, lo);
        allHi = std::max(allHi, hi);
        slideCost += 2 * std::min(hi - lo + 2 * w, cost);
      }
    }
    if (allHi <= allLo) continue;
    // The widths grow as b falls from radius to 0, and a window of half width w + 1 is the
    // better of the windows of half width w one pixel to each side (they overlap from w = 1
    // on; from 0 to 1 the middle pixel is taken too). Growing the windows over one span that
    // covers every target row, a pass of one comparison per pixel per width step, is cheaper
    // where the target rows crowd around the source row; elsewhere each disk row builds its own.
    const std::int64_t widest = disk.halfWidth[toSize(radius)];
    const std::int64_t chainLength = allHi - allLo + 2 * widest;
    if (widest > 0 && widest * chainLength <= slideCost) {
      const std::int64_t first = allLo - widest;
      double* grown = prefix;
      double* next = suffix;
      for (std::int64_t i = 0; i < chainLength; ++i) {
        const std::int64_t at = first + i;
        grown[i] = at >= 0 && at < width ? src[at] : RowWindow<kLargest>::kWorst;
      }
      std::int64_t have = 0;  // grown[] holds the windows of this half width
      for (std::int64_t b = radius; b >= 0; --b) {
        if (spans[toSize(3 * b + 1)] <= spans[toSize(3 * b)]) continue;
        const std::int64_t w = disk.halfWidth[toSize(b + radius)];
        for (; have < w; ++have) {
          // Valid on [have, chainLength - have) before, one less each side after.
          const std::int64_t stop = chainLength - have - 1;
          if (have == 0) {
            for (std::int64_t i = 1; i < stop; ++i) {
              next[i] = RowWindow<kLargest>::better(
                  RowWindow<kLargest>::better(grown[i - 1], grown[i + 1]), grown[i]);
            }
          } else {
            for (std::int64_t i = have + 1; i < stop; ++i) {
              next[i] = RowWindow<kLargest>::better(grown[i - 1], grown[i + 1]);
            }
          }
          std::swap(grown, next);
        }
        targetRows(s, b, [&](std::int64_t y, const PixelRun& r) {
          double* row = out + y * width;
          for (std::int64_t x = r.begin; x < r.end; ++x) {
            row[x] = RowWindow<kLargest>::better(row[x], grown[x - first]);
          }
        });
      }
      continue;
    }
    for (std::int64_t b = 0; b <= radius; ++b) {
      const std::int64_t w = disk.halfWidth[toSize(b + radius)];
      const std::int64_t lo = spans[toSize(3 * b)], hi = spans[toSize(3 * b + 1)];
      const std::int64_t cost = spans[toSize(3 * b + 2)];
      if (hi <= lo) continue;
      const bool together = hi - lo + 2 * w <= cost;
      if (together) {
        RowWindow<kLargest>::build(src, 1, width, lo - w, hi - lo + 2 * w, w, prefix, suffix);
      }
      targetRows(s, b, [&](std::int64_t y, const PixelRun& r) {
        double* row = out + y * width;
        if (together) {
          RowWindow<kLargest>::apply(lo - w, r.begin, r.end, w, prefix, suffix, row, 1);
        } else {
          slideWindow<kLargest>(src, 1, width, r.begin, r.end, w, row, 1, prefix, suffix);
        }
      });
    }
  }
}

}  // namespace

DiskRows diskRows(std::int64_t radius) {
  DiskRows disk;
  disk.radius = radius;
  disk.halfWidth.resize(toSize(2 * radius + 1));
  for (std::int64_t b = -radius; b <= radius; ++b) {
    const std::int64_t rest = radius * radius - b * b;
    std::int64_t a = 0;
    while ((a + 1) * (a + 1) <= rest) ++a;
    disk.halfWidth[toSize(b + radius)] = static_cast<std::int32_t>(a);
  }
  return disk;
}

void runsOfMask(const std::vector<std::uint8_t>& mask, std::int64_t width, std::int64_t rowFirst,
                std::int64_t rowLast, std::vector<PixelRun>& runs) {
  runs.clear();
  for (std::int64_t q = rowFirst; q <= rowLast; ++q) {
    const std::uint8_t* row = mask.data() + q * width;
    std::int64_t p = 0;
    while (p < width) {
      if (row[p] == 0) {
        ++p;
        continue;
      }
      const std::int64_t start = p;
      while (p < width && row[p] != 0) ++p;
      runs.push_back({static_cast<std::int32_t>(q), static_cast<std::int32_t>(start),
                      static_cast<std::int32_t>(p)});
    }
  }
}

void dilateRuns(const DiskRows& disk, std::int64_t width, std::int64_t height,
                const std::vector<PixelRun>& runs, std::vector<PixelRun>& out,
                StencilScratch& scratch) {
  out.clear();
  if (runs.empty()) return;
  const std::int64_t radius = disk.radius;
  const std::int64_t firstRow = runs.front().row, lastRow = runs.back().row;
  // Where each input row's runs start, rows firstRow .. lastRow.
  std::vector<std::size_t>& rowStart = scratch.rowStart;
  rowStart.assign(toSize(lastRow - firstRow + 2), 0);
  for (const PixelRun& r : runs) ++rowStart[toSize(r.row - firstRow + 1)];
  for (std::size_t i = 1; i < rowStart.size(); ++i) rowStart[i] += rowStart[i - 1];
  std::vector<PixelRun>& spans = scratch.spans;
  const std::int64_t outFirst = std::max<std::int64_t>(0, firstRow - radius);
  const std::int64_t outLast = std::min(height - 1, lastRow + radius);
  for (std::int64_t y = outFirst; y <= outLast; ++y) {
    // Disk row b carries the pixels of input row y - b onto row y, widened by its half width.
    spans.clear();
    for (std::int64_t b = -radius; b <= radius; ++b) {
      const std::int64_t source = y - b;
      if (source < firstRow || source > lastRow) continue;
      const std::int64_t w = disk.halfWidth[toSize(b + radius)];
      for (std::size_t i = rowStart[toSize(source - firstRow)];
           i < rowStart[toSize(source - firstRow + 1)]; ++i) {
        spans.push_back({static_cast<std::int32_t>(y),
                         static_cast<std::int32_t>(std::max<std::int64_t>(0, runs[i].begin - w)),
                         static_cast<std::int32_t>(std::min(width, runs[i].end + w))});
      }
    }
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end(),
              [](const PixelRun& a, const PixelRun& b) { return a.begin < b.begin; });
    PixelRun merged = spans.front();
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].begin <= merged.end) {
        merged.end = std::max(merged.end, spans[i].end);
      } else {
        out.push_back(merged);
        merged = spans[i];
      }
    }
    out.push_back(merged);
  }
}

void erodeAt(const DiskRows& disk, std::int64_t width, std::int64_t height, const double* values,
             const std::vector<PixelRun>& runs, double outside, double* out,
             StencilScratch& scratch) {
  const std::int64_t radius = disk.radius;
  scratch.prefix.resize(toSize(width + 2 * radius + 1));
  scratch.suffix.resize(toSize(width + 2 * radius + 1));
  std::vector<PixelRun>& live = scratch.live;
  live.clear();
  for (const PixelRun& r : runs) {
    double* row = out + r.row * width;
    // The disk reaches `radius` pixels along both axes: it stays inside the raster exactly on
    // the pixels [lo, hi) at least that far from every edge.
    std::int64_t lo = r.end, hi = r.end;
    if (r.row >= radius && r.row < height - radius) {
      lo = std::max<std::int64_t>(r.begin, radius);
      hi = std::min<std::int64_t>(r.end, width - radius);
      if (hi <= lo) lo = hi = r.end;
    }
    for (std::int64_t x = r.begin; x < lo; ++x) row[x] = outside;
    for (std::int64_t x = hi; x < r.end; ++x) row[x] = outside;
    if (lo == hi) continue;
    for (std::int64_t x = lo; x < hi; ++x) row[x] = std::numeric_limits<double>::infinity();
    live.push_back({r.row, static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)});
  }
  diskRowsAt<false>(disk, width, height, values, live, out, scratch);
}

void dilateAt(const DiskRows& disk, std::int64_t width, std::int64_t height, const double* values,
              const std::vector<PixelRun>& runs, double floor, double* out,
              StencilScratch& scratch) {
  const std::int64_t radius = disk.radius;
  scratch.prefix.resize(toSize(width + 2 * radius + 1));
  scratch.suffix.resize(toSize(width + 2 * radius + 1));
  for (const PixelRun& r : runs) {
    double* row = out + r.row * width;
    for (std::int64_t x = r.begin; x < r.end; ++x) row[x] = floor;
  }
  diskRowsAt<true>(disk, width, height, values, runs, out, scratch);
}

namespace {

// The square window's best, rows first and then columns: the square is the product of the two
// ranges, and the best of bests is the best.
template <bool kLargest>
void boxBest(std::int64_t width, std::int64_t height, const double* values, std::int64_t window,
             double start, double* rowBest, double* out, StencilScratch& scratch) {
  scratch.prefix.resize(toSize(std::max(width, height) + 2 * window + 1));
  scratch.suffix.resize(toSize(std::max(width, height) + 2 * window + 1));
  for (std::int64_t q = 0; q < height; ++q) {
    double* row = rowBest + q * width;
    for (std::int64_t p = 0; p < width; ++p) row[p] = start;
    slideWindow<kLargest>(values + q * width, 1, width, 0, width, window, row, 1,
                          scratch.prefix.data(), scratch.suffix.data());
  }
  for (std::int64_t p = 0; p < width; ++p) {
    for (std::int64_t q = 0; q < height; ++q) out[q * width + p] = start;
    slideWindow<kLargest>(rowBest + p, width, height, 0, height, window, out + p, width,
                          scratch.prefix.data(), scratch.suffix.data());
  }
}

}  // namespace

void boxMaximum(std::int64_t width, std::int64_t height, const double* values, std::int64_t window,
                double floor, double* rowMax, double* out, StencilScratch& scratch) {
  boxBest<true>(width, height, values, window, floor, rowMax, out, scratch);
}

void boxMinimum(std::int64_t width, std::int64_t height, const double* values, std::int64_t window,
                double ceiling, double* rowMin, double* out, StencilScratch& scratch) {
  boxBest<false>(width, height, values, window, ceiling, rowMin, out, scratch);
}

std::int64_t squareWithin(std::int64_t radius) {
  std::int64_t s = 0;
  while (2 * (s + 1) * (s + 1) <= radius * radius) ++s;
  return s;
}

}  // namespace veltis
