#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/input/desktop/MacSpacesTopology.h"
#include "core/input/desktop/MacSystemGesture.h"

namespace vesk::input {

// Moves to a target Space one neighbour at a time, each move confirmed before the next. The plan
// is bound to the Spaces it was made from: any change of the display's Spaces (added, removed,
// reordered) or of the display makes the next step `invalid`. Immutable.
class MacSpaceNavigationPlan {
 public:
  // Neither plan reaches further than 16 positions.
  static constexpr std::int64_t kMaximumDistance = 16;

  struct Step {
    enum class Kind { move, arrived, invalid };
    Kind kind = Kind::invalid;
    MacSystemGesture gesture = MacSystemGesture::nextDesktop;  // move only
    std::uint64_t expectedID = 0;                              // move only: the Space the move should reach

    static Step move(MacSystemGesture gesture, std::uint64_t expectedID) { return {Kind::move, gesture, expectedID}; }
    static Step arrived() { return {Kind::arrived}; }
    static Step invalid() { return {Kind::invalid}; }

    friend bool operator==(const Step&, const Step&) = default;
  };

  // None when the current Space or `targetID` is not in the topology, or they lie more than 16
  // apart. The current Space as target is a valid plan of distance 0.
  static std::optional<MacSpaceNavigationPlan> make(const MacSpacesTopology& topology, std::uint64_t targetID);

  // The next move for what the display shows now.
  Step nextStep(const MacSpacesTopology& observed) const;

  const std::string& displayID() const { return displayID_; }
  const std::vector<std::uint64_t>& ids() const { return ids_; }
  std::uint64_t targetID() const { return targetID_; }

 private:
  MacSpaceNavigationPlan(std::string displayID, std::vector<std::uint64_t> ids, std::uint64_t targetID)
      : displayID_(std::move(displayID)), ids_(std::move(ids)), targetID_(targetID) {}

  std::string displayID_;
  std::vector<std::uint64_t> ids_;
  std::uint64_t targetID_;
};

}  // namespace vesk::input
