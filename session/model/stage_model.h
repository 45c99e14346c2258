#pragma once
// The vocabulary of the analysis session: the five stages, their per-stage status and reason, and
// the ray-escape callable the corner and slot steps probe with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace veltis {

// The stages in the order a full analysis runs them.
enum class StageId : std::uint32_t {
  topology = 0,
  innerCorners = 1,
  sharpEdges = 2,
  thicknessGap = 3,
  volumes = 4,
};

inline constexpr std::size_t kStageCount = 5;

enum class StageStatus : std::uint32_t {
  pending = 0,      // not run since the stage was last reset
  success = 1,      // outputs are in the results block
  failed = 2,       // the algorithm failed or threw
  skipped = 3,      // the stage is disabled
  unavailable = 4,  // failed with a message containing "degenerate" or "collapsed"
};

// Also the reason of the session's last failed prepare.
enum class StageReason : std::uint32_t {
  none = 0,
  notPrepared = 1,   // runStage before a successful prepare
  disabled = 2,      // the stage is skipped
  invalidInput = 3,  // prepare refused its mesh or options; also any stage id above 4
  stageFailed = 4,   // a stage algorithm or the prepare's face metrics failed
  exception = 5,     // an exception escaped a stage algorithm or a prepare
};

// True when the ray from `origin` along `direction` (mm, any non-zero length) meets no triangle of
// the mesh under analysis. Callers accept an empty one and then treat every probe as escaped.
using RayEscapeTest = std::function<bool(const std::array<double, 3>& origin,
                                         const std::array<double, 3>& direction)>;

// "topology", "innerCorners", "sharpEdges", "thicknessGap", "volumes"; "?" for any other value.
std::string_view stageName(StageId id);

// Exact, case-sensitive match against the five names; `id` is left untouched on false.
bool parseStageName(std::string_view text, StageId& id);

// innerCorners, thicknessGap and volumes cast rays through the session's triangle BVH.
bool stageNeedsBvh(StageId id);

}  // namespace veltis
