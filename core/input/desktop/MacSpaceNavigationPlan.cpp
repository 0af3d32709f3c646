/*
 * Works out the next one-neighbour move towards a target Space from a fresh look at the display.
 * `make` keeps the display, its ids in order and the target; `nextStep` checks the observation
 * against them and finds the current position anew. No progress is stored, so the same observation
 * gives the same step, and a current Space beyond the target turns the direction round.
 */
#include "core/input/desktop/MacSpaceNavigationPlan.h"

#include <cstdlib>

namespace vesk::input {
namespace {

// Index lookups always take the first matching position.
template <class Range, class Id>
std::optional<std::int64_t> firstIndex(const Range& range, Id id) {
  std::int64_t i = 0;
  for (const auto& element : range) {
    if (element == id) return i;
    ++i;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> idsOf(const MacSpacesTopology& topology) {
  std::vector<std::uint64_t> ids;
  ids.reserve(topology.spaces.size());
  for (const MacSpace& space : topology.spaces) ids.push_back(space.id);
  return ids;
}

}  // namespace

std::optional<MacSpaceNavigationPlan> MacSpaceNavigationPlan::make(const MacSpacesTopology& topology,
                                                                   std::uint64_t targetID) {
  std::vector<std::uint64_t> ids = idsOf(topology);
  const auto i = firstIndex(ids, topology.currentID);
  const auto j = firstIndex(ids, targetID);
  if (!i || !j || std::llabs(*j - *i) > kMaximumDistance) return std::nullopt;
  return MacSpaceNavigationPlan(topology.displayID, std::move(ids), targetID);
}

MacSpaceNavigationPlan::Step MacSpaceNavigationPlan::nextStep(const MacSpacesTopology& observed) const {
  if (observed.displayID != displayID_) return Step::invalid();
  // Only ids and their order count here; a new title leaves the plan valid.
  if (idsOf(observed) != ids_) return Step::invalid();
  const auto i = firstIndex(ids_, observed.currentID);
  const auto j = firstIndex(ids_, targetID_);
  if (!i || !j) return Step::invalid();
  if (*i == *j) return Step::arrived();
  // With ids 7, 9, 12, current 7 and target 12, the step is nextDesktop expecting 9. Being left of
  // the target keeps `*i + 1` inside the list.
  if (*i < *j) return Step::move(MacSystemGesture::nextDesktop, ids_[static_cast<std::size_t>(*i + 1)]);
  return Step::move(MacSystemGesture::previousDesktop, ids_[static_cast<std::size_t>(*i - 1)]);
}

}  // namespace vesk::input
