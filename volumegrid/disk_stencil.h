#pragma once
// Disk stencils of the tool reach search worked out row by row. A disk of pixel offsets is split
// into its rows, and the least or largest value of a raster over each row's run is taken with a
// sliding window, so the work per pixel grows with the disk's diameter instead of its area. The
// sets a stencil is applied to are held as runs of pixels, so a search with few candidates on a
// large raster touches only the pixels around them.

#include <cstdint>
#include <vector>

namespace veltis {

// The pixels [begin, end) of raster row `row`.
struct PixelRun {
  std::int32_t row = 0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
};

// The disk of offsets (a, b) with a^2 + b^2 <= radius^2 as its rows: row b, for b in
// [-radius, radius], holds the offsets with |a| <= halfWidth[b + radius]. Radius 0 is the point
// stencil {(0, 0)}.
struct DiskRows {
  std::int64_t radius = 0;
  std::vector<std::int32_t> halfWidth;  // 2 radius + 1 entries
};

DiskRows diskRows(std::int64_t radius);

// Buffers reused from call to call, so the kernels allocate nothing once they have grown.
struct StencilScratch {
  std::vector<PixelRun> spans, live;
  std::vector<std::size_t> rowStart;
  std::vector<std::int64_t> rowSpans;
  std::vector<double> prefix, suffix;
};

// The runs of the pixels flagged nonzero in a width x height byte raster, rows in order, each
// row's runs left to right. Only rows [rowFirst, rowLast] are scanned.
void runsOfMask(const std::vector<std::uint8_t>& mask, std::int64_t width, std::int64_t rowFirst,
                std::int64_t rowLast, std::vector<PixelRun>& runs);

// The pixels of the width x height raster that lie within `disk` of some pixel of `runs` (sorted
// by row and then by begin, not overlapping), as runs in the same order, merged where they touch.
void dilateRuns(const DiskRows& disk, std::int64_t width, std::int64_t height,
                const std::vector<PixelRun>& runs, std::vector<PixelRun>& out,
                StencilScratch& scratch);

// For every pixel of `runs`: the least of `values` (width x height, row major) over the disk
// around the pixel, or `outside` where some pixel of the disk falls outside the raster. Only the
// values under the disks of the runs' pixels are read.
void erodeAt(const DiskRows& disk, std::int64_t width, std::int64_t height, const double* values,
             const std::vector<PixelRun>& runs, double outside, double* out,
             StencilScratch& scratch);

// For every pixel of `runs`: the largest of `floor` and the values over the pixels of the disk
// around it that lie inside the raster.
void dilateAt(const DiskRows& disk, std::int64_t width, std::int64_t height, const double* values,
              const std::vector<PixelRun>& runs, double floor, double* out,
              StencilScratch& scratch);

// For every pixel: the largest of `floor` and the values over the square of pixels within
// `window` of it along both axes, clipped to the raster. `rowMax` is width x height scratch.
void boxMaximum(std::int64_t width, std::int64_t height, const double* values, std::int64_t window,
                double floor, double* rowMax, double* out, StencilScratch& scratch);

// The same with the least value and `ceiling`.
void boxMinimum(std::int64_t width, std::int64_t height, const double* values, std::int64_t window,
                double ceiling, double* rowMin, double* out, StencilScratch& scratch);

// The largest s whose square of offsets |a|, |b| <= s lies within the disk of `radius`
// (2 s^2 <= radius^2).
std::int64_t squareWithin(std::int64_t radius);

}  // namespace veltis
