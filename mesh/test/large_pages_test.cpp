#include "mesh/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace veltis {
namespace {

TEST(LargePagesTest, OnlyWholeLargePagesAreAdvised) {
  // 6 MiB of heap: whatever its alignment, it holds at least two whole large pages.
  const std::size_t bytes = 3 * kLargePageBytes;
  std::unique_ptr<char[]> buffer(new char[bytes]);
  char* base = buffer.get();
  const auto offsetToBoundary = static_cast<std::size_t>(
      (kLargePageBytes - reinterpret_cast<std::uintptr_t>(base) % kLargePageBytes) %
      kLargePageBytes);
  char* boundary = base + offsetToBoundary;
  struct Case {
    const char* name;
    void* data;
    std::size_t bytes;
  };
  for (const Case c :
       {Case{"null", nullptr, bytes}, Case{"empty", base, 0},
        Case{"one byte short of a page", boundary, kLargePageBytes - 1},
        Case{"straddling a boundary", boundary + kLargePageBytes / 2, kLargePageBytes}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(adviseLargePages(c.data, c.bytes));
  }
#if defined(__linux__)
  std::error_code ec;
  if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage", ec)) {
    EXPECT_TRUE(adviseLargePages(base, bytes));
  }
#endif
  // Advice on pages already written leaves their contents as they are.
  std::memset(base, 0x5A, bytes);
  (void)adviseLargePages(base, bytes);
  EXPECT_EQ(base[0], 0x5A);
  EXPECT_EQ(base[bytes / 2], 0x5A);
  EXPECT_EQ(base[bytes - 1], 0x5A);
}

}  // namespace
}  // namespace veltis
