#include "mesh/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace veltis {

bool adviseLargePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || bytes < kLargePageBytes) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  if (bytes > UINTPTR_MAX - start) return false;
  const std::uintptr_t mask = kLargePageBytes - 1;
  // Neither sum wraps: start + bytes does not, and mask is below bytes.
  const std::uintptr_t first = (start + mask) & ~mask;
  const std::uintptr_t last = (start + bytes) & ~mask;
  if (last <= first) return false;
  // madvise needs a page-aligned start, which a large-page boundary is.
  return madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

}  // namespace veltis
