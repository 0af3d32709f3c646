#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vesk::platform::events {

// The slots of the spare key codes: which keysym each slot carries, which clients have still to
// read a key event on it, and how a batch of committed text is given slots. The batch, the wait
// for a free slot and the typing of a run all read this one table, so that they cannot disagree
// on what a slot carries or whether it may take a character.
//
// A slot is level `slot % levels` of group `slot / levels` of its code (see XTestEventPoster.h).
// A value; no X calls: the poster gives the server what a batch changed.
class XSpareSlots {
 public:
  static constexpr int kMaximumGroups = 4;
  static constexpr int kMaximumLevels = 8;
  static constexpr int kSlots = kMaximumGroups * kMaximumLevels;
  // Windows that take no part in the ping protocol can never prove they read a slot, so theirs
  // keep their characters for as long as the window exists. Together they may hold at most this
  // share of the slots: the rest stays for windows that prove, whatever the others have taken.
  static constexpr int kSilentShareNumerator = 3;
  static constexpr int kSilentShareDenominator = 4;

  // A client that took a key event on a slot: its window (0: unknown, whoever had the focus; any
  // client's proof counts for it), whether it answers pings, and the use count of that event.
  struct SlotReader {
    unsigned long window = 0;
    bool pings = false;
    std::uint64_t use = 0;
    bool silent() const { return !pings && window != 0; }
  };
  struct SpareKey {
    std::uint8_t keycode = 0;
    std::uint32_t levels[kSlots] = {};  // the keysym of each slot; 0 when it has none
    // The clients that took a key event on the slot with its present keysym and have not yet
    // been shown to have handled it: the keysym stays while any is left. Each client keeps its
    // own place: one client's proof says nothing of another's.
    std::vector<SlotReader> readers[kSlots];
    std::uint64_t lastUse[kSlots] = {};
    int groups = 0;  // the groups the server has for it (what its slots need, up to the last used)
    bool held = false;  // a key press went out on it and its release has not yet

    bool empty() const { return std::all_of(std::begin(levels), std::end(levels), [](auto l) { return l == 0; }); }
    bool unproven(int slot) const { return !readers[slot].empty(); }
    bool anyUnproven() const {
      return std::any_of(std::begin(readers), std::end(readers), [](const auto& r) { return !r.empty(); });
    }
    // Whether a window without the ping protocol took the slot (it keeps it while it exists).
    bool silentlyHeld(int slot) const {
      return std::any_of(readers[slot].begin(), readers[slot].end(), [](const SlotReader& r) { return r.silent(); });
    }
    std::uint64_t newestUse() const { return *std::max_element(std::begin(lastUse), std::end(lastUse)); }
    // `window` took a key event on `slot` as its `use`th.
    void read(int slot, unsigned long window, bool pings, std::uint64_t use);
  };
  // A slot of one of the codes.
  using Slot = std::pair<SpareKey*, int>;

  // What a batch gave: the slot each character it reaches is typed on (chosen for that character
  // when the batch was made, never looked up again by keysym: a keysym may stand on several
  // slots, and the batch may give one of them to another character), the codes whose levels it
  // changed (for the server), and the first character no slot was left for.
  struct Batch {
    std::size_t next = 0;
    std::size_t assigned = 0;
    std::vector<SpareKey*> changed;
    // From `next` to the last character given one: the slot of each; {nullptr, 0} for the layout's.
    std::vector<Slot> chosen;
    // The slot character `index` of the text is typed on: {nullptr, 0} for one the layout types
    // or one past `assigned`.
    Slot slotOf(std::size_t index) const {
      return index >= next && index - next < chosen.size() ? chosen[index - next] : Slot{nullptr, 0};
    }
  };

  std::vector<SpareKey> codes;
  // Levels per group of a code, and its groups.
  int levels = 2;
  int groups = 1;
  // The levels (bit per level) a key can give under the modifiers the server held at the last
  // run: a held Shift, say, rules some out.
  unsigned reachable = ~0u;

  int slotsPerCode() const { return groups * levels; }
  bool reachableSlot(int slot) const { return ((reachable >> (slot % levels)) & 1) != 0; }
  bool isCode(std::uint8_t keycode) const {
    return std::any_of(codes.begin(), codes.end(), [keycode](const SpareKey& s) { return s.keycode == keycode; });
  }

  // Gives slots to the characters of `keysyms` from `next` on that `inLayout` says the layout
  // cannot type, up to the first no slot is left for (see the .cpp). `levelOrder`: the reachable
  // levels, the one to fill first first. `silent`: the text's window takes no part in the ping
  // protocol (it keeps every slot it types on, within its share).
  Batch plan(const std::vector<std::uint32_t>& keysyms, std::size_t next,
             const std::function<bool(std::uint32_t)>& inLayout, const std::vector<int>& levelOrder, bool silent);
  // Whether the batch may give `slot` of `spare` to `keysym` (when it needs one): no key press
  // holds the code, no client has still to read the slot, a key reaches its level under what the
  // server holds, and the code carries `keysym` on none of its slots. The batch gives slots by
  // this alone (and the share of a window without the ping protocol), and the wait for a free
  // slot waits for it, so that a wait never ends for a slot the batch then passes over.
  bool givesTo(const SpareKey& spare, int slot, std::uint32_t keysym) const;
  // Whether the batch may give a slot to `keysym` now, for a window that takes part in the ping
  // protocol or not (`silent`: then within its share).
  bool freeFor(std::uint32_t keysym, bool silent) const;
  // Whether `spare` carries `keysym` on any of its slots.
  static bool carries(const SpareKey& spare, std::uint32_t keysym) {
    return std::find(std::begin(spare.levels), std::end(spare.levels), keysym) != std::end(spare.levels);
  }

  // Marks the slots `window` took before use `order` proven (and those of unknown readers).
  void prove(unsigned long window, std::uint64_t order);
  // `window` is gone: it reads none of the slots it took.
  void forget(unsigned long window);
  // Slots windows without the ping protocol hold, and how many they may hold.
  int silentlyHeldSlots() const;
  int silentSlotLimit() const;
};

}  // namespace vesk::platform::events
