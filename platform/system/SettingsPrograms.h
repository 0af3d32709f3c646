#pragma once

#include <set>
#include <string_view>
#include <vector>

namespace vesk::platform::system {

// What the host may ask the owner to change in the system's settings: a readiness finding (the
// first three), the input settings (the desktop's own shortcuts).
enum class SettingsTopic {
  screenRecording,    // letting the host capture the screen
  accessibility,      // letting the host send input
  inputSources,       // adding a Japanese input source
  keyboardShortcuts,  // the desktop's keys for switching desktops and showing windows
};

std::string_view rawValue(SettingsTopic topic);

// The desktop's settings programs, by what they let the owner change. A topic this desktop has
// no program for is not offered at all: a button that opens nothing must not be shown. Main
// thread.
class SettingsPrograms {
 public:
  virtual ~SettingsPrograms() = default;
  virtual bool has(SettingsTopic topic) const = 0;
  // Starts the program for `topic` (never through a shell); false when there is none or it did
  // not start.
  virtual bool open(SettingsTopic topic) = 0;
};

// Stand-in: the topics it has, and a log of what was opened.
class MemorySettingsPrograms final : public SettingsPrograms {
 public:
  bool has(SettingsTopic topic) const override { return available.contains(topic); }
  bool open(SettingsTopic topic) override {
    if (!has(topic)) return false;
    opened.push_back(topic);
    return true;
  }

  std::set<SettingsTopic> available;
  std::vector<SettingsTopic> opened;
};

}  // namespace vesk::platform::system
