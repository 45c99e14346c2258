#pragma once
// The manufacturing edge artifacts (innerCorner, sharpEdge): line segments of the warned inner
// corners and of the sharp edges, written by the collection itself.

#include <filesystem>
#include <vector>

#include "features/inner_corners.h"
#include "features/sharp_edges.h"
#include "report/artifact_collection.h"
#include "report/manifest_sources.h"

namespace veltis {

// Appends innerCorner, then sharpEdge.
void buildEdgeFeatureArtifacts(ArtifactCollection& collection, const ManifestSources& sources,
                               const std::filesystem::path& stagingFilesDir);

// Six float32 per row: the low vertex, then the high vertex. Throws "manufacturing edge references
// an invalid vertex" or "manufacturing edge position exceeds float32 range", the first faulty row
// deciding.
std::vector<float> innerCornerSegmentPositions(const std::vector<InnerCornerRow>& rows,
                                               const Mesh& mesh);
std::vector<float> sharpEdgeSegmentPositions(const std::vector<SharpEdgeRow>& rows,
                                             const Mesh& mesh);

}  // namespace veltis
