#pragma once
// A ThumbnailSource over bytes in memory, with switches that make each operation misbehave.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "thumbnail/thumbnail_entry.h"

namespace veltis::testing {

struct MemorySource {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  std::uint32_t chunk = 0xFFFFFFFFu;  // most bytes handed out per read
  bool lengthKnown = true;
  bool failSeek = false;
  bool failSkip = false;
  int failReadAt = -1;  // index of the read call that fails
  int zeroReadAt = -1;  // index of the read call that returns 0 bytes with success
  bool failAllocate = false;
  int reads = 0;
  int allocations = 0;  // live blocks

  ThumbnailSource source() {
    ThumbnailSource s;
    s.context = this;
    s.read = [](void* c, unsigned char* dst, std::uint32_t n, std::uint32_t* got) {
      auto& m = *static_cast<MemorySource*>(c);
      const int index = m.reads++;
      *got = 0;
      if (index == m.failReadAt) return false;
      if (index == m.zeroReadAt) return true;
      std::size_t left = m.position < m.size ? m.size - m.position : 0;
      std::size_t count = n < m.chunk ? n : m.chunk;
      if (count > left) count = left;
      if (count != 0) std::memcpy(dst, m.bytes + m.position, count);
      m.position += count;
      *got = static_cast<std::uint32_t>(count);
      return true;
    };
    s.seekToStart = [](void* c) {
      auto& m = *static_cast<MemorySource*>(c);
      if (m.failSeek) return false;
      m.position = 0;
      return true;
    };
    s.skip = [](void* c, std::uint32_t n) {
      auto& m = *static_cast<MemorySource*>(c);
      if (m.failSkip) return false;
      m.position += n;  // like a stream, past the end is allowed; reads there give 0 bytes
      return true;
    };
    s.length = [](void* c, std::uint64_t* total) {
      auto& m = *static_cast<MemorySource*>(c);
      *total = m.size;
      return m.lengthKnown;
    };
    s.allocate = allocateBlock;
    s.release = releaseBlock;
    current() = this;
    return s;
  }

  // Allocation has no context argument; the source made last counts the blocks.
  static MemorySource*& current() {
    static MemorySource* last = nullptr;
    return last;
  }
  static void* allocateBlock(std::size_t bytes) {
    MemorySource* m = current();
    if (m->failAllocate) return nullptr;
    ++m->allocations;
    return std::malloc(bytes);
  }
  static void releaseBlock(void* block) {
    --current()->allocations;
    std::free(block);
  }
};

}  // namespace veltis::testing
