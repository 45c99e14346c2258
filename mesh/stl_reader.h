#pragma once
// Binary and ASCII STL input. Corners closer than the weld epsilon become one vertex while the
// file is read; triangles whose corners fall onto fewer than three vertices are dropped. Every
// bad input is a message, nothing is thrown for it (allocation failures still throw). The weld is
// defined in mesh/stl_weld.cpp, the binary reader and readStl in mesh/stl_binary_reader.cpp, the
// ASCII reader in mesh/stl_ascii_reader.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"

namespace veltis {

inline constexpr std::uint64_t kStlByteLimit = 268435456;    // 256 MiB, inclusive
inline constexpr std::uint32_t kStlTriangleLimit = 1000000;  // binary count / ASCII kept faces
inline constexpr double kStlDefaultWeldEpsilon = 1e-6;       // mm, used for an epsilon of 0

// One slot of the open-addressing table of weld cells. `vertex` is 0 for an empty slot, else the
// index plus one of the first vertex appended while its own cell was absent; the cell itself is
// not stored, it is that vertex's cell. `check` holds high hash bits (all but the low 5), which
// spare almost every needless key comparison, and in its low 5 bits the number of occupied cells
// among the 27 around this one (itself included): a corner whose own cell counts 1 can only weld
// to that cell's vertex, which saves the other 26 look-ups.
struct WeldSlot {
  std::uint32_t vertex = 0;
  std::uint32_t check = 0;
};

// The state of the weld while one file is read. Beside the cells, two aids that change no result:
// - a filter of the occupied blocks of 64 x 64 x 64 cells (two bits per block, set for the block
//   of every cell entered): a corner whose neighbourhood touches no block in it has nothing to
//   weld to, which spares the 27 cell look-ups for almost every new vertex of a real part;
// - a cache of vertices that own their cell, by a hash of their exact coordinates (slot `vertex`
//   0 or the index plus one, `check` the hash's high half; overwritten freely). A corner equal to
//   such a vertex welds to it: a vertex appended after it within epsilon would have met it in its
//   own search. Files repeat each corner a few triangles apart, so most corners end there.
struct WeldTable {
  double epsilon = kStlDefaultWeldEpsilon;  // mm, > 0
  std::vector<Point3> points;               // the welded vertices, in order of appearance
  std::vector<WeldSlot> cells;              // size a power of two, at most half occupied
  std::size_t occupiedCells = 0;
  std::vector<std::uint64_t> blockFilter;  // size a power of two, 16 bits per cell slot
  std::vector<WeldSlot> recent;            // size a power of two, small enough to stay in cache
};

// A fresh table for `epsilon` (> 0), its slots sized for `expectedVertices` so that the usual
// file never grows it. A default-constructed table welds as one made for its epsilon and no
// expected vertices: it sizes its slots at its first corner.
WeldTable makeWeldTable(double epsilon, std::size_t expectedVertices);

// Welds one triangle's corners (file order) into `table` and appends the face when the three
// vertices are distinct. Fails with "STL weld grid coordinate out of range" when a cell index is
// not finite or outside the signed 64-bit range; the corners before it stay appended.
StageOutcome weldStlTriangle(const Point3& c0, const Point3& c1, const Point3& c2, WeldTable& table,
                             std::vector<Face>& faces);

// The ASCII text being read: a view into the file's bytes, read front to back.
struct StlText {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
};

// The next line, split at new-line bytes and trimmed of white space, that is not empty. False at
// the end of the text.
bool readStlLine(StlText& text, std::string_view& line);

// True when the trimmed `line` is `keyword` or begins with it followed by white space.
bool matchStlKeyword(std::string_view line, std::string_view keyword);

// A facet-start or corner line: the keyword words (`second` empty when there is only one), then
// three numbers read as formatted stream extraction in the classic locale reads doubles, then
// nothing. False unless all three numbers are finite; the outputs are then unspecified.
bool parseStlNumberLine(std::string_view line, std::string_view first, std::string_view second,
                        double& x, double& y, double& z);

// Reads the STL file at `path` with weld epsilon `epsilon` (mm; 0 means 1e-6). Only a regular
// file (links followed) is opened; a directory, FIFO or device is "failed to open STL". `points`
// and `faces` are emptied and receive the welded mesh only on success.
StageOutcome readStl(const std::filesystem::path& path, double epsilon, std::vector<Point3>& points,
                     std::vector<Face>& faces);

// What readStl does with the file's bytes once they are in memory: the same checks and messages,
// from the epsilon and the byte limits on.
StageOutcome readStlBytes(const char* data, std::size_t size, double epsilon,
                          std::vector<Point3>& points, std::vector<Face>& faces);

}  // namespace veltis
