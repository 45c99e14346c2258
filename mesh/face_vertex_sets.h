#pragma once
// Faces that list the same three vertex indices as an earlier face, in any order.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"

namespace veltis {

// The face's three vertex indices in ascending order.
std::array<std::uint64_t, 3> sortedCorners(const Face& f);

inline constexpr std::uint64_t kNoEarlierFace = 0xFFFFFFFFFFFFFFFFull;

// For every face the first earlier face with the same vertex set, or kNoEarlierFace. With
// `considered` given, a face whose entry is 0 is neither matched nor matches (its own entry is
// kNoEarlierFace). Faces meet in buckets by their smallest vertex where the indices allow it,
// otherwise in an open-addressing table of first occurrences, at most half full.
std::vector<std::uint64_t> firstFacesWithSameVertices(const std::vector<Face>& faces,
                                                      const std::vector<char>* considered);

}  // namespace veltis
