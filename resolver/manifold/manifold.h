#pragma once
// The small part of the Manifold solid-modelling interface the resolver's merge step uses: the
// exchange record `MeshGL64`, its `Merge`, construction of a `Manifold` from it, `Status`,
// `GetMeshGL64` and `Decompose`, implemented by the project itself.
//
// Only the resolver links this; nothing else includes it.

#include <cstdint>
#include <vector>

namespace veltis {

// A triangle mesh as flat arrays. Points: `numProp` doubles each in `vertProperties`, the first
// three x, y, z (mm); the point count is vertProperties.size() / numProp, a trailing partial
// point is ignored. Faces: 3 point indices each in `triVerts`, counter-clockwise seen from
// outside; a trailing partial face is ignored.
struct MeshGL64 {
  std::uint64_t numProp = 3;
  std::vector<double> vertProperties;
  std::vector<std::uint64_t> triVerts;
  // Pairs of points to be treated as one: mergeFromVert[i] becomes mergeToVert[i]. Written by
  // Merge(), read by the Manifold constructor.
  std::vector<std::uint64_t> mergeFromVert;
  std::vector<std::uint64_t> mergeToVert;
  // Input: the smallest distance (mm) below which points on open edges are joined; 0 means "as
  // small as the coordinates allow". Output: the tolerance the solid was built with.
  double tolerance = 0.0;

  // Joins points that lie on open edges and coincide to within max(tolerance, 1e-12 x the
  // largest |coordinate|) on every axis, rebuilding the merge vectors (every non-smallest member
  // of every group of joined points, ascending, mapped to the group's smallest index). Returns
  // false, changing nothing, when the mesh has no open edge, and also when the record cannot be
  // read (numProp < 3, a non-finite position, an index not below the point count, merge vectors
  // of different lengths). Never changes the points or the faces. Defined in
  // resolver/manifold/manifold_merge.cpp.
  bool Merge();
};

// A closed oriented 2-manifold triangle solid, or the reason it could not be built.
class Manifold {
 public:
  // Status values; the numbers are part of the interface (callers report them).
  enum class Error : int {
    NoError = 0,
    NonFiniteVertex = 1,
    NotManifold = 2,
    VertexOutOfBounds = 3,
    PropertiesWrongLength = 4,
    MissingPositionProperties = 5,
    MergeVectorsDifferentLengths = 6,
    MergeIndexOutOfBounds = 7,
    TransformWrongLength = 8,
    RunIndexWrongLength = 9,
    FaceIDWrongLength = 10,
    InvalidConstruction = 11,
    ResultTooLarge = 12,
    InvalidTangents = 13,
    Cancelled = 14,
  };

  // An empty solid, status NoError.
  Manifold() = default;
  // Builds the solid at once: applies the merge vectors, drops faces that repeat a point,
  // cancels opposed face pairs, requires every edge to be used equally often in both
  // directions, splits edges and points shared by several sheets, removes unused points and
  // cleans up zero-length edges and zero-area faces. On failure the solid is empty and
  // Status() says why. Coordinates are never changed.
  explicit Manifold(const MeshGL64& mesh);

  Error Status() const { return status_; }

  // The solid as a record: numProp 3, points sorted along a space-filling curve over the input's
  // bounding box, faces by the same curve at their centroids, `tolerance` the tolerance used.
  // An empty record when Status() is not NoError. `normalIdx` must be -1 (no normals).
  MeshGL64 GetMeshGL64(int normalIdx = -1) const;

  // One solid per connected part (points connected by face sides); the solid itself when it is
  // one part, an empty list for an empty solid, a list holding this solid when it failed.
  std::vector<Manifold> Decompose() const;

 private:
  Error status_ = Error::NoError;
  double tolerance_ = 0.0;
  std::vector<double> positions_;     // 3 per point: x, y, z
  std::vector<std::uint64_t> faces_;  // 3 indices per face into positions_
};

}  // namespace veltis
