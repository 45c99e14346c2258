#pragma once
// A hint to the processor to load a cache line that a loop will read soon; nothing where the
// compiler has no such builtin. It changes no result.

namespace veltis {

inline void prefetchForRead(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace veltis
