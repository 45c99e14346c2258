// The ".veltis" first-entry reader on the fuzzer's bytes as a whole document, read twice: from a
// stream that knows its length and hands out everything asked for, and from one that does not
// know its length and hands out 7 bytes per read. A returned entry must be the bytes behind the
// first local header, within the caps; a failure must leave no block allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "thumbnail/test/memory_source.h"
#include "thumbnail/thumbnail_entry.h"

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Whether `e` holds exactly the bytes behind the first local header's name and extra field.
bool entryOfFirstHeader(const unsigned char* doc, std::size_t size,
                        const veltis::ThumbnailEntry& e) {
  if (size < 30) return false;
  const std::size_t nameBytes = static_cast<std::size_t>(doc[26] | (doc[27] << 8));
  const std::size_t extraBytes = static_cast<std::size_t>(doc[28] | (doc[29] << 8));
  const std::size_t start = 30 + nameBytes + extraBytes;
  return start <= size && e.size <= size - start && std::memcmp(doc + start, e.data, e.size) == 0;
}

void readOnce(const std::uint8_t* data, std::size_t size, bool lengthKnown, std::uint32_t chunk) {
  veltis::testing::MemorySource memory;
  memory.bytes = data;
  memory.size = size;
  memory.lengthKnown = lengthKnown;
  memory.chunk = chunk;
  const veltis::ThumbnailSource source = memory.source();
  const veltis::ThumbnailEntry entry = veltis::readThumbnailEntry(source);
  if (entry.status != veltis::ThumbnailEntryStatus::ok) {
    if (entry.data != nullptr || entry.size != 0 || memory.allocations != 0) std::abort();
    return;
  }
  if (entry.data == nullptr || memory.allocations != 1) std::abort();
  if (entry.size < veltis::kThumbnailEntryMinSize || entry.size > veltis::kThumbnailEntryMaxSize)
    std::abort();
  if (std::memcmp(entry.data, kPngSignature, sizeof kPngSignature) != 0) std::abort();
  if (!entryOfFirstHeader(data, size, entry)) std::abort();
  source.release(entry.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readOnce(data, size, true, 0xFFFFFFFFu);
  readOnce(data, size, false, 7);
  return 0;
}
