#pragma once
// How deep a feature that runs along one axis is, measured from the side where it is open: the
// end faces (faces looking along or against the axis) tell which ends of the feature are closed,
// and the connected surface region of one of its faces tells how far the part reaches beyond
// the feature along the axis.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "topology/face_geometry_table.h"

namespace veltis {

// The answer of one query: which ends of the feature touch end faces, and the depth in mm.
struct OpenSideDepth {
  bool lowClosed = false;   // a vertex at the low end lies on a face looking along +direction
  bool highClosed = false;  // a vertex at the high end lies on a face looking along -direction
  double depth = 0.0;       // mm
};

// One probe describes one mesh state along one direction. It refers to the mesh and its face
// table, which must outlive it, and builds its per-vertex and per-region data once, on the first
// query. Queries shorten union-find paths, so a probe serves one thread at a time.
class AxisDepthProbe {
 public:
  // `direction` is a unit vector; `endFacingDeg` the angle from the direction within which a
  // face counts as an end face. Nothing is derived yet.
  AxisDepthProbe(const std::vector<Point3>& points, const std::vector<Face>& faces,
                 const FaceGeometryTable& faceTable, const std::array<double, 3>& direction,
                 double endFacingDeg);

  // Builds the end flags and the region extents on first use.
  void prepare();

  // The open-side depth of a feature with these vertices, one of its faces, and its own smallest
  // and largest projection lo <= hi on the direction: region top minus lo when only the low end
  // is closed, hi minus region bottom when only the high end is, the smaller of the two
  // otherwise. Vertex indices must lie below the point count, the face below the face count.
  double openDepth(const std::vector<std::uint32_t>& vertices, std::uint64_t face, double lo,
                   double hi);

  // The same query with the end flags it was decided by.
  OpenSideDepth openSide(const std::vector<std::uint32_t>& vertices, std::uint64_t face, double lo,
                         double hi);

 private:
  const std::vector<Point3>& points_;
  const std::vector<Face>& faces_;
  const FaceGeometryTable& faceTable_;
  std::array<double, 3> direction_;
  double endFacingDeg_;
  // Per point: bit 0 (1) on a face looking along +direction, bit 1 (2) along -direction. Empty
  // until prepared.
  std::vector<std::uint8_t> vertexEndFlags_;
  std::vector<std::uint64_t> regionParent_;  // per face, union-find parent over shared edges
  // Per face; meaningful at region roots: smallest and largest projection of the region's
  // corners.
  std::vector<std::array<double, 2>> regionExtents_;

  double project(std::uint64_t vertex) const;
};

}  // namespace veltis
