#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/input/desktop/MacSpacesTopology.h"

namespace vesk::input {

// Judges what is observed while one fast swipe crosses several Spaces at once. The focused
// Space must move monotonically from `start` towards `target` and stay within that range; a step
// backwards, a position outside the range, or any change of the display's Spaces ends the swipe
// as `invalid`. Lives for one swipe; main thread only.
class MacSpaceBurstPlan {
 public:
  static constexpr std::int64_t kMaximumDistance = 16;

  enum class Observation { moving, arrived, invalid };

  // None when an id is 0 or repeated, the current Space or `targetID` is missing, or the target
  // is the current Space or more than 16 positions away.
  static std::optional<MacSpaceBurstPlan> make(const MacSpacesTopology& topology, std::uint64_t targetID);

  // `focusedID`: the Space that is active now. Updates `lastIndex` unless `invalid`.
  Observation observe(const MacSpacesTopology& observed, std::uint64_t focusedID);

  std::int64_t signedSteps() const { return signedSteps_; }
  const std::string& displayID() const { return displayID_; }
  const std::vector<MacSpace>& spaces() const { return spaces_; }
  std::int64_t start() const { return start_; }
  std::int64_t target() const { return target_; }
  std::int64_t lastIndex() const { return lastIndex_; }

 private:
  MacSpaceBurstPlan(std::string displayID, std::vector<MacSpace> spaces, std::int64_t start, std::int64_t target)
      : signedSteps_(target - start),
        displayID_(std::move(displayID)),
        spaces_(std::move(spaces)),
        start_(start),
        target_(target),
        lastIndex_(start) {}

  std::int64_t signedSteps_;
  std::string displayID_;
  std::vector<MacSpace> spaces_;
  std::int64_t start_;
  std::int64_t target_;
  std::int64_t lastIndex_;
};

}  // namespace vesk::input
