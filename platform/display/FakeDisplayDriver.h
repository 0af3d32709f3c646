/*
 * Keeps displays, queued refusals and a call log in memory under one mutex, in place of real
 * display hardware. A test sets up displays and refusals, lets the code under test read and switch
 * modes through the driver interface, then reads the log. The interface calls are logged before
 * their outcome is decided, so refused and failed ones appear too.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/input/desktop/DesktopDisplayDriver.h"

namespace vesk::platform::display {

// Displays in memory: `setMode` switches a display to a mode it offers, unless the test queued a
// refusal. Every call is logged, so tests can check that a display was left alone.
class FakeDisplayDriver final : public input::DesktopDisplayDriver {
 public:
  // `currentID` should name an entry of `modes`; with any other value `currentMode` answers
  // nothing, as if offline.
  struct FakeDisplay {
    std::vector<input::DesktopDisplayMode> modes;
    std::optional<std::uint32_t> currentID;  // none: offline
  };

  void addDisplay(input::DisplayID id, FakeDisplay display) {
    std::lock_guard lock(mutex_);
    // Adding an id that already exists replaces that display entirely.
    displays_[id] = std::move(display);
  }
  void queueRefusal() {
    std::lock_guard lock(mutex_);
    refusals_.push_back(true);
  }

  std::optional<input::DesktopDisplayMode> currentMode(input::DisplayID id) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("currentMode " + std::to_string(id));
    const auto it = displays_.find(id);
    if (it == displays_.end() || !it->second.currentID) return std::nullopt;
    for (const auto& mode : it->second.modes) {
      if (mode.id == *it->second.currentID) return mode;
    }
    return std::nullopt;
  }
  std::vector<input::DesktopDisplayMode> modes(input::DisplayID id) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("modes " + std::to_string(id));
    const auto it = displays_.find(id);
    // An offline display still lists its modes; an unknown one gives an empty list.
    return it == displays_.end() ? std::vector<input::DesktopDisplayMode>{} : it->second.modes;
  }
  bool setMode(input::DisplayID id, std::uint32_t modeID) override {
    std::lock_guard lock(mutex_);
    // Switching display 7 to mode 3 is logged as "setMode 7 3".
    calls_.push_back("setMode " + std::to_string(id) + " " + std::to_string(modeID));
    // One refusal is spent per call, before the lookup, so a call for an unknown display uses one
    // up as well.
    if (!refusals_.empty()) {
      refusals_.pop_front();
      return false;
    }
    const auto it = displays_.find(id);
    if (it == displays_.end() || !it->second.currentID) return false;
    for (const auto& mode : it->second.modes) {
      if (mode.id == modeID) {
        it->second.currentID = modeID;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<input::DisplayID, FakeDisplay> displays_;
  // Only the number of entries matters; the stored values are not read.
  std::deque<bool> refusals_;
  std::vector<std::string> calls_;
};

}  // namespace vesk::platform::display
