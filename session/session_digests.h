#pragma once
// Change digests of the session: one of the mesh, one of the face-metrics options, one per stage
// over exactly the options that stage depends on, and one over the five stage digests. All are
// FNV-1a 64 over the little-endian bytes of the values (8 per double and 64-bit integer, 4 per
// 32-bit integer, 1 per bool), so 0.0 and -0.0 differ.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/model/analysis_options.h"
#include "session/model/stage_model.h"

namespace veltis {

inline constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The point count, every x, y, z, the face count and every vertex index, in that order.
std::uint64_t meshDigest(const std::vector<Point3>& points, const std::vector<Face>& faces);

// "fnv1a64:" and 16 lower-case hex digits: the text identity of a mesh.
std::string meshDigestText(std::uint64_t digest);

// Continues the running digest `state` with the face-metrics options that decide the face
// metrics (the four hole and fillet thresholds are not fed); from the offset basis it is the
// face-metrics options digest.
std::uint64_t faceMetricsOptionsDigest(const FaceMetricsOptions& options,
                                       std::uint64_t state = kFnvOffsetBasis);

// The digest of the options one stage depends on; the offset basis for an id above 4.
std::uint64_t stageOptionsDigest(StageId id, const AnalysisOptions& options);

// The five stage digests, in StageId order, fed as 64-bit values.
std::uint64_t optionsDigestOf(const std::array<std::uint64_t, kStageCount>& stageDigests);

}  // namespace veltis
