#pragma once
// Size limits of a published bundle, shared by the bundle verification and by every artifact
// writer (which refuses an oversized file before writing it).

#include <cstdint>

namespace veltis {

inline constexpr std::uint64_t kBundleMaxFiles = 64;
inline constexpr std::uint64_t kBundleMaxTotalBytes = 268435456;   // 256 MiB
inline constexpr std::uint64_t kBundleMaxJsonBytes = 8388608;      // 8 MiB per JSON file
inline constexpr std::uint64_t kBundleMaxBufferBytes = 33554432;   // 32 MiB per buffer
inline constexpr std::uint64_t kBundleMaxStlBytes = 268435456;     // 256 MiB per STL copy
inline constexpr std::uint64_t kBundleMaxManifestBytes = 8388608;  // 8 MiB

}  // namespace veltis
