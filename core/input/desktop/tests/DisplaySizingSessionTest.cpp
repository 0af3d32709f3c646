#include "core/input/desktop/DisplaySizingSession.h"

#include <gtest/gtest.h>

#include "core/input/desktop/tests/FakeDesktopDisplayDriver.h"

namespace vesk::input {
namespace {

using testing::FakeDesktopDisplayDriver;
using Outcome = FakeDesktopDisplayDriver::SetOutcome;
using St = DisplaySizingStatus;

DesktopDisplayMode retina(std::uint32_t id, std::int64_t w, std::int64_t h) { return {id, w, h, 2 * w, 2 * h, 60, true}; }

constexpr DisplayID kA = 1;
constexpr DisplayID kB = 2;

// Display A runs 1512 × 982 (mode 7) and offers 1366 × 1024 (mode 8), a perfect fit for the
// tablet's viewport; display B is a second display with the same modes (ids 17 and 18).
class DisplaySizingSessionTest : public ::testing::Test {
 protected:
  DisplaySizingSessionTest() {
    driver.displays[kA] = {{retina(7, 1512, 982), retina(8, 1366, 1024), retina(9, 1024, 768)}, 7};
    driver.displays[kB] = {{retina(17, 1512, 982), retina(18, 1366, 1024)}, 17};
  }

  St applyTo(DisplayID display, bool enabled = true) { return session.apply(display, enabled, 1366, 1024, true); }

  FakeDesktopDisplayDriver driver;
  DisplaySizingSession session{driver};
};

TEST_F(DisplaySizingSessionTest, AppliesTakesALeaseAndRestores) {
  EXPECT_EQ(session.status(), St::off);
  EXPECT_EQ(applyTo(kA), St::matched);
  ASSERT_TRUE(session.lease());
  EXPECT_EQ(session.lease()->original.id, 7u);
  EXPECT_EQ(session.lease()->applied.id, 8u);
  EXPECT_EQ(*driver.displays[kA].currentID, 8u);

  // A second request keeps the lease and its original; the display already shows the choice.
  EXPECT_EQ(applyTo(kA), St::matched);
  EXPECT_EQ(driver.setModeCalls(), 1u);
  EXPECT_EQ(session.lease()->original.id, 7u);

  EXPECT_EQ(session.restore(), St::off);
  EXPECT_FALSE(session.lease());
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
  EXPECT_EQ(session.status(), St::off);
}

TEST_F(DisplaySizingSessionTest, ChosenModeAlreadyCurrentTakesNoLease) {
  driver.displays[kA].currentID = 8;
  EXPECT_EQ(applyTo(kA), St::matched);
  EXPECT_FALSE(session.lease());
  driver.calls.clear();
  EXPECT_EQ(session.restore(), St::off);
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(DisplaySizingSessionTest, UnsupportedViewportOrOfflineDisplayIsUnavailable) {
  EXPECT_EQ(session.apply(kA, true, 319, 1024, true), St::unavailable);
  EXPECT_EQ(session.apply(kA, true, 1366, 4097, false), St::unavailable);
  driver.displays[kA].currentID.reset();
  EXPECT_EQ(applyTo(kA), St::unavailable);
  EXPECT_EQ(applyTo(99), St::unavailable);
  EXPECT_EQ(driver.setModeCalls(), 0u);
  EXPECT_EQ(session.status(), St::unavailable);
}

TEST_F(DisplaySizingSessionTest, TheUsersOwnChangeWinsUntilSizingIsTurnedOff) {
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.displays[kA].currentID = 9;  // the user picks another resolution
  driver.calls.clear();
  EXPECT_EQ(applyTo(kA), St::externallyChanged);
  EXPECT_FALSE(session.lease());
  EXPECT_TRUE(session.externallyOverridden());
  EXPECT_EQ(applyTo(kA), St::externallyChanged);
  EXPECT_EQ(driver.setModeCalls(), 0u);

  EXPECT_EQ(session.restore(), St::off);  // ends the override without touching the display
  EXPECT_FALSE(session.externallyOverridden());
  EXPECT_EQ(driver.setModeCalls(), 0u);
  EXPECT_EQ(*driver.displays[kA].currentID, 9u);
}

TEST_F(DisplaySizingSessionTest, TurningSizingOffRestores) {
  ASSERT_EQ(applyTo(kA), St::matched);
  EXPECT_EQ(applyTo(kA, false), St::off);
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
  // While overridden, turning it off clears the override too.
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.displays[kA].currentID = 9;
  ASSERT_EQ(applyTo(kA), St::externallyChanged);
  EXPECT_EQ(applyTo(kA, false), St::off);
  EXPECT_EQ(*driver.displays[kA].currentID, 9u);
  // Sizing starts again from the user's 1024 x 768, which is never enlarged beyond about 2%.
  EXPECT_EQ(applyTo(kA), St::nearest);
  EXPECT_FALSE(session.lease());
}

TEST_F(DisplaySizingSessionTest, RestoreFindsTheModeChangedByTheUser) {
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.displays[kA].currentID = 9;
  EXPECT_EQ(session.restore(), St::externallyChanged);
  EXPECT_FALSE(session.lease());
  EXPECT_EQ(*driver.displays[kA].currentID, 9u);
}

TEST_F(DisplaySizingSessionTest, LeaseOnAnotherDisplayIsRestoredFirst) {
  ASSERT_EQ(applyTo(kA), St::matched);
  EXPECT_EQ(applyTo(kB), St::matched);
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
  EXPECT_EQ(*driver.displays[kB].currentID, 18u);
  ASSERT_TRUE(session.lease());
  EXPECT_EQ(session.lease()->display, kB);
  EXPECT_EQ(session.lease()->original.id, 17u);
}

TEST_F(DisplaySizingSessionTest, DisplayBIsLeftAloneWhenAcannotBeRestored) {
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.setOutcomes.push_back(Outcome::refuse);
  driver.calls.clear();
  EXPECT_EQ(applyTo(kB), St::restoreFailed);
  EXPECT_EQ(session.lease()->display, kA);
  EXPECT_EQ(*driver.displays[kB].currentID, 17u);
  for (const auto& call : driver.calls) EXPECT_EQ(call.find(" 2"), std::string::npos) << call;
  // The lease survives, so the next attempt restores A and then sizes B.
  EXPECT_EQ(applyTo(kB), St::matched);
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
}

TEST_F(DisplaySizingSessionTest, ALeaseOnADisplayThatWentAwayEndsWhenAnotherIsShown) {
  // The session moved to B after A's monitor went away: B is sized (or left alone with sizing
  // off) instead of every request failing to restore A.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    DisplaySizingSession fresh{driver};
    driver.displays[kA].currentID = 7;
    driver.displays[kB].currentID = 17;
    ASSERT_EQ(fresh.apply(kA, true, 1366, 1024, true), St::matched);
    driver.displays[kA].currentID.reset();
    EXPECT_EQ(fresh.apply(kB, enabled, 1366, 1024, true), enabled ? St::matched : St::off);
    EXPECT_EQ(fresh.apply(kB, enabled, 1366, 1024, true), enabled ? St::matched : St::off);
    if (enabled) {
      ASSERT_TRUE(fresh.lease());
      EXPECT_EQ(fresh.lease()->display, kB);
      EXPECT_EQ(fresh.restore(), St::off);
    }
    EXPECT_FALSE(fresh.lease());
    EXPECT_EQ(*driver.displays[kB].currentID, 17u);
  }
  // The shown display itself going away keeps its lease for a later restore.
  driver.displays[kA].currentID = 7;
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.displays[kA].currentID.reset();
  EXPECT_EQ(applyTo(kA), St::unavailable);
  EXPECT_TRUE(session.lease());
}

TEST_F(DisplaySizingSessionTest, RefusedChangeFailsWithoutALease) {
  driver.setOutcomes.push_back(Outcome::refuse);
  EXPECT_EQ(applyTo(kA), St::failed);
  EXPECT_FALSE(session.lease());
  EXPECT_EQ(session.restore(), St::off);
}

TEST_F(DisplaySizingSessionTest, ChangeAcceptedButNotShownIsUndoneAndFails) {
  driver.setOutcomes.push_back(Outcome::acceptWithoutApplying);
  EXPECT_EQ(applyTo(kA), St::failed);
  EXPECT_EQ(session.status(), St::failed);
  // The display still shows the original mode, so the restore found nothing of ours to undo.
  EXPECT_FALSE(session.lease());
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
}

TEST_F(DisplaySizingSessionTest, RestoreFailuresKeepTheLeaseForTheNextAttempt) {
  ASSERT_EQ(applyTo(kA), St::matched);
  driver.displays[kA].currentID.reset();  // display gone
  EXPECT_EQ(session.restore(), St::restoreFailed);
  ASSERT_TRUE(session.lease());
  driver.displays[kA].currentID = 8;
  driver.setOutcomes.push_back(Outcome::refuse);
  EXPECT_EQ(session.restore(), St::restoreFailed);
  ASSERT_TRUE(session.lease());
  driver.setOutcomes.push_back(Outcome::acceptWithoutApplying);
  EXPECT_EQ(session.restore(), St::restoreFailed);
  ASSERT_TRUE(session.lease());
  EXPECT_EQ(session.restore(), St::off);
  EXPECT_FALSE(session.lease());
  EXPECT_EQ(*driver.displays[kA].currentID, 7u);
}

TEST_F(DisplaySizingSessionTest, NoSuitableModeIsUnavailable) {
  driver.displays[kA].modes = {retina(7, 1512, 982)};
  driver.displays[kA].modes[0].usable = false;
  EXPECT_EQ(applyTo(kA), St::unavailable);
}

}  // namespace
}  // namespace vesk::input
