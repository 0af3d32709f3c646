/*
 * Checks the ordered connection check and the privacy cover flag through arguments and results
 * alone. Most expectations follow one object through a sequence of calls, so their order matters:
 * each depends on the state the earlier calls left.
 */
#include "core/pad/session/ConnectionCheckProgress.h"
#include "core/pad/session/PadSessionPrivacyState.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vesk::session {
namespace {

// Verify the ordered confirmation of the three steps and the deadline.
TEST(ConnectionCheckProgressTest, ConfirmsStepsInOrderBeforeTheDeadline) {
  using Step = ConnectionCheckProgress::Step;
  ConnectionCheckProgress progress;
  // These three calls each break one condition: order, connection, and a time equal to the
  // deadline. They leave the count at 0, which is why display is accepted next.
  EXPECT_FALSE(progress.confirm(Step::click, true, 0, 100));
  EXPECT_FALSE(progress.confirm(Step::display, false, 0, 100));
  EXPECT_FALSE(progress.confirm(Step::display, true, 100, 100));
  EXPECT_TRUE(progress.confirm(Step::display, true, 0, 100));
  EXPECT_FALSE(progress.confirm(Step::display, true, 0, 100));
  EXPECT_TRUE(progress.confirm(Step::click, true, 1, 100));
  EXPECT_FALSE(progress.isComplete());
  EXPECT_TRUE(progress.confirm(Step::scroll, true, 99, 100));
  EXPECT_TRUE(progress.isComplete());
  EXPECT_FALSE(progress.confirm(Step::scroll, true, 99, 100));
  EXPECT_EQ(progress.confirmedCount(), 3);

  // Passing is judged anew on each call, so a completed check stops passing at the deadline or on
  // a lost connection.
  EXPECT_TRUE(progress.isPassed(true, 99, 100));
  EXPECT_FALSE(progress.isPassed(true, 100, 100));
  EXPECT_FALSE(progress.isPassed(false, 99, 100));
  EXPECT_FALSE(ConnectionCheckProgress().isPassed(true, 0, 100));

  EXPECT_EQ(ConnectionCheckProgress::stepFromRawValue(2), Step::scroll);
  EXPECT_EQ(ConnectionCheckProgress::stepFromRawValue(3), std::nullopt);
  EXPECT_EQ(ConnectionCheckProgress::stepFromRawValue(-1), std::nullopt);
}

// Verify when the privacy cover shows and hides.
TEST(PadSessionPrivacyStateTest, CoversWhileAwayUntilTheReturnIsDecided) {
  using Decision = PadSessionPrivacyState::ForegroundDecision;
  PadSessionPrivacyState state;
  state.update(true, false);
  EXPECT_TRUE(state.isPrivacyCoverVisible());
  // Returning to the foreground does not lift the cover by itself; the decision below does.
  state.update(true, true);
  EXPECT_TRUE(state.isPrivacyCoverVisible());
  EXPECT_EQ(state.foregroundDecision(true), Decision::resume);
  EXPECT_FALSE(state.isPrivacyCoverVisible());

  // Without a protected session there is nothing to hide, so update lifts the cover in the
  // foreground and away from it alike.
  for (bool foreground : {false, true}) {
    PadSessionPrivacyState covered;
    covered.update(true, false);
    covered.update(false, foreground);
    EXPECT_FALSE(covered.isPrivacyCoverVisible());
  }
  PadSessionPrivacyState covered;
  covered.update(true, false);
  EXPECT_EQ(covered.foregroundDecision(false), Decision::noProtectedSession);
  EXPECT_FALSE(covered.isPrivacyCoverVisible());
  covered.update(true, false);
  covered.reset();
  EXPECT_FALSE(covered.isPrivacyCoverVisible());
}

}  // namespace
}  // namespace vesk::session
