/*
 * Extracts the stored PNG from the start of a ZIP document through caller-supplied callbacks, and
 * works out bitmap sizes and failure codes. The reader moves strictly forward after one seek:
 * header, name, extra field, data. The stream position carries over from step to step, so the
 * steps cannot be reordered, and the extra field must be skipped before the data is read. No state
 * is kept between calls, and a block returned with status ok passes to the caller.
 */
#include "thumbnail/thumbnail_entry.h"

#include <cstring>

namespace veltis {
namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kNameLength = 13;
constexpr unsigned char kLocalHeaderSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr unsigned char kEntryName[kNameLength] = {'t', 'h', 'u', 'm', 'b', 'n', 'a',
                                                   'i', 'l', '.', 'p', 'n', 'g'};
constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint16_t readU16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Widened before shifting, since a top byte of 0x80 or more shifted as an int would reach the sign
// bit.
std::uint32_t readU32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

ThumbnailEntry failed() { return ThumbnailEntry{}; }

}  // namespace

bool readExact(const ThumbnailSource& source, unsigned char* dst, std::uint32_t n) {
  std::uint32_t total = 0;
  while (total < n) {
    // Reset on each turn, so a callback that leaves it unwritten counts as no progress.
    std::uint32_t got = 0;
    if (!source.read(source.context, dst + total, n - total, &got)) return false;
    // A stream that reports success without progress would otherwise loop for ever; one that
    // claims more than was asked would write past the buffer on the next turn.
    if (got == 0 || got > n - total) return false;
    total += got;
  }
  return true;
}

ThumbnailEntry readThumbnailEntry(const ThumbnailSource& source) {
  if (!source.seekToStart(source.context)) return failed();
  unsigned char header[kLocalHeaderSize];
  if (!readExact(source, header, kLocalHeaderSize)) return failed();
  if (std::memcmp(header, kLocalHeaderSignature, sizeof kLocalHeaderSignature) != 0) {
    return failed();
  }
  const std::uint16_t method = readU16(header + 8);
  const std::uint32_t compressedSize = readU32(header + 18);
  const std::uint32_t size = readU32(header + 22);
  const std::uint16_t nameLength = readU16(header + 26);
  const std::uint16_t extraLength = readU16(header + 28);
  if (method != 0) return failed();
  if (compressedSize != size) return failed();
  // The upper cap bounds the allocation; the lower one guarantees that the 8-byte signature
  // comparison stays inside the block.
  if (size < kThumbnailEntryMinSize || size > kThumbnailEntryMaxSize) return failed();
  if (nameLength != kNameLength) return failed();
  // The header comes from outside: the entry must fit in what the stream really holds before
  // anything is allocated for it. 64-bit sums of 16- and 32-bit fields cannot overflow.
  std::uint64_t streamLength = 0;
  if (source.length != nullptr && source.length(source.context, &streamLength)) {
    // With 3 extra bytes and a 100-byte PNG the entry ends at 30 + 13 + 3 + 100 = 146.
    const std::uint64_t entryEnd =
        std::uint64_t{kLocalHeaderSize} + kNameLength + extraLength + size;
    if (entryEnd > streamLength) return failed();
  }
  unsigned char name[kNameLength];
  if (!readExact(source, name, kNameLength)) return failed();
  if (std::memcmp(name, kEntryName, kNameLength) != 0) return failed();
  if (extraLength != 0 && !source.skip(source.context, extraLength)) return failed();

  auto* data = static_cast<unsigned char*>(source.allocate(size));
  if (data == nullptr) return ThumbnailEntry{ThumbnailEntryStatus::outOfMemory, nullptr, 0};
  // The comparison runs only once all bytes have arrived. From the allocation on, a failure has to
  // release the block.
  if (!readExact(source, data, size) ||
      std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) {
    source.release(data);
    return failed();
  }
  return ThumbnailEntry{ThumbnailEntryStatus::ok, data, size};
}

bool thumbnailImageSizeAccepted(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && width <= kThumbnailMaxImageEdge &&
         height <= kThumbnailMaxImageEdge;
}

ThumbnailSize thumbnailTargetSize(std::uint32_t width, std::uint32_t height, std::uint32_t cx) {
  if (cx == 0 || (width <= cx && height <= cx)) return ThumbnailSize{width, height};
  // 64 bits hold the product of two 32-bit values. The divisor is the longer edge, which exceeds
  // cx here and so is never 0.
  const std::uint64_t edge = cx;
  if (width < height) {
    const auto w = static_cast<std::uint32_t>(edge * width / height);
    return ThumbnailSize{w == 0 ? 1u : w, cx};
  }
  const auto h = static_cast<std::uint32_t>(edge * height / width);
  return ThumbnailSize{cx, h == 0 ? 1u : h};
}

std::int32_t modulePathFailureResult(std::uint32_t lastError, bool truncated) {
  constexpr std::uint32_t kFailure = 0x80004005u;             // E_FAIL
  constexpr std::uint32_t kInsufficientBuffer = 0x8007007Au;  // from ERROR_INSUFFICIENT_BUFFER
  constexpr std::uint32_t kWin32Facility = 0x80070000u;
  // The usual mapping of a system error code: codes that already are results pass unchanged.
  const std::uint32_t mapped = static_cast<std::int32_t>(lastError) <= 0
                                   ? lastError
                                   : (lastError & 0xFFFFu) | kWin32Facility;
  std::uint32_t result = mapped;
  // mapped lacks the failure bit only when lastError was 0: other positive codes gained
  // 0x80070000, and codes with the top bit set passed unchanged.
  if ((mapped & 0x80000000u) == 0) result = truncated ? kInsufficientBuffer : kFailure;
  return static_cast<std::int32_t>(result);
}

}  // namespace veltis
