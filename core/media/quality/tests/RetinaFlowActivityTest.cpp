/*
 * Checks that activity flags behave as a set of bits, with union, intersection, difference and
 * subset tests, and that they are written to JSON as a plain number.
 */
#include "core/media/quality/RetinaFlowActivity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::media {
namespace {

TEST(RetinaFlowActivityTest, SetOperationsAndJsonNumber) {
  const auto pointer = RetinaFlowActivity::pointerMotion() | RetinaFlowActivity::scroll();
  EXPECT_EQ(pointer.rawValue(), 3);
  EXPECT_TRUE(pointer.contains(RetinaFlowActivity::scroll()));
  // contains needs every flag asked for, so having scroll without keyboard is not enough.
  EXPECT_FALSE(pointer.contains(RetinaFlowActivity::scroll() | RetinaFlowActivity::keyboard()));
  EXPECT_TRUE(RetinaFlowActivity::scroll().isSubset(pointer));
  EXPECT_EQ((pointer - RetinaFlowActivity::scroll()), RetinaFlowActivity::pointerMotion());
  EXPECT_EQ((pointer & RetinaFlowActivity::keyboard()), RetinaFlowActivity{});
  EXPECT_TRUE((pointer & RetinaFlowActivity::keyboard()).isEmpty());

  auto all = pointer;
  all.insert(RetinaFlowActivity::keyboard() | RetinaFlowActivity::pointerButton());
  EXPECT_EQ(nlohmann::json(all), nlohmann::json(15));
  // The two flags share no bits, so exclusive or gives the same 12 as a union would.
  EXPECT_EQ(nlohmann::json(12).get<RetinaFlowActivity>(), RetinaFlowActivity::keyboard() ^ RetinaFlowActivity::pointerButton());
  all.remove(RetinaFlowActivity::pointerMotion());
  // 15 without pointerMotion leaves 14, which fixes that flag at bit value 1.
  EXPECT_EQ(all.rawValue(), 14);
}

}  // namespace
}  // namespace vesk::media
