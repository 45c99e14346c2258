#pragma once
// Overlay documents of the accepted mesh's defect edges: the boundary edges strung into chains
// ("boundaryEdge") and the non-manifold edges in list order ("nmEdge"), each drawn as line
// segments with an optional float32 positions buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "artifacts/artifact_document.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// An edge of the topology's defect lists: the first (smaller) vertex index in the low 32 bits,
// the second (larger) in the high 32 bits; the lists are ascending by (first, second).
inline std::uint32_t edgeFirstVertex(std::uint64_t edge) {
  return static_cast<std::uint32_t>(edge & 0xffffffffu);
}
inline std::uint32_t edgeSecondVertex(std::uint64_t edge) {
  return static_cast<std::uint32_t>(edge >> 32);
}

// One segment of the walk: from is the vertex the walk left, to the vertex it reached.
struct EdgeSegment {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// One walk: `count` consecutive segments from index `start` of the segment list (count >= 1).
struct BoundaryCycle {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

struct BoundaryWalk {
  std::vector<EdgeSegment> segments;  // one per boundary edge, in walk order
  std::vector<BoundaryCycle> cycles;
};

// Strings the boundary edges into chains. Each walk starts at the first unvisited edge, from its
// end whose degree is not 2 when there is one, and follows the lowest-index unvisited edge at
// every vertex. The edges must reference distinct vertices below `pointCount`; throws "boundary
// edge references an invalid display vertex" otherwise.
BoundaryWalk walkBoundaryEdges(const std::vector<std::uint64_t>& boundaryEdges,
                               std::uint64_t pointCount);

// `topologyState` is the topology's validity state (only 1, valid, is usable); the edge lists are
// the topology's `boundaryEdges` / `nonManifoldEdges` of that same mesh. Every check runs and the
// whole document is built before a file is touched; failures throw std::runtime_error (an
// oversized document or buffer: ArtifactTooLargeError).
void publishBoundaryEdgeArtifact(const Mesh& mesh, std::uint8_t topologyState,
                                 const std::vector<std::uint64_t>& boundaryEdges,
                                 const OverlayArtifactRequest& request);
void publishNonManifoldEdgeArtifact(const Mesh& mesh, std::uint8_t topologyState,
                                    const std::vector<std::uint64_t>& nonManifoldEdges,
                                    const OverlayArtifactRequest& request);

// The same writers over the topology record itself (its `state`, `boundaryEdges` and
// `nonManifoldEdges`), so this library needs no topology header.
template <class Topology>
void publishBoundaryEdgeArtifact(const Mesh& mesh, const Topology& topology,
                                 const OverlayArtifactRequest& request) {
  publishBoundaryEdgeArtifact(mesh, static_cast<std::uint8_t>(topology.state),
                              topology.boundaryEdges, request);
}
template <class Topology>
void publishNonManifoldEdgeArtifact(const Mesh& mesh, const Topology& topology,
                                    const OverlayArtifactRequest& request) {
  publishNonManifoldEdgeArtifact(mesh, static_cast<std::uint8_t>(topology.state),
                                 topology.nonManifoldEdges, request);
}

}  // namespace veltis
