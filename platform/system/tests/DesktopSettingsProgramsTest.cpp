#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system/DesktopSettingsPrograms.h"

namespace vesk::platform::system {
namespace {

// Verify which program each desktop offers for input sources and for its own shortcuts, that
// nothing is offered for the two permissions an X11 session does not have, and that opening
// starts exactly the program found with its fixed arguments. An input-method tool stands in for
// input sources, never for the desktop's shortcuts, which it does not show.
TEST(DesktopSettingsProgramsTest, EachDesktopGetsItsOwnProgramOrNone) {
  struct Opened {
    std::string program;  // empty: none offered
    std::vector<std::string> arguments;
  };
  struct Case {
    const char* desktop;
    std::vector<std::string> installed;
    Opened inputSources;
    Opened keyboardShortcuts;
  };
  const std::vector<Case> cases{
      {"ubuntu:GNOME",
       {"gnome-control-center", "ibus-setup"},
       {"/usr/bin/gnome-control-center", {"keyboard"}},
       {"/usr/bin/gnome-control-center", {"keyboard"}}},
      {"KDE",
       {"systemsettings", "fcitx5-configtool"},
       {"/usr/bin/systemsettings", {"kcm_keyboard"}},
       {"/usr/bin/systemsettings", {"kcm_keys"}}},
      {"XFCE", {"gnome-control-center", "fcitx5-configtool", "ibus-setup"}, {"/usr/bin/fcitx5-configtool", {}}, {}},
      {"", {"ibus-setup"}, {"/usr/bin/ibus-setup", {}}, {}},
      {"GNOME-Flashback", {"gnome-control-center"}, {}, {}},
      {"openbox", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    DesktopSettingsPrograms programs(
        c.desktop,
        [&](const std::string& name) {
          for (const std::string& installed : c.installed) {
            if (installed == name) return std::filesystem::path("/usr/bin") / name;
          }
          return std::filesystem::path();
        },
        [&](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
          started.emplace_back(program.string(), arguments);
          return true;
        });
    EXPECT_FALSE(programs.has(SettingsTopic::screenRecording));
    EXPECT_FALSE(programs.has(SettingsTopic::accessibility));
    EXPECT_FALSE(programs.open(SettingsTopic::accessibility));
    for (const auto& [topic, expected] : {std::pair{SettingsTopic::inputSources, &c.inputSources},
                                          std::pair{SettingsTopic::keyboardShortcuts, &c.keyboardShortcuts}}) {
      SCOPED_TRACE(rawValue(topic));
      started.clear();
      EXPECT_EQ(programs.has(topic), !expected->program.empty());
      EXPECT_EQ(programs.open(topic), !expected->program.empty());
      if (expected->program.empty()) {
        EXPECT_TRUE(started.empty());
      } else {
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].first, expected->program);
        EXPECT_EQ(started[0].second, expected->arguments);
      }
    }
  }
}

// Verify that a lookup that does not give an absolute path is not trusted to name a program.
TEST(DesktopSettingsProgramsTest, ARelativeLookupIsNoProgram) {
  DesktopSettingsPrograms programs(
      "", [](const std::string& name) { return std::filesystem::path(name); },
      [](const std::filesystem::path&, const std::vector<std::string>&) { return true; });
  EXPECT_FALSE(programs.has(SettingsTopic::inputSources));
}

}  // namespace
}  // namespace vesk::platform::system
