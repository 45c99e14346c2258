/*
 * Translates stage ids to names and back through one table, and tells which stages need the BVH.
 */
#include "session/model/stage_model.h"

namespace veltis {

namespace {

// Indexed by the numeric value of StageId, so the order must follow the enum.
constexpr std::array<std::string_view, kStageCount> kStageNames = {
    "topology", "innerCorners", "sharpEdges", "thicknessGap", "volumes"};

}  // namespace

std::string_view stageName(StageId id) {
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= kStageCount) return "?";
  return kStageNames[index];
}

bool parseStageName(std::string_view text, StageId& id) {
  for (std::uint32_t i = 0; i < kStageCount; ++i) {
    if (text == kStageNames[i]) {
      id = static_cast<StageId>(i);
      return true;
    }
  }
  // An unknown name leaves the id untouched.
  return false;
}

bool stageNeedsBvh(StageId id) {
  return id == StageId::innerCorners || id == StageId::thicknessGap || id == StageId::volumes;
}

}  // namespace veltis
