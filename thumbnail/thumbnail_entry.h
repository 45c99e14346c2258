#pragma once
// The platform-free half of the thumbnail provider: reading the first local entry of a
// ".veltis" document (a ZIP container whose first entry is a stored "thumbnail.png"), the size
// rule of the decoded bitmap, and the result mapping of a failed module-path query. The Windows
// half wraps an IStream and the imaging component around these.

#include <cstddef>
#include <cstdint>

namespace veltis {

// Caps on the stored PNG entry, in bytes: the 8-byte PNG signature at least, 8 MiB at most.
constexpr std::uint32_t kThumbnailEntryMinSize = 8;
constexpr std::uint32_t kThumbnailEntryMaxSize = 8388608;
// Largest image edge the decoder accepts, in pixels.
constexpr std::uint32_t kThumbnailMaxImageEdge = 8192;

// The document as the entry reader sees it: a stream with a position. Each function reports
// failure as false. `length` may be null (the reader then relies on the caps and on reads that
// come up short); `allocate` may return null.
struct ThumbnailSource {
  void* context = nullptr;
  // One read of at most n bytes into dst; *got receives the count read (0 allowed).
  bool (*read)(void* context, unsigned char* dst, std::uint32_t n, std::uint32_t* got) = nullptr;
  // Moves the position to the first byte.
  bool (*seekToStart)(void* context) = nullptr;
  // Moves the position forward by n bytes.
  bool (*skip)(void* context, std::uint32_t n) = nullptr;
  // The stream's total length in bytes.
  bool (*length)(void* context, std::uint64_t* bytes) = nullptr;
  void* (*allocate)(std::size_t bytes) = nullptr;
  void (*release)(void* block) = nullptr;
};

enum class ThumbnailEntryStatus { ok, failed, outOfMemory };

// The stored PNG bytes: `data` (from the source's allocate, exactly `size` bytes, the caller
// frees it with the source's release) on ok; null and 0 otherwise.
struct ThumbnailEntry {
  ThumbnailEntryStatus status = ThumbnailEntryStatus::failed;
  unsigned char* data = nullptr;
  std::uint32_t size = 0;
};

// Reads exactly n bytes, looping over short reads; a failed read or a read of 0 bytes gives
// false. n == 0 gives true without reading.
bool readExact(const ThumbnailSource& source, unsigned char* dst, std::uint32_t n);

// Reads the first local file header from the start of the source and returns the PNG data of
// its entry. Fails on: another signature, a compression method other than stored, compressed
// and uncompressed sizes that differ or lie outside the caps, a name other than
// "thumbnail.png" (case-sensitive), an entry that would run past the stream's length, a short
// read or failed seek, data that does not start with the PNG signature. Allocates only after
// every header check passed.
ThumbnailEntry readThumbnailEntry(const ThumbnailSource& source);

// Whether the decoder accepts an image of w x h pixels (both edges from 1 to 8192).
bool thumbnailImageSizeAccepted(std::uint32_t width, std::uint32_t height);

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The bitmap size for an image of w x h requested at edge cx: unchanged when cx is 0 or the
// image already fits; else the longer edge becomes cx and the other keeps the aspect ratio,
// rounded down and raised to at least 1. Never scales up.
ThumbnailSize thumbnailTargetSize(std::uint32_t width, std::uint32_t height, std::uint32_t cx);

// The result of a failed or truncated module-path query, from the thread's last error: the
// error mapped to a Windows result when it maps to a failure; otherwise (last error 0, which
// would map to success) a failure all the same: "insufficient buffer" for a truncated path,
// else the generic failure. Never a success code. Values are HRESULT bit patterns.
std::int32_t modulePathFailureResult(std::uint32_t lastError, bool truncated);

}  // namespace veltis
