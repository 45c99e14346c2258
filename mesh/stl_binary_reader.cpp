// The binary reader, which plans each record's corners a few records ahead of the weld, and the
// entry points, which tell a binary file from an ASCII one.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "mesh/large_pages.h"
#include "mesh/stl_reader.h"
#include "mesh/stl_reader_internal.h"
#include "mesh/stl_weld_cells.h"
#include "mesh/types/prefetch.h"

namespace veltis {
namespace stl_detail {
namespace {

constexpr std::size_t kBinaryHeaderBytes = 84;
constexpr std::size_t kBinaryRecordBytes = 50;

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

// Plans corner `p` against the cache as it is now; where the cache does not hold it, works out
// its cell and asks for the slots that the weld will read. The table must come from
// makeWeldTable.
void planCorner(const WeldTable& table, const Point3& p, CornerPlan& plan) {
  plan.exactOwner = 0;
  plan.same = nullptr;
  plan.pointHash = hashPoint(p);
  plan.cellComputed = false;
  plan.owner = recentOwner(table, plan.pointHash, p);
  if (plan.owner != 0) return;
  plan.cellComputed = true;
  plan.inRange = cellOf(p, table.epsilon, plan.own);
  if (!plan.inRange) return;
  plan.ownHash = hashCell(plan.own);
  plan.ownBlockHash = hashCell(blockOf(plan.own));
  prefetchForRead(&table.cells[static_cast<std::size_t>(plan.ownHash) & (table.cells.size() - 1)]);
  prefetchForRead(&table.blockFilter[filterBitsOf(table, plan.ownBlockHash).word]);
}

void binaryCorner(const char* record, int c, Point3& p) {
  p.x = readF32(record + 12 * c);
  p.y = readF32(record + 12 * c + 4);
  p.z = readF32(record + 12 * c + 8);
}

// The binary reader plans record i + kPlanAhead while it welds record i: far enough ahead to
// cover the memory's latency, near enough that what was asked for is still in cache when used.
constexpr std::uint32_t kPlanAhead = 8;
constexpr std::uint32_t kPlanRing = 16;  // a power of two above kPlanAhead

// One record's corners, parsed once, and their plans. `keyXY` and `keyZ` hold each corner's 12
// bytes as read: equal bytes are equal coordinates, which is all the look-back needs (a corner
// whose bytes differ from an equal one, such as -0 for 0, is only planned on its own).
struct RecordPlan {
  Point3 corners[3];
  std::array<std::uint64_t, 3> keyXY;
  std::array<std::uint32_t, 3> keyZ;
  CornerPlan plans[3];
};

// The plan of the last of the first `count` corners of `record` whose bytes are `xy` and `z`, else
// null.
const CornerPlan* sameCorner(const RecordPlan& record, int count, std::uint64_t xy,
                             std::uint32_t z) {
  for (int c = count - 1; c >= 0; --c) {
    if (record.keyXY[static_cast<std::size_t>(c)] == xy &&
        record.keyZ[static_cast<std::size_t>(c)] == z) {
      return &record.plans[c];
    }
  }
  return nullptr;
}

// Plans record i, whose 50 bytes start at `record`, into its ring entry. A corner equal to one
// before it in the record or in the two records before (neighbouring triangles share corners)
// takes over that corner's plan and is linked to it; the others are planned afresh.
void planRecord(const WeldTable& table, const char* record, std::uint32_t i,
                std::array<RecordPlan, kPlanRing>& ring) {
  RecordPlan& plan = ring[i & (kPlanRing - 1)];
  const RecordPlan* before1 = i >= 1 ? &ring[(i - 1) & (kPlanRing - 1)] : nullptr;
  const RecordPlan* before2 = i >= 2 ? &ring[(i - 2) & (kPlanRing - 1)] : nullptr;
  const char* corners = record + 12;  // after the normal
  for (int c = 0; c < 3; ++c) {
    const auto k = static_cast<std::size_t>(c);
    std::memcpy(&plan.keyXY[k], corners + 12 * c, 8);
    std::memcpy(&plan.keyZ[k], corners + 12 * c + 8, 4);
    binaryCorner(corners, c, plan.corners[c]);
    // Of the record's own corners only 0 ... c - 1 are planned yet; the latest match first.
    const CornerPlan* same = sameCorner(plan, c, plan.keyXY[k], plan.keyZ[k]);
    if (same == nullptr && before1 != nullptr) {
      same = sameCorner(*before1, 3, plan.keyXY[k], plan.keyZ[k]);
    }
    if (same == nullptr && before2 != nullptr) {
      same = sameCorner(*before2, 3, plan.keyXY[k], plan.keyZ[k]);
    }
    CornerPlan& own = plan.plans[c];
    if (same != nullptr) {
      own = *same;
      own.exactOwner = 0;
      own.same = same;
    } else {
      planCorner(table, plan.corners[c], own);
    }
  }
}

// Reads `count` records in blocks of at most `blockRecords`: `load(first, n)` gives the bytes of
// records first ... first + n - 1, or nullptr when they cannot be had (the read then fails with
// "malformed binary STL length"). Planning looks ahead within a block only, so a block's bytes
// are needed only while it is welded.
template <typename Load>
StageOutcome readBinary(std::uint32_t count, std::uint32_t blockRecords, Load load, double epsilon,
                        std::vector<Point3>& points, std::vector<Face>& faces) {
  assert(blockRecords > 0);
  WeldTable table = makeWeldTable(epsilon, count / 2 + 64);
  std::vector<Face> built;
  built.reserve(count);
  adviseLargePages(built.data(), built.capacity() * sizeof(Face));
  std::array<RecordPlan, kPlanRing> ring;
  constexpr std::uint32_t kMask = kPlanRing - 1;
  for (std::uint32_t first = 0; first < count;) {
    const std::uint32_t end = first + std::min(blockRecords, count - first);
    const char* block = load(first, end - first);
    if (block == nullptr) return fail("malformed binary STL length");
    const auto record = [&](std::uint32_t i) {
      return block + kBinaryRecordBytes * std::size_t{i - first};
    };
    for (std::uint32_t i = first; i < end && i - first < kPlanAhead; ++i) {
      planRecord(table, record(i), i, ring);
    }
    for (std::uint32_t i = first; i < end; ++i) {
      if (end - i > kPlanAhead) planRecord(table, record(i + kPlanAhead), i + kPlanAhead, ring);
      RecordPlan& plan = ring[i & kMask];
      for (const Point3& c : plan.corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
          return fail("non-finite binary STL vertex");
        }
      }
      StageOutcome welded = weldTriangle(plan.corners, table, built, plan.plans);
      if (!welded.ok) return welded;
    }
    first = end;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

// The triangle count of a binary file of `size` bytes whose header is `header` (84 bytes), when
// its length matches that count exactly and the count is within the limit: only then is the
// count trusted and the file read as binary.
bool binaryCountOf(const char* header, std::uint64_t size, std::uint32_t& count) {
  count = readU32(header + 80);
  return count <= kStlTriangleLimit &&
         size == kBinaryHeaderBytes + kBinaryRecordBytes * static_cast<std::uint64_t>(count);
}

bool validEpsilon(double epsilon) { return std::isfinite(epsilon) && epsilon >= 0.0; }

}  // namespace
}  // namespace stl_detail

using namespace stl_detail;

StageOutcome readStlBytes(const char* data, std::size_t size, double epsilon,
                          std::vector<Point3>& points, std::vector<Face>& faces) {
  points = {};
  faces = {};
  if (!validEpsilon(epsilon)) return fail("invalid STL weld epsilon");
  if (size == 0) return fail("empty STL");
  if (size > kStlByteLimit) return fail("STL byte limit exceeded");
  const double e = epsilon > 0.0 ? epsilon : kStlDefaultWeldEpsilon;
  if (size < kBinaryHeaderBytes) return readAscii(data, size, e, points, faces);

  std::uint32_t count = 0;
  if (binaryCountOf(data, size, count)) {
    const char* records = data + kBinaryHeaderBytes;
    const auto inMemory = [records](std::uint32_t first, std::uint32_t) {
      return records + kBinaryRecordBytes * std::size_t{first};
    };
    return readBinary(count, std::max<std::uint32_t>(count, 1), inMemory, e, points, faces);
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
  const auto size = static_cast<std::size_t>(end);
  const double e = epsilon > 0.0 ? epsilon : kStlDefaultWeldEpsilon;

  // A binary file is read a block of records at a time into one buffer that stays in cache, so
  // the file is never held whole. Should the file change under the read (a block comes short),
  // it is read again whole and judged as it is then.
  if (size >= kBinaryHeaderBytes) {
    char header[kBinaryHeaderBytes];
    in.seekg(0, std::ios::beg);
    in.read(header, sizeof header);
    std::uint32_t count = 0;
    if (in.gcount() == static_cast<std::streamsize>(sizeof header) &&
        binaryCountOf(header, size, count)) {
      constexpr std::uint32_t kBlockRecords = 4096;  // 200 KiB
      std::vector<char> buffer(kBinaryRecordBytes * std::min(kBlockRecords, count));
      bool shortRead = false;
      const auto fromFile = [&](std::uint32_t, std::uint32_t n) -> const char* {
        const auto bytes = static_cast<std::streamsize>(kBinaryRecordBytes * std::size_t{n});
        in.read(buffer.data(), bytes);
        if (in.gcount() == bytes) return buffer.data();
        shortRead = true;
        return nullptr;
      };
      StageOutcome r = readBinary(count, kBlockRecords, fromFile, e, points, faces);
      if (!shortRead) return r;
    }
  }

  in.clear();  // a short read above left the stream failed
  in.seekg(0, std::ios::beg);
  // Uninitialised storage: the bytes are overwritten by the read at once.
  std::unique_ptr<char[]> bytes(new char[size]);
  adviseLargePages(bytes.get(), size);
  in.read(bytes.get(), static_cast<std::streamsize>(size));
  const auto read = static_cast<std::size_t>(in.gcount());
  return readStlBytes(bytes.get(), read, epsilon, points, faces);
}

}  // namespace veltis
