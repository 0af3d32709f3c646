#pragma once

#include <optional>
#include <vector>

namespace vesk::platform::events {

// The key type the spare key codes take, as clients read it: which real modifiers pick which
// level (the first active entry whose modifiers match; none picks the first level), and which
// levels keep a modifier for the client to read.
//
// A key's level is picked from every modifier the server holds: the base ones (keys held down,
// by any client or the local keyboard, which only their own releases lift), the latched and the
// locked ones. The poster can latch modifiers for one key and lift a lock around it, but can do
// nothing about a base modifier; `reach` says how a level is reached under what the server
// holds, or that it cannot be.
//
// A value; no X calls.
class XSpareKeyType {
 public:
  struct Entry {
    unsigned mods = 0;  // the real modifiers the entry matches
    int level = 0;
    bool keeps = false;  // it leaves a modifier for the client to read
  };
  XSpareKeyType() = default;
  // `entries`: the type's active entries, in order, as the server reads them (and Xlib and GTK
  // with it). `libraryEntries`: as clients built on xkbcommon (Qt) read them, which take an entry
  // that names a virtual modifier bound to nothing as active when it names a real one too (the
  // server takes it as inactive); the same when empty.
  XSpareKeyType(unsigned mask, int levels, std::vector<Entry> entries, std::vector<Entry> libraryEntries = {})
      : mask_(mask), levels_(levels), entries_(std::move(entries)), libraryEntries_(std::move(libraryEntries)) {
    if (libraryEntries_.empty()) libraryEntries_ = entries_;
  }

  unsigned mask() const { return mask_; }
  // The level `mods` picks (modifiers outside the mask change nothing), as the server reads the
  // type; none when its entry keeps a modifier for the client.
  std::optional<int> levelOf(unsigned mods) const { return levelIn(entries_, mods); }
  // The same as clients built on xkbcommon read it.
  std::optional<int> libraryLevelOf(unsigned mods) const { return levelIn(libraryEntries_, mods); }

  // How a key of this type gives `level` for one key press: the modifiers to latch and the locks
  // to lift around it, when the server holds `held` (base modifiers: kept whatever the poster
  // does) and `locked`, and only `latchable` may be latched. `usual` (the modifiers that pick the
  // level by themselves) is taken when it works, so that nothing changes while nothing is held.
  // Caps Lock stays in effect only where it picks the level: elsewhere clients would read it as
  // "capitalise". Only a choice every client reads as the level counts. None when no choice gives
  // the level.
  struct Reach {
    unsigned latch = 0;
    unsigned lift = 0;
  };
  std::optional<Reach> reach(int level, unsigned usual, unsigned held, unsigned locked, unsigned latchable) const;

 private:
  // Whether the key gives `level` with `mods` in effect, Caps Lock in effect only where it picks.
  bool gives(int level, unsigned mods) const;
  std::optional<int> levelIn(const std::vector<Entry>& entries, unsigned mods) const;

  unsigned mask_ = 0;
  int levels_ = 1;
  std::vector<Entry> entries_;
  std::vector<Entry> libraryEntries_;
};

}  // namespace vesk::platform::events
