#include "mesh/stl_reader.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

namespace veltis {
namespace {

constexpr std::size_t kBinaryHeaderBytes = 84;
constexpr std::size_t kBinaryRecordBytes = 50;

StageOutcome fail(const char* message) { return {false, message}; }

bool isStlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Little-endian fields, assembled byte by byte so the host's byte order never matters.
std::uint32_t readU32(const char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

float readF32(const char* p) {
  const std::uint32_t bits = readU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 16;
  while (p < n) p *= 2;
  return p;
}

struct CellKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};

bool operator==(const CellKey& l, const CellKey& r) {
  return l.x == r.x && l.y == r.y && l.z == r.z;
}

std::uint64_t hashCell(const CellKey& k) {
  std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

constexpr std::uint32_t kCountBits = 0x1Fu;

std::uint32_t hashCheck(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32) & ~kCountBits;
}

// A cell index as a signed 64-bit integer; false when the floor is not finite or out of range.
bool cellIndex(double coordinate, double epsilon, std::int64_t& k) {
  const double f = std::floor(coordinate / epsilon);
  if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return false;
  k = static_cast<std::int64_t>(f);
  return true;
}

bool cellOf(const Point3& p, double epsilon, CellKey& key) {
  return cellIndex(p.x, epsilon, key.x) && cellIndex(p.y, epsilon, key.y) &&
         cellIndex(p.z, epsilon, key.z);
}

// The cell a slot stands for: that of its vertex, which was in range when it was entered.
CellKey vertexCell(const WeldTable& table, std::uint32_t vertexPlusOne) {
  CellKey key;
  const bool inRange = cellOf(table.points[vertexPlusOne - 1], table.epsilon, key);
  assert(inRange);
  (void)inRange;
  return key;
}

constexpr int kBlockShift = 6;  // a block is 64 cells wide on each axis

// floor(k / 64), written out so that it does not rest on the implementation's signed shift.
std::int64_t blockIndex(std::int64_t k) {
  const auto u = static_cast<std::uint64_t>(k) >> kBlockShift;
  const std::uint64_t sign = k < 0 ? ~(~std::uint64_t{0} >> kBlockShift) : 0;
  return static_cast<std::int64_t>(u | sign);
}

CellKey blockOf(const CellKey& cell) {
  return {blockIndex(cell.x), blockIndex(cell.y), blockIndex(cell.z)};
}

// Linear probing over a table at most half full, so the probe always reaches an empty slot.
// `matches(slot)` is asked only for slots whose check bits agree with the hash.
template <typename Matches>
std::size_t probe(const std::vector<WeldSlot>& slots, std::uint64_t hash, Matches matches,
                  bool& found) {
  const std::size_t mask = slots.size() - 1;
  const std::uint32_t check = hashCheck(hash);
  std::size_t index = static_cast<std::size_t>(hash) & mask;
  for (;;) {
    const WeldSlot& slot = slots[index];
    if (slot.vertex == 0) {
      found = false;
      return index;
    }
    if ((slot.check & ~kCountBits) == check && matches(slot)) {
      found = true;
      return index;
    }
    index = (index + 1) & mask;
  }
}

std::size_t findCell(const WeldTable& table, const CellKey& key, std::uint64_t hash, bool& found) {
  return probe(
      table.cells, hash,
      [&](const WeldSlot& slot) { return vertexCell(table, slot.vertex) == key; }, found);
}

// The corner's own cell: a vertex at exactly the corner's coordinates is in it without computing
// its cell again.
std::size_t findOwnCell(const WeldTable& table, const CellKey& key, std::uint64_t hash,
                        const Point3& p, bool& found) {
  return probe(
      table.cells, hash,
      [&](const WeldSlot& slot) {
        const Point3& q = table.points[slot.vertex - 1];
        return (q.x == p.x && q.y == p.y && q.z == p.z) || vertexCell(table, slot.vertex) == key;
      },
      found);
}

std::size_t findBlock(const WeldTable& table, const CellKey& block, std::uint64_t hash,
                      bool& found) {
  return probe(
      table.blocks, hash,
      [&](const WeldSlot& slot) { return blockOf(vertexCell(table, slot.vertex)) == block; },
      found);
}

template <typename KeyOf>
void grow(std::vector<WeldSlot>& slots, KeyOf keyOf) {
  std::vector<WeldSlot> old = std::move(slots);
  slots.assign(old.size() * 2, WeldSlot{});
  const std::size_t mask = slots.size() - 1;
  for (const WeldSlot& slot : old) {
    if (slot.vertex == 0) continue;
    std::size_t index = static_cast<std::size_t>(hashCell(keyOf(slot))) & mask;
    while (slots[index].vertex != 0) index = (index + 1) & mask;
    slots[index] = slot;
  }
}

// A neighbouring cell index. At the ends of the 64-bit range it wraps to a cell at the other end,
// whose vertices are never within epsilon, so the wrapped look-up finds nothing to weld.
std::int64_t offsetCell(std::int64_t k, int d) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(k) +
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
}

bool withinEpsilon(const Point3& p, const Point3& q, double e) {
  return std::fabs(p.x - q.x) <= e && std::fabs(p.y - q.y) <= e && std::fabs(p.z - q.z) <= e;
}

std::uint32_t appendVertex(WeldTable& table, const Point3& p) {
  // At most three vertices per triangle of a 256 MiB file: far below the 32-bit range.
  assert(table.points.size() < std::numeric_limits<std::uint32_t>::max());
  table.points.push_back(p);
  return static_cast<std::uint32_t>(table.points.size() - 1);
}

// True when a block that the 27 cells around `own` reach is occupied, or when the cell is at the
// very end of the range, where the blocks are not worth working out.
bool neighbourhoodOccupied(const WeldTable& table, const CellKey& own) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (own.x == kMin || own.y == kMin || own.z == kMin) return true;
  const CellKey lo = blockOf({own.x - 1, own.y - 1, own.z - 1});
  const CellKey hi = blockOf({own.x + 1, own.y + 1, own.z + 1});
  for (std::int64_t bx = lo.x; bx <= hi.x; ++bx) {
    for (std::int64_t by = lo.y; by <= hi.y; ++by) {
      for (std::int64_t bz = lo.z; bz <= hi.z; ++bz) {
        const CellKey block{bx, by, bz};
        bool found = false;
        findBlock(table, block, hashCell(block), found);
        if (found) return true;
      }
    }
  }
  return false;
}

// Enters the new vertex `index` as the owner of its cell `own` (empty slot `ownSlot`), with
// `neighbourCount` occupied cells around it, and its block when that is new.
void enterCell(WeldTable& table, const CellKey& own, std::uint64_t ownHash, std::size_t ownSlot,
               std::uint32_t index, std::size_t neighbourCount) {
  WeldSlot& slot = table.cells[ownSlot];
  slot.vertex = index + 1;
  slot.check = hashCheck(ownHash) | static_cast<std::uint32_t>(neighbourCount + 1);
  ++table.occupiedCells;
  const CellKey block = blockOf(own);
  const std::uint64_t blockHash = hashCell(block);
  bool found = false;
  const std::size_t blockSlot = findBlock(table, block, blockHash, found);
  if (!found) {
    table.blocks[blockSlot] = {index + 1, hashCheck(blockHash)};
    ++table.occupiedBlocks;
  }
}

bool weldCorner(const Point3& p, WeldTable& table, std::uint32_t& index) {
  const double e = table.epsilon;
  CellKey own;
  if (!cellOf(p, e, own)) return false;
  // Grown before any slot position is taken, so that the positions below stay valid.
  if ((table.occupiedCells + 1) * 2 > table.cells.size()) {
    grow(table.cells, [&](const WeldSlot& s) { return vertexCell(table, s.vertex); });
  }
  if ((table.occupiedBlocks + 1) * 2 > table.blocks.size()) {
    grow(table.blocks, [&](const WeldSlot& s) { return blockOf(vertexCell(table, s.vertex)); });
  }

  const std::uint64_t ownHash = hashCell(own);
  bool ownFound = false;
  const std::size_t ownSlot = findOwnCell(table, own, ownHash, p, ownFound);
  if (ownFound && (table.cells[ownSlot].check & kCountBits) == 1) {
    // No other cell of the 27 is occupied: the own cell's vertex is the only candidate.
    const std::uint32_t v = table.cells[ownSlot].vertex - 1;
    index = withinEpsilon(table.points[v], p, e) ? v : appendVertex(table, p);
    return true;
  }
  if (!ownFound && !neighbourhoodOccupied(table, own)) {
    index = appendVertex(table, p);
    enterCell(table, own, ownHash, ownSlot, index, 0);
    return true;
  }

  // Search order: x outermost, z innermost; the first vertex within epsilon wins.
  std::array<std::size_t, 26> occupiedNeighbours{};
  std::size_t neighbourCount = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        const bool isOwn = dx == 0 && dy == 0 && dz == 0;
        bool found = ownFound;
        std::size_t slot = ownSlot;
        if (!isOwn) {
          const CellKey key{offsetCell(own.x, dx), offsetCell(own.y, dy), offsetCell(own.z, dz)};
          slot = findCell(table, key, hashCell(key), found);
        }
        if (!found) continue;
        const std::uint32_t v = table.cells[slot].vertex - 1;
        if (withinEpsilon(table.points[v], p, e)) {
          index = v;
          return true;
        }
        if (!isOwn) occupiedNeighbours[neighbourCount++] = slot;
      }
    }
  }

  index = appendVertex(table, p);
  if (!ownFound) {
    enterCell(table, own, ownHash, ownSlot, index, neighbourCount);
    for (std::size_t i = 0; i < neighbourCount; ++i) ++table.cells[occupiedNeighbours[i]].check;
  }
  return true;
}

// The exponent of the leading non-zero digit of a decimal number text (digits, an optional point,
// an optional exponent), saturated; only its sign is used, to tell overflow from underflow.
std::int64_t decimalMagnitude(const char* p, const char* end) {
  std::int64_t integerDigits = 0;
  std::int64_t fractionZeros = 0;
  bool leading = true;
  bool nonZero = false;
  while (p < end && *p >= '0' && *p <= '9') {
    if (*p != '0') leading = false;
    if (!leading) ++integerDigits;
    ++p;
  }
  nonZero = integerDigits > 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') {
      if (!nonZero && *p == '0') ++fractionZeros;
      if (*p != '0') nonZero = true;
      ++p;
    }
  }
  std::int64_t magnitude = integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1);
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::int64_t exponent = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// One double as `std::istream >> double` reads it in the classic locale: skip white space, take
// the longest run of sign, digits, one point and one exponent (which needs a digit before it),
// then convert that run; the run must convert in full. An overflow fails, an underflow gives the
// rounded value, as the stream does.
bool scanClassicDouble(const char*& p, const char* end, double& value) {
  while (p < end && isStlSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* first = p;
  bool digits = false;
  bool point = false;
  bool exponent = false;
  while (p < end) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      digits = true;
      ++p;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      ++p;
    } else if ((c == 'e' || c == 'E') && !exponent && digits) {
      exponent = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
    } else {
      break;
    }
  }
  if (first == p) return false;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(first, p, v, std::chars_format::general);
  if (r.ptr != p) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (decimalMagnitude(first, p) > 0) return false;
    v = 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = negative ? -v : v;
  return std::isfinite(value);
}

bool scanWord(const char*& p, const char* end, std::string_view& word) {
  while (p < end && isStlSpace(*p)) ++p;
  const char* first = p;
  while (p < end && !isStlSpace(*p)) ++p;
  word = std::string_view(first, static_cast<std::size_t>(p - first));
  return !word.empty();
}

StageOutcome readBinary(const char* data, std::uint32_t count, double epsilon,
                        std::vector<Point3>& points, std::vector<Face>& faces) {
  WeldTable table = makeWeldTable(epsilon, count / 2 + 64);
  std::vector<Face> built;
  built.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* record = data + kBinaryHeaderBytes + kBinaryRecordBytes * i + 12;
    Point3 corners[3];
    for (int c = 0; c < 3; ++c) {
      corners[c].x = readF32(record + 12 * c);
      corners[c].y = readF32(record + 12 * c + 4);
      corners[c].z = readF32(record + 12 * c + 8);
      if (!std::isfinite(corners[c].x) || !std::isfinite(corners[c].y) ||
          !std::isfinite(corners[c].z)) {
        return fail("non-finite binary STL vertex");
      }
    }
    StageOutcome welded = weldStlTriangle(corners[0], corners[1], corners[2], table, built);
    if (!welded.ok) return welded;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

StageOutcome readAscii(const char* data, std::size_t size, double epsilon,
                       std::vector<Point3>& points, std::vector<Face>& faces) {
  StlText text{data, size, 0};
  std::string_view line;
  if (!readStlLine(text, line) || !matchStlKeyword(line, "solid")) {
    return fail("ASCII STL must start with solid");
  }
  // A compact facet takes about 128 bytes; a closed surface has half as many vertices as faces.
  WeldTable table = makeWeldTable(epsilon, size / 256 + 64);
  std::vector<Face> built;
  for (;;) {
    if (!readStlLine(text, line)) return fail("malformed ASCII STL ending");
    if (matchStlKeyword(line, "endsolid")) {
      if (readStlLine(text, line)) return fail("malformed ASCII STL ending");
      break;
    }
    double ignored[3];
    if (!parseStlNumberLine(line, "facet", "normal", ignored[0], ignored[1], ignored[2])) {
      return fail("malformed ASCII STL facet");
    }
    if (!readStlLine(text, line) || line != "outer loop") {
      return fail("malformed ASCII STL outer loop");
    }
    Point3 corners[3];
    for (Point3& c : corners) {
      if (!readStlLine(text, line) || !parseStlNumberLine(line, "vertex", {}, c.x, c.y, c.z)) {
        return fail("malformed ASCII STL vertex");
      }
    }
    if (!readStlLine(text, line) || line != "endloop" || !readStlLine(text, line) ||
        line != "endfacet") {
      return fail("malformed ASCII STL facet ending");
    }
    if (built.size() >= kStlTriangleLimit) return fail("ASCII STL triangle limit exceeded");
    StageOutcome welded = weldStlTriangle(corners[0], corners[1], corners[2], table, built);
    if (!welded.ok) return welded;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

bool validEpsilon(double epsilon) { return std::isfinite(epsilon) && epsilon >= 0.0; }

}  // namespace

WeldTable makeWeldTable(double epsilon, std::size_t expectedVertices) {
  WeldTable table;
  table.epsilon = epsilon;
  table.points.reserve(expectedVertices);
  table.cells.assign(nextPowerOfTwo(expectedVertices * 2), WeldSlot{});
  table.blocks.assign(nextPowerOfTwo(expectedVertices * 2), WeldSlot{});
  return table;
}

StageOutcome weldStlTriangle(const Point3& c0, const Point3& c1, const Point3& c2, WeldTable& table,
                             std::vector<Face>& faces) {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  std::uint32_t i2 = 0;
  if (!weldCorner(c0, table, i0) || !weldCorner(c1, table, i1) || !weldCorner(c2, table, i2)) {
    return fail("STL weld grid coordinate out of range");
  }
  if (i0 != i1 && i1 != i2 && i0 != i2) faces.push_back({i0, i1, i2});
  return {};
}

bool readStlLine(StlText& text, std::string_view& line) {
  while (text.position < text.size) {
    const char* first = text.data + text.position;
    const std::size_t rest = text.size - text.position;
    const void* newline = std::memchr(first, '\n', rest);
    const char* last = newline != nullptr ? static_cast<const char*>(newline) : first + rest;
    text.position = static_cast<std::size_t>(last - text.data) + (newline != nullptr ? 1 : 0);
    while (first < last && isStlSpace(*first)) ++first;
    while (last > first && isStlSpace(last[-1])) --last;
    if (first < last) {
      line = std::string_view(first, static_cast<std::size_t>(last - first));
      return true;
    }
  }
  return false;
}

bool matchStlKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() || line.compare(0, keyword.size(), keyword) != 0) return false;
  return line.size() == keyword.size() || isStlSpace(line[keyword.size()]);
}

bool parseStlNumberLine(std::string_view line, std::string_view first, std::string_view second,
                        double& x, double& y, double& z) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::string_view word;
  if (!scanWord(p, end, word) || word != first) return false;
  if (!second.empty() && (!scanWord(p, end, word) || word != second)) return false;
  if (!scanClassicDouble(p, end, x) || !scanClassicDouble(p, end, y) ||
      !scanClassicDouble(p, end, z)) {
    return false;
  }
  while (p < end && isStlSpace(*p)) ++p;
  return p == end;
}

StageOutcome readStlBytes(const char* data, std::size_t size, double epsilon,
                          std::vector<Point3>& points, std::vector<Face>& faces) {
  points = {};
  faces = {};
  if (!validEpsilon(epsilon)) return fail("invalid STL weld epsilon");
  if (size == 0) return fail("empty STL");
  if (size > kStlByteLimit) return fail("STL byte limit exceeded");
  const double e = epsilon > 0.0 ? epsilon : kStlDefaultWeldEpsilon;
  if (size < kBinaryHeaderBytes) return readAscii(data, size, e, points, faces);

  // The count is trusted only once the file's length matches it exactly.
  const std::uint32_t count = readU32(data + 80);
  if (count <= kStlTriangleLimit &&
      static_cast<std::uint64_t>(size) ==
          kBinaryHeaderBytes + kBinaryRecordBytes * static_cast<std::uint64_t>(count)) {
    return readBinary(data, count, e, points, faces);
  }
  std::size_t start = 0;
  while (start < size && isStlSpace(data[start])) ++start;
  if (size - start >= 5 && std::memcmp(data + start, "solid", 5) == 0) {
    return readAscii(data, size, e, points, faces);
  }
  if (count > kStlTriangleLimit) return fail("binary STL triangle limit exceeded");
  if (std::memchr(data, 0, kBinaryHeaderBytes) != nullptr)
    return fail("malformed binary STL length");
  return readAscii(data, size, e, points, faces);
}

StageOutcome readStl(const std::filesystem::path& path, double epsilon, std::vector<Point3>& points,
                     std::vector<Face>& faces) {
  points = {};
  faces = {};
  if (!validEpsilon(epsilon)) return fail("invalid STL weld epsilon");
  // Only a regular file (links followed) is opened. Some systems open a directory for reading and
  // report a size for it; opening a FIFO waits for a writer that may never come, and a device
  // may have no end: none of them is an STL file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail("failed to open STL");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("failed to open STL");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(-1);
  if (end <= 0) return fail("empty STL");
  if (static_cast<std::uint64_t>(end) > kStlByteLimit) return fail("STL byte limit exceeded");
  in.seekg(0, std::ios::beg);
  const auto size = static_cast<std::size_t>(end);
  // Uninitialised storage: the bytes are overwritten by the read at once.
  std::unique_ptr<char[]> bytes(new char[size]);
  in.read(bytes.get(), static_cast<std::streamsize>(size));
  const auto read = static_cast<std::size_t>(in.gcount());
  return readStlBytes(bytes.get(), read, epsilon, points, faces);
}

}  // namespace veltis
