#pragma once
// Size limits of a published bundle, in bytes; every bound is inclusive. Shared by the bundle
// verification and by every artifact writer, which refuses an oversized file before writing it.

#include <cstdint>

namespace veltis {

inline constexpr std::uint64_t kMaxArtifactJsonBytes = 8388608;  // also the staged manifest
inline constexpr std::uint64_t kMaxSourceMeshBytes = 268435456;
inline constexpr std::uint64_t kMaxArtifactBufferBytes = 33554432;
inline constexpr std::uint64_t kMaxBundleFiles = 64;         // staged manifest included
inline constexpr std::uint64_t kMaxBundleBytes = 268435456;  // staged manifest included

}  // namespace veltis
