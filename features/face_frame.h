#pragma once
// The manufacturing face frame: Z the normal of the dominant planar direction, X the normal of the
// dominant walls standing on that plane, Y completing a right-handed frame.

#include <array>
#include <string>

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

}  // namespace veltis
