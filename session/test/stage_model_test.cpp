/*
 * Checks the mapping between stage ids, their names and their need for a BVH, first over a table
 * of five stages, then over ids and texts that must be rejected.
 */
#include "session/model/stage_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltis {
namespace {

TEST(StageModel, NamesRoundTripInIdOrder) {
  const struct {
    StageId id;
    const char* name;
    bool needsBvh;
  } cases[] = {
      {StageId::topology, "topology", false},     {StageId::innerCorners, "innerCorners", true},
      {StageId::sharpEdges, "sharpEdges", false}, {StageId::thicknessGap, "thicknessGap", true},
      {StageId::volumes, "volumes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stageName(c.id), c.name);
    EXPECT_EQ(stageNeedsBvh(c.id), c.needsBvh);
    // Starting from volumes, a parse that returns true without writing the id fails on the first
    // four rows.
    StageId parsed = StageId::volumes;
    ASSERT_TRUE(parseStageName(c.name, parsed));
    EXPECT_EQ(parsed, c.id);
  }
}

TEST(StageModel, UnknownIdsAndNearMissNames) {
  EXPECT_EQ(stageName(static_cast<StageId>(5)), "?");
  EXPECT_EQ(stageName(static_cast<StageId>(7)), "?");
  EXPECT_EQ(stageName(static_cast<StageId>(0xFFFFFFFFu)), "?");
  EXPECT_FALSE(stageNeedsBvh(static_cast<StageId>(7)));

  // The last text is nine bytes long, "topology" plus a NUL, so a comparison that stops at the NUL
  // would accept it.
  for (const std::string& text :
       std::vector<std::string>{"Topology", "topology ", " topology", "topolog", "", "thicknessgap",
                                std::string("topology\0", 9)}) {
    SCOPED_TRACE(text);
    // A rejected name must leave the caller's id as it was.
    StageId id = StageId::sharpEdges;
    EXPECT_FALSE(parseStageName(text, id));
    EXPECT_EQ(id, StageId::sharpEdges);
  }
}

}  // namespace
}  // namespace veltis
