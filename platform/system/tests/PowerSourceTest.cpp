/*
 * Checks isUsingBatteryPower against made-up supply folders: each test gets its own root, `add`
 * writes one folder per supply with one file per attribute, and the function is given that root to
 * read. The answer has three values: true on battery, false on outside power, and nullopt when no
 * supply tells.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/PowerSource.h"

namespace vesk::platform::system {
namespace {

using Supply = std::map<std::string, std::string>;  // attribute -> first line

class PowerSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vesk-power-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left this folder, and its supplies would count
    // here.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void add(const std::string& name, const Supply& supply) {
    std::filesystem::create_directories(root_ / name);
    // Each stream is a temporary, closed at the end of its statement, so the text is on disk
    // before anything reads it.
    for (const auto& [attribute, value] : supply) std::ofstream(root_ / name / attribute) << value << "\n";
  }

  std::filesystem::path root_;
};

TEST_F(PowerSourceTest, VerifyThatTheProvidingSupplyDecides) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Supply>> supplies;
    std::optional<bool> expected;
  };
  const Supply mainsOnline{{"type", "Mains"}, {"online", "1"}};
  const Supply mainsOffline{{"type", "Mains"}, {"online", "0"}};
  const Supply discharging{{"type", "Battery"}, {"status", "Discharging"}};
  const Supply charging{{"type", "Battery"}, {"status", "Charging"}};
  // Differs from `discharging` only by its scope, which alone must turn the answer from true to
  // nullopt.
  const Supply mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  const std::vector<Case> cases = {
      {"no supplies at all", {}, std::nullopt},
      {"mains online beats a discharging battery", {{"BAT0", discharging}, {"AC", mainsOnline}}, false},
      {"battery discharging, mains offline", {{"AC", mainsOffline}, {"BAT0", discharging}}, true},
      {"battery charging", {{"BAT0", charging}}, false},
      {"USB-C supply online", {{"BAT0", discharging}, {"ucsi", {{"type", "USB"}, {"online", "1"}}}}, false},
      {"only a wireless mouse's battery", {{"hidpp_battery_0", mouse}}, std::nullopt},
      {"a mains supply alone, offline", {{"AC", mainsOffline}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root: left in place, the online "ucsi" supply would still be there for
    // the mouse case and give false instead of nullopt.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    for (const auto& [name, supply] : c.supplies) add(name, supply);
    EXPECT_EQ(isUsingBatteryPower(root_), c.expected);
  }
}

TEST_F(PowerSourceTest, VerifyThatAMissingDirectoryGivesNoReading) {
  EXPECT_EQ(isUsingBatteryPower(root_ / "absent"), std::nullopt);
}

}  // namespace
}  // namespace vesk::platform::system
