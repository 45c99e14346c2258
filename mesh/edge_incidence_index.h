#pragma once
// Which faces use a chosen set of edges, and at which corner, kept current while faces are
// replaced. Only the edges a repair step asks about are tracked, so the index never costs an
// edge map of the whole mesh.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/seam_detection.h"
#include "mesh/types/mesh_types.h"

namespace veltis {

// One use of an edge: the face's directed edge from its vertex at `corner` to the one at
// (corner + 1) mod 3.
struct FaceCorner {
  std::uint64_t face = 0;
  std::int32_t corner = 0;

  friend bool operator==(const FaceCorner& l, const FaceCorner& r) {
    return l.face == r.face && l.corner == r.corner;
  }
};

// Invariant: while every change of the mesh's faces goes through replaceFace, the list of a
// tracked edge holds exactly its uses by the current faces, in the order they were added.
class EdgeIncidenceIndex {
 public:
  // No edge is tracked yet. The index keeps a reference to the mesh and edits its faces.
  explicit EdgeIncidenceIndex(Mesh& mesh) : mesh_(mesh) {}

  // Gives every pair without an entry an empty one, then, when any entry was created, records the
  // uses of the new entries in one pass over the faces. Existing entries are not touched.
  void track(const std::vector<VertexPair>& edges);

  // The uses of a tracked edge (possibly none), or nullptr when the edge is not tracked. The
  // pointer is valid until the next track, replaceFace or clear.
  const std::vector<FaceCorner>* find(const VertexPair& edge) const;

  // Records the uses of face `face` for every tracked edge among its three edges.
  void registerFace(std::uint64_t face);

  // Drops the uses of `face` from its tracked edges, overwrites it with triangles[0] and appends
  // the further triangles at the end of the face list, registering each. The triangles keep the
  // vertex order given. Expects at least one triangle.
  void replaceFace(std::uint64_t face, const std::vector<Face>& triangles);

  // Drops every entry.
  void clear();

  // Passes over all faces made so far by track; what the seam steps pay for the index.
  std::uint64_t facePasses() const { return facePasses_; }

 private:
  struct Entry {
    VertexPair edge;
    std::vector<FaceCorner> uses;
  };

  std::size_t slotOf(const VertexPair& edge) const;  // the slot holding edge, or its empty slot
  std::int64_t entryOf(const VertexPair& edge) const;
  void grow();

  Mesh& mesh_;
  std::vector<Entry> entries_;
  std::vector<std::int64_t> slots_;  // entry number or -1; capacity a power of two
  std::uint64_t facePasses_ = 0;
};

}  // namespace veltis
