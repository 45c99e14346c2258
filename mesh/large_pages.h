#pragma once
// Large-page advice for big buffers that are filled right after they are allocated: the file's
// bytes, the weld table, the welded points and faces. With 2 MiB pages the kernel faults one page
// where it would fault 512, and the random look-ups of the weld miss the TLB far less often.

#include <cstddef>

namespace veltis {

inline constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;  // 2 MiB

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages,
// before they are first touched. Only a hint: contents never change, and where the system has no
// such advice (or the range holds no whole large page) nothing is asked. True when it was asked
// and accepted.
bool adviseLargePages(void* data, std::size_t bytes);

}  // namespace veltis
