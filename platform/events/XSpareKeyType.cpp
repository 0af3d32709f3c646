#include "platform/events/XSpareKeyType.h"

#include <bit>
#include <tuple>

namespace vesk::platform::events {

namespace {

constexpr unsigned kLockMask = 1u << 1;  // Caps Lock, as X numbers the modifiers

// Every subset of `set`, the empty one first.
template <class F>
void forEachSubset(unsigned set, F&& visit) {
  for (unsigned subset = set;; subset = (subset - 1) & set) {
    visit(subset);
    if (subset == 0) return;
  }
}

}  // namespace

std::optional<int> XSpareKeyType::levelIn(const std::vector<Entry>& entries, unsigned mods) const {
  const unsigned relevant = mods & mask_;
  for (const Entry& entry : entries) {
    if (entry.mods != relevant) continue;
    if (entry.keeps || entry.level >= levels_) return std::nullopt;
    return entry.level;
  }
  return 0;
}

bool XSpareKeyType::gives(int level, unsigned mods) const {
  if (levelOf(mods) != level || libraryLevelOf(mods) != level) return false;
  // Caps Lock that picks no level is left to the client, which capitalises what it reads.
  return (mods & kLockMask) == 0 ||
         (levelOf(mods & ~kLockMask) != level && libraryLevelOf(mods & ~kLockMask) != level);
}

std::optional<XSpareKeyType::Reach> XSpareKeyType::reach(int level, unsigned usual, unsigned held, unsigned locked,
                                                         unsigned latchable) const {
  const auto effect = [&](const Reach& r) { return held | (locked & ~r.lift) | r.latch; };
  // The usual way: the level's own modifiers latched, every other lock the type reads (and Caps
  // Lock) lifted.
  const Reach plain{usual & ~locked, locked & (mask_ | kLockMask) & ~usual};
  if (gives(level, effect(plain))) return plain;
  // Something held picks another level: the fewest locks lifted, then the fewest latches, that
  // give it all the same (for a held Shift, say, Caps Lock latched with it).
  std::optional<Reach> best;
  const auto cost = [](const Reach& r) { return std::tuple{std::popcount(r.lift), std::popcount(r.latch), r.lift, r.latch}; };
  forEachSubset(locked & (mask_ | kLockMask), [&](unsigned lift) {
    forEachSubset(latchable & mask_ & ~held & ~locked, [&](unsigned latch) {
      const Reach candidate{latch, lift};
      if (!gives(level, effect(candidate))) return;
      if (!best || cost(candidate) < cost(*best)) best = candidate;
    });
  });
  return best;
}

}  // namespace vesk::platform::events
