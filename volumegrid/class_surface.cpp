/*
 * Turns the cells of one value in a voxel grid into a surface of axis-aligned rectangles, two
 * triangles each, and maps it into display coordinates. One shared scan finds the cell faces that
 * border another value or the outside and feeds either the plain cell list or the mesh builder.
 * The builder sorts faces into layers, merges each layer through a mask and numbers corners
 * through one map kept across all layers. Corners stay integer grid positions until
 * fillClassVolumeMesh applies origin, cell size and transform, so the surface has to be built
 * first.
 */
#include "volumegrid/class_surface.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace veltis {

namespace {

std::size_t toSize(std::int64_t v) { return static_cast<std::size_t>(v); }

// One boundary face found by the first pass: direction, layer on its axis, in-plane position.
struct BoundaryFace {
  std::int32_t direction;
  // The cell's coordinate along the axis, not the plane of the face, which is one higher for
  // positive directions.
  std::int32_t layer;
  // u and v follow the axis cyclically: a face across y has u along z and v along x.
  std::int32_t u;
  std::int32_t v;
};

// Code below depends on this order: d / 2 is the axis and an even d points the positive way, so d
// = 3 faces smaller y.
constexpr std::int32_t kOffsets[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                         {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};

// Visits the cells of the class in index order and reports, per cell, which of its six faces
// border another value or the outside.
template <typename OnCell>
void scanBoundary(const std::vector<std::uint8_t>& grid, std::uint8_t code,
                  const std::array<std::int32_t, 3>& dim, OnCell onCell) {
  const std::int64_t nx = dim[0];
  const std::int64_t ny = dim[1];
  const std::int64_t nz = dim[2];
  std::int64_t index = 0;
  for (std::int32_t z = 0; z < nz; ++z) {
    for (std::int32_t y = 0; y < ny; ++y) {
      // x runs fastest, so index equals x + nx * (y + ny * z). Its increment sits in the loop
      // header so that continue still advances it.
      for (std::int32_t x = 0; x < nx; ++x, ++index) {
        if (grid[toSize(index)] != code) continue;
        const std::int32_t c[3] = {x, y, z};
        bool faces[6] = {false, false, false, false, false, false};
        bool any = false;
        for (int d = 0; d < 6; ++d) {
          const std::int64_t n[3] = {c[0] + kOffsets[d][0], c[1] + kOffsets[d][1],
                                     c[2] + kOffsets[d][2]};
          const bool outside =
              n[0] < 0 || n[0] >= nx || n[1] < 0 || n[1] >= ny || n[2] < 0 || n[2] >= nz;
          // The outside test must come first: x = nx would otherwise read the first cell of the
          // next row.
          if (outside || grid[toSize(n[0] + nx * (n[1] + ny * n[2]))] != code) {
            faces[d] = true;
            any = true;
          }
        }
        if (any) onCell(c, faces);
      }
    }
  }
}

void appendCell(ClassSurface& surface, const std::int32_t c[3]) {
  surface.boundaryCells.insert(surface.boundaryCells.end(), {c[0], c[1], c[2]});
}

}  // namespace

void listBoundaryCells(const std::vector<std::uint8_t>& grid, std::uint8_t code,
                       const std::array<std::int32_t, 3>& gridDim, ClassSurface& surface) {
  // Appends, as buildClassSurface does, so running both on one surface lists the cells twice.
  scanBoundary(grid, code, gridDim,
               [&](const std::int32_t c[3], const bool*) { appendCell(surface, c); });
}

// On false, corners and triangles are empty but boundaryCells is complete, because the scan ends
// before the first rectangle is made.
bool buildClassSurface(const std::vector<std::uint8_t>& grid, std::uint8_t code,
                       const std::array<std::int32_t, 3>& gridDim, std::uint64_t budget,
                       ClassSurface& surface) {
  std::vector<BoundaryFace> faces;
  scanBoundary(grid, code, gridDim, [&](const std::int32_t c[3], const bool* boundary) {
    for (int d = 0; d < 6; ++d) {
      if (!boundary[d]) continue;
      const int axis = d / 2;
      faces.push_back({d, c[axis], c[(axis + 1) % 3], c[(axis + 2) % 3]});
    }
    appendCell(surface, c);
  });
  // Bucket by direction, then layer; the order inside a layer does not matter, the mask does.
  std::stable_sort(faces.begin(), faces.end(), [](const BoundaryFace& a, const BoundaryFace& b) {
    return a.direction != b.direction ? a.direction < b.direction : a.layer < b.layer;
  });

  std::unordered_map<std::uint64_t, std::uint32_t> cornerNumbers;
  std::vector<std::uint8_t> mask;
  // Returns the existing number of a grid corner or adds it, so a lone cell gets 8 corners, not
  // 24. Keys are unique only while j and k stay below 2^21, and a corner coordinate can equal the
  // grid dimension.
  auto corner = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
    const std::uint64_t key = (static_cast<std::uint64_t>(i) << 42) +
                              (static_cast<std::uint64_t>(j) << 21) + static_cast<std::uint64_t>(k);
    const auto found = cornerNumbers.find(key);
    if (found != cornerNumbers.end()) return found->second;
    const std::uint32_t number = static_cast<std::uint32_t>(surface.corners.size() / 3);
    surface.corners.insert(
        surface.corners.end(),
        {static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), static_cast<std::int32_t>(k)});
    cornerNumbers.emplace(key, number);
    return number;
  };

  // Each pass takes one run of equal direction and layer, which the sort has made contiguous.
  for (std::size_t first = 0; first < faces.size();) {
    std::size_t last = first;
    while (last < faces.size() && faces[last].direction == faces[first].direction &&
           faces[last].layer == faces[first].layer) {
      ++last;
    }
    const std::int32_t d = faces[first].direction;
    const std::int32_t axis = d / 2;
    const std::int32_t uAxis = (axis + 1) % 3;
    const std::int32_t vAxis = (axis + 2) % 3;
    std::int32_t minU = faces[first].u, maxU = faces[first].u;
    std::int32_t minV = faces[first].v, maxV = faces[first].v;
    for (std::size_t f = first; f < last; ++f) {
      minU = std::min(minU, faces[f].u);
      maxU = std::max(maxU, faces[f].u);
      minV = std::min(minV, faces[f].v);
      maxV = std::max(maxV, faces[f].v);
    }
    const std::int64_t width = maxU - minU + 1;
    const std::int64_t height = maxV - minV + 1;
    // The mask covers only the bounding rectangle of this layer's faces, with minU, minV at its
    // origin.
    mask.assign(toSize(width * height), 0);
    for (std::size_t f = first; f < last; ++f) {
      mask[toSize((faces[f].v - minV) * width + (faces[f].u - minU))] = 1;
    }
    // A cell at layer 4 has its positive face on plane 5 and its negative face on plane 4.
    const std::int64_t plane = d % 2 == 0 ? faces[first].layer + 1 : faces[first].layer;
    for (std::int64_t v = 0; v < height; ++v) {
      for (std::int64_t u = 0; u < width; ++u) {
        if (mask[toSize(v * width + u)] == 0) continue;
        std::int64_t len = 1;
        while (u + len < width && mask[toSize(v * width + u + len)] != 0) ++len;
        // Grow by whole rows only while the full run is set: rows 11 and 10 give a 2 x 1
        // rectangle, then a 1 x 1.
        std::int64_t h = 1;
        for (; v + h < height; ++h) {
          bool full = true;
          for (std::int64_t x = u; x < u + len && full; ++x) {
            full = mask[toSize((v + h) * width + x)] != 0;
          }
          if (!full) break;
        }
        // Clearing the covered entries keeps a face from entering a second rectangle.
        for (std::int64_t y = v; y < v + h; ++y) {
          for (std::int64_t x = u; x < u + len; ++x) mask[toSize(y * width + x)] = 0;
        }
        // 18 is four corners of three values plus six indices, counting every corner as new. With
        // an empty surface a budget of 72 admits one rectangle and 71 does not.
        const std::uint64_t values = surface.corners.size() + surface.triangleIndices.size() + 18;
        if (values > budget / 4) {
          surface.corners.clear();
          surface.triangleIndices.clear();
          return false;
        }
        std::uint32_t c[4];
        const std::int64_t uv[4][2] = {{minU + u, minV + v},
                                       {minU + u + len, minV + v},
                                       {minU + u + len, minV + v + h},
                                       {minU + u, minV + v + h}};
        for (int q = 0; q < 4; ++q) {
          std::int64_t ijk[3];
          ijk[axis] = plane;
          ijk[uAxis] = uv[q][0];
          ijk[vAxis] = uv[q][1];
          c[q] = corner(ijk[0], ijk[1], ijk[2]);
        }
        // The cyclic u, v order makes c0, c1, c2 turn counterclockwise about the positive axis;
        // negative faces swap two corners so that their normals also point out of the cell.
        if (d % 2 == 0) {
          surface.triangleIndices.insert(surface.triangleIndices.end(),
                                         {c[0], c[1], c[2], c[0], c[2], c[3]});
        } else {
          surface.triangleIndices.insert(surface.triangleIndices.end(),
                                         {c[0], c[2], c[1], c[0], c[3], c[2]});
        }
      }
    }
    first = last;
  }
  return true;
}

// Positions are appended while indices are replaced without an offset, so the two agree only if
// the grid starts with no positions.
void fillClassVolumeMesh(const VolumeGridResult& result, int n, VolumeGrid& grid) {
  if (n < 0 || n > 7) throw std::out_of_range("class surface index out of range");
  const ClassSurface& surface = result.classSurfaces[static_cast<std::size_t>(n)];
  if (surface.corners.size() % 3 != 0) {
    throw std::runtime_error("volume boundary corners must be ijk triplets");
  }
  // Three rows of four values, with the translation last in each row.
  const std::array<double, 12>& t = result.analysisToDisplayTransform;
  double largest = 0.0;
  grid.volumeMeshPositions.reserve(grid.volumeMeshPositions.size() + surface.corners.size());
  for (std::size_t c = 0; c < surface.corners.size(); c += 3) {
    const double p[3] = {
        result.origin[0] + static_cast<double>(surface.corners[c]) * result.cellSize[0],
        result.origin[1] + static_cast<double>(surface.corners[c + 1]) * result.cellSize[1],
        result.origin[2] + static_cast<double>(surface.corners[c + 2]) * result.cellSize[2]};
    for (int row = 0; row < 3; ++row) {
      const std::size_t r = static_cast<std::size_t>(4 * row);
      const double value = t[r] * p[0] + t[r + 1] * p[1] + t[r + 2] * p[2] + t[r + 3];
      grid.volumeMeshPositions.push_back(value);
      largest = std::max(largest, std::fabs(value));
    }
  }
  // The shortest displayed cell edge: each cell size times the length of its transform column,
  // which is the scale along that axis.
  double edge = std::numeric_limits<double>::infinity();
  for (std::size_t a = 0; a < 3; ++a) {
    const double column = std::sqrt(t[a] * t[a] + t[4 + a] * t[4 + a] + t[8 + a] * t[8 + a]);
    edge = std::min(edge, result.cellSize[a] * column);
  }
  // The factor is 2^-23, the spacing of single-precision floats at 1. With a largest coordinate of
  // 1000 the limit is about 0.0019, so an edge of 0.5 passes and 0.001 does not. An empty surface
  // passes whatever the edge.
  if (surface.corners.empty() || edge > 16.0 * 1.1920928955078125e-7 * largest) {
    grid.volumeMeshIndices = surface.triangleIndices;
  } else {
    grid.volumeMeshPositions.clear();
    grid.displayPrecisionExceeded = true;
  }
}

}  // namespace veltis
