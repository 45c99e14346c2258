#pragma once
// The manufacturing face frame: Z the normal of the dominant planar direction, X the normal of the
// dominant walls standing on that plane, Y completing a right-handed frame.

#include <array>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "session/types/stage_outcome.h"

namespace veltis {

struct FaceFrame {
  bool ok = false;  // the frame was computed (also when the original axes were kept)
  // Row i is frame axis i (X, Y, Z) in source coordinates; the identity when none was found.
  std::array<std::array<double, 3>, 3> rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::string reason;  // the note of the last special case, or the failure message
};

struct FaceFrameOptions {
  double normalStepDeg = 1.0;       // quantisation step of the normal classes
  double dominantMinShare = 0.02;   // smallest area share of the largest class
  double frameAlignedDeg = 1.0;     // axes this close to coordinate axes skip the box test
  double minGainPct = 2.0;          // the box must shrink by more than this percentage
  double secondaryMinShare = 0.05;  // smallest area share of a class that gives the X axis
  double dominantTieShare = 0.15;   // classes within this fraction of the largest compete
};

// The faces whose oriented unit normals share one quantised normal key.
struct FaceClass {
  double area = 0.0;                               // mm2
  std::array<double, 3> normal = {0.0, 0.0, 0.0};  // unit mean normal (unnormalised when ~0)
};

// Orders the classes largest area first; areas within max(a, b) x 1e-9 count as equal and are
// ordered by the normal components x, y, z (larger first, 1e-12 apart). That relation is not
// transitive, so a stable merge sort applies it: it never leaves the list, and where the relation
// is consistent it gives its order, equal classes keeping their input order.
void sortFaceClasses(std::vector<FaceClass>& classes);

// True when each vector lies within `angleDeg` of its nearest coordinate axis (the largest
// component by magnitude; x wins a tie with y, z only with a strictly larger magnitude).
bool isFrameAxisAligned(const std::array<double, 3>& x, const std::array<double, 3>& y,
                        const std::array<double, 3>& z, double angleDeg);

// Finds the face frame of `mesh` from its face normals and areas. Every face index must be below
// the point count. Fails with "empty mesh", "no usable faces", "dominant plane too small" or "no
// dominant plane", leaving `frame` not ok with the identity and an empty reason. Keeps the
// identity (ok, with a note in `reason`) when turning into the frame would not shrink the box by
// more than `minGainPct`. Returns `outcome`.
const StageOutcome& computeFaceFrame(StageOutcome& outcome, const Mesh& mesh,
                                     const FaceFrameOptions& options, FaceFrame& frame);

}  // namespace veltis
