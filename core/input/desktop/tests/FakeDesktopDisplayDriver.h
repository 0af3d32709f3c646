#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/input/desktop/DesktopDisplayDriver.h"

namespace vesk::input::testing {

// A display driver over in-memory displays: `setMode` switches the display's current mode to a
// mode it offers unless a refusal or a "accepted but not shown" outcome is queued. Every call is
// logged so that tests can check that a display was left alone.
class FakeDesktopDisplayDriver final : public DesktopDisplayDriver {
 public:
  struct Display {
    std::vector<DesktopDisplayMode> modes;
    std::optional<std::uint32_t> currentID;  // none: offline
  };
  enum class SetOutcome { apply, refuse, acceptWithoutApplying };

  std::map<DisplayID, Display> displays;
  std::deque<SetOutcome> setOutcomes;  // consumed by setMode; empty means `apply`
  std::vector<std::string> calls;

  std::optional<DesktopDisplayMode> currentMode(DisplayID display) override {
    calls.push_back("currentMode " + std::to_string(display));
    const auto it = displays.find(display);
    if (it == displays.end() || !it->second.currentID) return std::nullopt;
    for (const auto& m : it->second.modes) {
      if (m.id == *it->second.currentID) return m;
    }
    return std::nullopt;
  }

  std::vector<DesktopDisplayMode> modes(DisplayID display) override {
    calls.push_back("modes " + std::to_string(display));
    const auto it = displays.find(display);
    return it == displays.end() ? std::vector<DesktopDisplayMode>{} : it->second.modes;
  }

  bool setMode(DisplayID display, std::uint32_t modeID) override {
    calls.push_back("setMode " + std::to_string(display) + " " + std::to_string(modeID));
    SetOutcome outcome = SetOutcome::apply;
    if (!setOutcomes.empty()) {
      outcome = setOutcomes.front();
      setOutcomes.pop_front();
    }
    const auto it = displays.find(display);
    if (outcome == SetOutcome::refuse || it == displays.end()) return false;
    if (outcome == SetOutcome::apply) it->second.currentID = modeID;
    return true;
  }

  std::size_t setModeCalls() const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.starts_with("setMode") ? 1 : 0;
    return n;
  }
};

}  // namespace vesk::input::testing
