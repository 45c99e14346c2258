#pragma once
// Records shared by the voxel grid, its adoption, the directional fallback volumes and their
// readers.
//
// Directions: 0 Px, 1 Nx, 2 Py, 3 Ny, 4 Pz, 5 Nz; direction d lies on axis d / 2 and is positive
// when d is even. For a scanline axis a the cross axes are u = (a + 1) % 3, v = (a + 2) % 3.
// Cell (x, y, z) has linear index x + nx * (y + ny * z); a bit set holds cell i as bit i % 64 of
// word i / 64. Volumes in cm3, lengths in mm, times in ms.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// The analysis mesh in face-frame coordinates: points and three vertex indices per triangle.
struct FrameMesh {
  std::vector<Point3> points;
  std::vector<std::uint64_t> faceIndices;
};

struct VolumeGridOptions {
  double cellSize = 0.0;                           // mm; 0 selects the automatic size
  double toolDiameter = 4.0;                       // mm; (0, 1000]
  std::uint32_t sphereDirectionCount = 128;        // <= 512
  std::uint32_t offsetSphereDirectionCount = 256;  // <= 1024
  bool meshNormalDirections = true;
  std::int32_t maxCellsPerAxis = 512;  // 1..512
  double undercutClearance = 1.0;      // in mean cell edges; >= 0
  bool allClassSurfaces = false;
  bool toolUnreachableCells = false;  // the analyse mode sets it
  bool toolUnreachableSurface = false;
  bool undercutSurface = false;  // the analyse mode sets it
};

// A lattice surface of one cell class: corners (i, j, k) lie at origin + (i, j, k) * cellSize.
struct ClassSurface {
  std::vector<std::int32_t> corners;           // x y z triplets
  std::vector<std::uint32_t> triangleIndices;  // three corner numbers per triangle
  std::vector<std::int32_t> boundaryCells;     // x y z triplets of cells touching another class
};

inline constexpr std::array<double, 12> kIdentityTransform3x4 = {1, 0, 0, 0, 0, 1,
                                                                 0, 0, 0, 0, 1, 0};

struct VolumeGridResult {
  double gridSize = 0.0;                            // base cell edge h, mm
  std::array<double, 3> cellSize = {0, 0, 0};       // mm, extent / gridDim
  std::array<std::int32_t, 3> gridDim = {0, 0, 0};  // cells per axis
  std::array<double, 3> origin = {0, 0, 0};         // low corner = bounds min
  std::array<double, 3> sampleOrigin = {0, 0, 0};   // origin + 0.5001 * cellSize
  std::array<double, 12> analysisToDisplayTransform = kIdentityTransform3x4;  // 3x4 row-major
  std::array<double, 6> cavityVol = {0, 0, 0, 0, 0, 0};
  std::array<double, 6> supportVol = {0, 0, 0, 0, 0, 0};
  std::array<double, 6> processVol = {0, 0, 0, 0, 0, 0};
  std::array<double, 3> penetrateVol = {0, 0, 0};
  double undercutVol = 0.0;
  std::vector<std::uint64_t> undercutBits;  // empty when no cell is undercut
  std::array<std::int32_t, 3> undercutMin = {-1, -1, -1};
  std::array<std::int32_t, 3> undercutMax = {-1, -1, -1};
  std::uint32_t undercutCellCount = 0;
  double toolUnreachableVol = 0.0;
  std::int32_t processDirectionCount = 2;
  double msRasterize = 0.0;
  double msSolidGrid = 0.0;
  double msProcess = 0.0;
  double msUndercut = 0.0;
  double msToolReach = 0.0;
  double msMesh = 0.0;
  double voidVol = 0.0;
  double solidVol = 0.0;
  std::uint64_t openLineCount = 0;
  bool undercutBoundaryOversized = false;
  // 0..5 process classes of directions Px..Nz, 6 undercut, 7 tool-unreachable.
  std::array<ClassSurface, 8> classSurfaces;
};

// A lattice with directional volumes and an undercut occupancy. Built by the session's fallback
// volumes, or from an adopted voxel grid (then called a volume grid).
struct DirectionalVolumes {
  double gridSize = 0.0;
  std::array<std::int32_t, 3> gridDim = {0, 0, 0};
  std::array<double, 3> gridOrigin = {0, 0, 0};
  std::array<double, 3> gridCellSize = {0, 0, 0};  // an axis <= 0 reads as gridSize
  std::array<double, 12> gridToDisplayTransform = kIdentityTransform3x4;
  std::array<double, 6> cavityVol = {0, 0, 0, 0, 0, 0};
  std::array<double, 6> supportVol = {0, 0, 0, 0, 0, 0};
  std::array<double, 3> penetrateVol = {0, 0, 0};
  std::array<double, 6> processVol = {0, 0, 0, 0, 0, 0};
  double undercutVol = 0.0;
  std::uint32_t processDirectionCount = 2;
  std::uint32_t voxelTotal = 0;
  std::uint32_t voxelStride = 1;
  std::vector<std::uint64_t> undercutBits;
  std::array<std::int32_t, 3> undercutMin = {-1, -1, -1};
  std::array<std::int32_t, 3> undercutMax = {-1, -1, -1};
  std::uint32_t undercutCellCount = 0;
  bool faceFrameGrid = false;
  bool undercutBoundaryOversized = false;
  bool displayPrecisionExceeded = false;
  std::vector<double> volumeMeshPositions;       // x y z display coordinates per corner
  std::vector<std::uint32_t> volumeMeshIndices;  // three corners per triangle

  bool hasVolumeMesh() const { return !volumeMeshPositions.empty() && !volumeMeshIndices.empty(); }

  // Display point of a grid point: the 3x4 transform applied, each row summed left to right.
  // Defined, as the next, in volumegrid/volume_grid_geometry.cpp.
  Point3 gridToMesh(const Point3& gridPoint) const;
  // True when a marked undercut cell lies in the 3 x 3 x 3 block of cells around the cell whose
  // grid point is nearest to `gridPoint` (grid coordinates). An axis edge that is not positive
  // reads as gridSize.
  bool hasOccupiedNeighbour(const Point3& gridPoint) const;
};

// The same record type, under the name its writers use when it was built from the voxel grid.
using VolumeGrid = DirectionalVolumes;

// Linear cell index; dimensions are validated before any grid is addressed.
inline std::uint64_t cellIndex(const std::array<std::int32_t, 3>& dim, std::int32_t x,
                               std::int32_t y, std::int32_t z) {
  return static_cast<std::uint64_t>(x) +
         static_cast<std::uint64_t>(dim[0]) *
             (static_cast<std::uint64_t>(y) +
              static_cast<std::uint64_t>(dim[1]) * static_cast<std::uint64_t>(z));
}

inline bool testCellBit(const std::vector<std::uint64_t>& bits, std::uint64_t cell) {
  const std::uint64_t word = cell / 64;
  return word < bits.size() && ((bits[word] >> (cell % 64)) & 1u) != 0;
}

}  // namespace veltis
