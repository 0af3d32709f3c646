/*
 * Fixes the route of one swipe as two positions in a stored copy of the display's Spaces, then
 * checks each observation against it. `make` resolves both ids to positions; `observe` looks up
 * the focused Space in the stored list and compares it with the last accepted position. Since
 * `observe` moves `lastIndex_` forward, observations must be passed in the order they occur.
 */
#include "core/input/desktop/MacSpaceBurstPlan.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace vesk::input {
namespace {

// Index lookups always take the first matching position.
std::optional<std::int64_t> firstIndex(const std::vector<MacSpace>& spaces, std::uint64_t id) {
  for (std::size_t k = 0; k < spaces.size(); ++k) {
    if (spaces[k].id == id) return static_cast<std::int64_t>(k);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MacSpaceBurstPlan> MacSpaceBurstPlan::make(const MacSpacesTopology& topology, std::uint64_t targetID) {
  std::set<std::uint64_t> seen;
  for (const MacSpace& space : topology.spaces) {
    if (space.id == 0 || !seen.insert(space.id).second) return std::nullopt;
  }
  const auto start = firstIndex(topology.spaces, topology.currentID);
  const auto target = firstIndex(topology.spaces, targetID);
  if (!start || !target) return std::nullopt;
  const std::int64_t steps = *target - *start;
  if (steps == 0 || std::llabs(steps) > kMaximumDistance) return std::nullopt;
  return MacSpaceBurstPlan(topology.displayID, topology.spaces, *start, *target);
}

MacSpaceBurstPlan::Observation MacSpaceBurstPlan::observe(const MacSpacesTopology& observed,
                                                          std::uint64_t focusedID) {
  // Whole Spaces are compared, so a changed title alone also ends the swipe.
  if (observed.displayID != displayID_ || observed.spaces != spaces_ || observed.currentID != focusedID) {
    return Observation::invalid;
  }
  const std::optional<std::int64_t> i = firstIndex(spaces_, focusedID);
  if (!i) return Observation::invalid;
  if (*i < std::min(start_, target_) || *i > std::max(start_, target_)) return Observation::invalid;
  // With start 2 and target 5, positions 2, 4, 4 are moving and 5 is arrived, but 3 after 4 is
  // invalid. The strict comparison lets a position repeat.
  const bool backwards = signedSteps_ > 0 ? *i < lastIndex_ : *i > lastIndex_;
  if (backwards) return Observation::invalid;
  lastIndex_ = *i;
  return *i == target_ ? Observation::arrived : Observation::moving;
}

}  // namespace vesk::input
