#include <gtest/gtest.h>

#include <memory>

#include "Vesk_Desktop_Host/session/adapters/LeasedDisplaySizing.h"
#include "platform/display/FakeDisplayDriver.h"

namespace vesk::host {
namespace {

using input::DesktopDisplayMode;

constexpr input::DisplayID kDisplay = 66;
const DesktopDisplayMode kDesk{101, 1920, 1080, 1920, 1080, 60, true};
const DesktopDisplayMode kTablet{102, 1366, 1024, 1366, 1024, 60, true};
const DesktopDisplayMode kOther{103, 1600, 900, 1600, 900, 60, true};

class LeasedDisplaySizingTest : public ::testing::Test {
 public:
  LeasedDisplaySizingTest() { driver.addDisplay(kDisplay, {{kDesk, kTablet, kOther}, kDesk.id}); }

  std::unique_ptr<LeasedDisplaySizing> make() { return std::make_unique<LeasedDisplaySizing>(driver, store); }
  bool recorded() const { return store.get(LeasedDisplaySizing::kLeaseKey).has_value(); }
  std::uint32_t mode() { return driver.currentMode(kDisplay)->id; }

  platform::display::FakeDisplayDriver driver;
  runtime::MemoryPreferencesStore store;
};

TEST_F(LeasedDisplaySizingTest, ALeaseIsRecordedWhileHeldAndGivenBackWhenTheSizingGoes) {
  // Verify that the lease is in the settings exactly while it is held, and that a sizing that
  // goes with its lease still held gives the mode back.
  auto sizing = make();
  EXPECT_EQ(sizing->apply(kDisplay, true, 1366, 1024, true), DisplaySizingStatus::matched);
  EXPECT_EQ(mode(), kTablet.id);
  EXPECT_EQ(sizing->currentModeID(kDisplay), kTablet.id);
  ASSERT_TRUE(recorded());
  EXPECT_EQ(sizing->restore(), DisplaySizingStatus::off);
  EXPECT_EQ(mode(), kDesk.id);
  EXPECT_FALSE(recorded());

  EXPECT_EQ(sizing->apply(kDisplay, true, 1366, 1024, true), DisplaySizingStatus::matched);
  sizing.reset();
  EXPECT_EQ(mode(), kDesk.id);
  EXPECT_FALSE(recorded());
}

// The settings as a kill would leave them at the moment the display takes a new mode, before the
// sizing has heard back from the driver.
class KilledAtTheSwitch final : public input::DesktopDisplayDriver {
 public:
  KilledAtTheSwitch(input::DesktopDisplayDriver& driver, const runtime::PreferencesStore& store)
      : driver_(driver), store_(store) {}
  std::optional<DesktopDisplayMode> currentMode(input::DisplayID display) override { return driver_.currentMode(display); }
  std::vector<DesktopDisplayMode> modes(input::DisplayID display) override { return driver_.modes(display); }
  bool setMode(input::DisplayID display, std::uint32_t modeID) override {
    const bool switched = driver_.setMode(display, modeID);
    if (!killed) {
      killed = true;
      if (auto record = store_.get(LeasedDisplaySizing::kLeaseKey)) (void)left.set(LeasedDisplaySizing::kLeaseKey, *record);
    }
    return switched;
  }

  bool killed = false;
  runtime::MemoryPreferencesStore left;

 private:
  input::DesktopDisplayDriver& driver_;
  const runtime::PreferencesStore& store_;
};

TEST_F(LeasedDisplaySizingTest, AKillRightAfterTheSwitchStillLeavesTheLeaseForTheNextStart) {
  // Verify that the lease is written before the display is switched: the settings a kill leaves
  // right after the switch let the next start give the mode back.
  KilledAtTheSwitch killedDriver(driver, store);
  auto sizing = std::make_unique<LeasedDisplaySizing>(killedDriver, store);
  ASSERT_EQ(sizing->apply(kDisplay, true, 1366, 1024, true), DisplaySizingStatus::matched);
  ASSERT_TRUE(killedDriver.killed);
  (void)sizing.release();
  ASSERT_EQ(mode(), kTablet.id);
  LeasedDisplaySizing next(driver, killedDriver.left);
  EXPECT_EQ(next.restoreRecorded(), DisplaySizingStatus::off);
  EXPECT_EQ(mode(), kDesk.id);
  EXPECT_FALSE(killedDriver.left.get(LeasedDisplaySizing::kLeaseKey).has_value());
}

TEST_F(LeasedDisplaySizingTest, TheNextStartGivesBackALeaseThatWasNeverGivenBack) {
  // Verify the three ends of a recorded lease at the next start: the mode is put back; the user's
  // own later choice is left alone; a display that cannot be read keeps the record for later.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> modeAtStart;  // none: the display is offline
    DisplaySizingStatus expected;
    std::optional<std::uint32_t> modeAfter;
    bool keepsRecord;
  };
  const Case cases[] = {
      {"still the applied mode", kTablet.id, DisplaySizingStatus::off, kDesk.id, false},
      {"changed by the user", kOther.id, DisplaySizingStatus::externallyChanged, kOther.id, false},
      {"already back", kDesk.id, DisplaySizingStatus::off, kDesk.id, false},
      {"display offline", std::nullopt, DisplaySizingStatus::restoreFailed, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.addDisplay(kDisplay, {{kDesk, kTablet, kOther}, kDesk.id});
    {
      // A run that ends without giving its lease back, as a killed host does.
      auto crashed = std::make_unique<LeasedDisplaySizing>(driver, store);
      ASSERT_EQ(crashed->apply(kDisplay, true, 1366, 1024, true), DisplaySizingStatus::matched);
      ASSERT_TRUE(recorded());
      driver.addDisplay(kDisplay, {{kDesk, kTablet, kOther}, c.modeAtStart});
      (void)crashed.release();
    }
    auto next = make();
    EXPECT_EQ(next->restoreRecorded(), c.expected);
    EXPECT_EQ(driver.currentMode(kDisplay) ? std::optional<std::uint32_t>(mode()) : std::nullopt, c.modeAfter);
    EXPECT_EQ(recorded(), c.keepsRecord);
    (void)store.remove(LeasedDisplaySizing::kLeaseKey);
  }
}

TEST_F(LeasedDisplaySizingTest, ARecordFromAnotherServerRunOrUnreadableIsDropped) {
  // Verify that a recorded mode identifier no longer naming a mode of the recorded size (the
  // display server was restarted) and a damaged record change nothing and are dropped.
  runtime::PropertyValue::Dictionary record{{"display", std::int64_t{kDisplay}}, {"originalMode", std::int64_t{101}},
                                            {"appliedMode", std::int64_t{101}}, {"originalWidth", std::int64_t{1280}},
                                            {"originalHeight", std::int64_t{720}}};
  ASSERT_TRUE(store.set(LeasedDisplaySizing::kLeaseKey, record).ok());
  EXPECT_EQ(make()->restoreRecorded(), DisplaySizingStatus::off);  // 101 is the current mode
  ASSERT_TRUE(store.set(LeasedDisplaySizing::kLeaseKey, runtime::PropertyValue("garbage")).ok());
  EXPECT_EQ(make()->restoreRecorded(), DisplaySizingStatus::off);
  EXPECT_FALSE(recorded());
  record["appliedMode"] = std::int64_t{102};
  record["originalMode"] = std::int64_t{103};
  driver.addDisplay(kDisplay, {{kDesk, kTablet, kOther}, kTablet.id});
  ASSERT_TRUE(store.set(LeasedDisplaySizing::kLeaseKey, record).ok());
  EXPECT_EQ(make()->restoreRecorded(), DisplaySizingStatus::externallyChanged);
  EXPECT_EQ(mode(), kTablet.id);
  EXPECT_FALSE(recorded());
  const auto calls = driver.calls();
  for (const auto& call : calls) EXPECT_EQ(call.rfind("setMode", 0), std::string::npos) << call;
}

}  // namespace
}  // namespace vesk::host
