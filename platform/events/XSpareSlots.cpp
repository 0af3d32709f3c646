#include "platform/events/XSpareSlots.h"

#include <optional>
#include <tuple>
#include <unordered_map>

namespace vesk::platform::events {

void XSpareSlots::SpareKey::read(int slot, unsigned long window, bool pings, std::uint64_t use) {
  auto& list = readers[slot];
  const auto known = std::find_if(list.begin(), list.end(), [&](const SlotReader& r) { return r.window == window; });
  if (known != list.end()) {
    known->use = use;
  } else {
    list.push_back(SlotReader{window, pings || window == 0, use});
  }
}

XSpareSlots::Batch XSpareSlots::plan(const std::vector<std::uint32_t>& keysyms, std::size_t next,
                                     const std::function<bool(std::uint32_t)>& inLayout,
                                     const std::vector<int>& levelOrder, bool silent) {
  Batch result;
  result.next = next;
  const int perCode = slotsPerCode();
  // Where each keysym stands now, within reach: a keysym may stand on several codes (its first
  // copy on a level a held modifier puts out of reach, the one it took on another code then).
  std::unordered_multimap<std::uint32_t, Slot> carried;
  for (SpareKey& spare : codes) {
    for (int slot = 0; slot < perCode; ++slot) {
      if (spare.levels[slot] != 0 && reachableSlot(slot)) carried.emplace(spare.levels[slot], Slot{&spare, slot});
    }
  }
  // The slot of character `index`.
  const auto give = [&](std::size_t index, Slot slot) {
    if (result.chosen.size() <= index - next) result.chosen.resize(index - next + 1);
    result.chosen[index - next] = slot;
  };
  // The batch gives a slot to every character of the rest of the text the layout lacks, up to the
  // first that no slot is left for, so that one mapping change serves as much of the text as it
  // can. A slot can take a new character when no key event of its present one is waiting to be
  // read and this batch types nothing on it: an empty one first, else the one whose character the
  // text needs again latest (or never; the one used longest ago among those), so that as few
  // slots as can be change again later. Among equals, the first group of every code before the
  // next (a later group raises the keyboard's group count), and lower levels first (`levelOrder`).
  // Where the rest of the text needs each keysym first. A slot that this batch does not type on
  // carries a character needed (if at all) only after every character the batch reaches, so its
  // rank stays what it is at the start.
  std::unordered_map<std::uint32_t, std::size_t> firstUse;
  for (std::size_t index = next; index < keysyms.size(); ++index) firstUse.emplace(keysyms[index], index);
  // The slots that can take a character, in the order ties are broken: empty ones apart (taken
  // first, in that order), the others ranked by when the text needs their character again.
  struct Candidate {
    std::size_t use;        // where the rest of the text needs its character first (never: the end)
    std::uint64_t lastUse;  // older first among equals
    std::size_t order;
    SpareKey* spare;
    int slot;
  };
  const auto worse = [](const Candidate& a, const Candidate& b) {
    return std::tuple{a.use, b.lastUse, b.order} < std::tuple{b.use, a.lastUse, a.order};
  };
  std::vector<Slot> empties;
  std::vector<Candidate> ranked;  // a heap: the best candidate first
  for (int group = 0; group < groups; ++group) {
    for (const int level : levelOrder) {
      for (SpareKey& spare : codes) {
        const int slot = group * levels + level;
        if (!reachableSlot(slot) || spare.held || spare.unproven(slot)) continue;
        const std::uint32_t present = spare.levels[slot];
        if (present == 0) {
          empties.emplace_back(&spare, slot);
          continue;
        }
        const auto use = firstUse.find(present);
        ranked.push_back(Candidate{use == firstUse.end() ? keysyms.size() : use->second, spare.lastUse[slot],
                                   ranked.size(), &spare, slot});
      }
    }
  }
  std::make_heap(ranked.begin(), ranked.end(), worse);
  const auto slotIndex = [&](const SpareKey* spare, int slot) {
    return static_cast<std::size_t>(spare - codes.data()) * kSlots + static_cast<std::size_t>(slot);
  };
  std::vector<bool> batch(codes.size() * kSlots);  // slots this batch types on
  // A window without the ping protocol keeps every slot it types on: it takes no more than its
  // share, counting the slots no such window holds yet that this batch would type on.
  int silentRoom = silent ? std::max(0, silentSlotLimit() - silentlyHeldSlots()) : 0;
  std::vector<bool> silentBatch(codes.size() * kSlots);
  const auto withinShare = [&](const SpareKey* spare, int slot) {
    if (!silent || spare->silentlyHeld(slot) || silentBatch[slotIndex(spare, slot)]) return true;
    if (silentRoom == 0) return false;
    --silentRoom;
    silentBatch[slotIndex(spare, slot)] = true;
    return true;
  };
  std::size_t nextEmpty = 0;  // the empties before it are taken
  std::vector<bool> emptyTaken(empties.size());
  auto& changed = result.changed;
  std::size_t assigned = keysyms.size();  // the first character no slot was left for
  // A new batch only when the text has reached a character no slot carries: slots proven while
  // the last batch is typed wait for the next one, so that the mapping changes once per batch,
  // not once per run.
  const bool newBatch = next < keysyms.size() && !inLayout(keysyms[next]) && !carried.contains(keysyms[next]);
  for (std::size_t index = next; index < keysyms.size(); ++index) {
    const std::uint32_t keysym = keysyms[index];
    if (inLayout(keysym)) continue;
    if (const auto [first, last] = carried.equal_range(keysym); first != last) {
      // One of its copies: one this batch types on already, else one the window keeps already
      // (no more of its share), else the first within its share.
      const auto inBatch = [&](const auto& copy) { return batch[slotIndex(copy.second.first, copy.second.second)]; };
      auto copy = std::find_if(first, last, inBatch);
      if (copy == last && silent) {
        copy = std::find_if(first, last, [&](const auto& c) {
          const auto [spare, slot] = c.second;
          return spare->silentlyHeld(slot) || silentBatch[slotIndex(spare, slot)];
        });
      }
      if (copy == last) {
        const auto share = [&](const auto& c) { return withinShare(c.second.first, c.second.second); };
        copy = std::find_if(first, last, share);
      }
      if (copy == last) {
        assigned = index;
        break;
      }
      batch[slotIndex(copy->second.first, copy->second.second)] = true;
      give(index, copy->second);
      continue;
    }
    if (!newBatch || (silent && silentRoom == 0)) {
      assigned = index;
      break;
    }
    // Never a second level of one code for a keysym: a code that carries it already (on a level
    // out of reach while a modifier is held) is passed over (`givesTo`). GTK 3 reads a key whose
    // level carries the same keysym as its first level as if the modifiers picked no level there,
    // and goes on to a later entry of the key type with the same real modifiers (one that names a
    // virtual modifier bound to nothing, which the server and Xlib never take): it reads another
    // level, and so nothing or another character.
    std::optional<Slot> best;
    for (std::size_t e = nextEmpty; !best && e < empties.size(); ++e) {
      if (emptyTaken[e] || !givesTo(*empties[e].first, empties[e].second, keysym)) continue;
      emptyTaken[e] = true;
      best = empties[e];
    }
    while (nextEmpty < empties.size() && emptyTaken[nextEmpty]) ++nextEmpty;
    std::vector<Candidate> passedOver;
    while (!best && !ranked.empty()) {
      std::pop_heap(ranked.begin(), ranked.end(), worse);
      const Candidate top = ranked.back();
      ranked.pop_back();
      if (batch[slotIndex(top.spare, top.slot)]) continue;
      if (!givesTo(*top.spare, top.slot, keysym)) {
        passedOver.push_back(top);  // still a candidate for the other characters
        continue;
      }
      best = Slot{top.spare, top.slot};
    }
    for (const Candidate& candidate : passedOver) {
      ranked.push_back(candidate);
      std::push_heap(ranked.begin(), ranked.end(), worse);
    }
    if (!best) {
      assigned = index;
      break;
    }
    const auto [spare, slot] = *best;
    withinShare(spare, slot);
    // Only this copy of the keysym it carried goes: its other copies stay where they are, and the
    // characters of this batch typed on them keep their slots.
    if (const std::uint32_t old = spare->levels[slot]; old != 0) {
      const auto [first, last] = carried.equal_range(old);
      const auto copy = std::find_if(first, last, [&](const auto& c) { return c.second == Slot{spare, slot}; });
      if (copy != last) carried.erase(copy);
    }
    spare->levels[slot] = keysym;
    carried.emplace(keysym, Slot{spare, slot});
    batch[slotIndex(spare, slot)] = true;
    give(index, Slot{spare, slot});
    if (std::find(changed.begin(), changed.end(), spare) == changed.end()) changed.push_back(spare);
  }
  result.assigned = assigned;
  return result;
}

void XSpareSlots::prove(unsigned long window, std::uint64_t order) {
  for (SpareKey& spare : codes) {
    for (auto& readers : spare.readers) {
      // A slot of unknown reader (a shortcut's key) counts as read by any client that answers.
      std::erase_if(readers, [&](const SlotReader& r) {
        return r.pings && (r.window == window || r.window == 0) && r.use <= order;
      });
    }
  }
}

void XSpareSlots::forget(unsigned long window) {
  for (SpareKey& spare : codes) {
    for (auto& readers : spare.readers) std::erase_if(readers, [&](const SlotReader& r) { return r.window == window; });
  }
}

int XSpareSlots::silentlyHeldSlots() const {
  int held = 0;
  for (const SpareKey& spare : codes) {
    for (int slot = 0; slot < kSlots; ++slot) held += spare.silentlyHeld(slot) ? 1 : 0;
  }
  return held;
}

int XSpareSlots::silentSlotLimit() const {
  const int total = static_cast<int>(codes.size()) * groups * levels;
  return total * kSilentShareNumerator / kSilentShareDenominator;
}

bool XSpareSlots::givesTo(const SpareKey& spare, int slot, std::uint32_t keysym) const {
  return !spare.held && !spare.unproven(slot) && reachableSlot(slot) && !carries(spare, keysym);
}

bool XSpareSlots::freeFor(std::uint32_t keysym, bool silent) const {
  if (silent && silentlyHeldSlots() >= silentSlotLimit()) return false;
  const int perCode = slotsPerCode();
  return std::any_of(codes.begin(), codes.end(), [&](const SpareKey& spare) {
    for (int slot = 0; slot < perCode; ++slot) {
      if (givesTo(spare, slot, keysym)) return true;
    }
    return false;
  });
}

}  // namespace vesk::platform::events
