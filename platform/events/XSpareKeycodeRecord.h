#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/events/XHeldKeyRecord.h"

struct _XDisplay;

namespace vesk::platform::events {

// What the poster has put on the spare key codes, kept on the X server (a property of the root
// window), so that a poster that starts after one that ended without emptying them (killed, or
// crashed) takes them back; a restarted server forgets it with everything else. A selection that
// the live poster owns tells a poster that is gone (the server drops the ownership with the
// connection) from one that still types: only the codes of one that is gone are taken back.
//
// Thread: the connection's owner serialises every call (the poster's lock).
class XSpareKeycodeRecord {
 public:
  // Key code -> the keysyms recorded for it.
  using Codes = std::map<std::uint8_t, std::vector<std::uint32_t>>;

  // Takes the claim for this connection under a grab of the server, so that two posters that
  // start together do not both take it. Returns what an earlier poster that is gone recorded, or,
  // when another one is alive, nothing: its codes are then in `othersCodes()`. Round trips.
  Codes claim(_XDisplay* display);
  // Whether this connection holds the claim (and so writes the record).
  bool claimed() const { return claimed_; }
  // The codes a live poster of another connection records as its own: not ours to take.
  const Codes& othersCodes() const { return othersCodes_; }
  // The keys an earlier poster that is gone recorded as held down (see XHeldKeyRecord.h), as read
  // by the claim; empty when another poster is alive.
  const XHeldKeyRecord::Keys& leftHeldKeys() const { return leftHeldKeys_; }
  // Records the keys this poster holds down (none: the record goes). No round trip: the caller
  // sends it before a press and after a release.
  void writeHeldKeys(_XDisplay* display, const XHeldKeyRecord::Keys& keys) const;
  // Records `codes` (every spare code this poster uses and what it carries). No round trip: the
  // caller sends it before the change it records, in the same stream.
  void write(_XDisplay* display, const Codes& codes) const;
  // Removes the record, held keys included: the poster emptied its codes, released its keys and
  // goes.
  void remove(_XDisplay* display) const;

  // Bounds of a record read from the server (any client can write it).
  static constexpr std::size_t kMaximumCodes = 64;
  // A code's 32 slots, with what they carried before the change being recorded.
  static constexpr std::size_t kMaximumKeysymsPerCode = 64;

 private:
  static Codes parse(const std::vector<std::uint32_t>& items);

  bool claimed_ = false;
  unsigned long property_ = 0;
  unsigned long heldProperty_ = 0;
  unsigned long selection_ = 0;
  unsigned long window_ = 0;
  Codes othersCodes_;
  XHeldKeyRecord::Keys leftHeldKeys_;
};

}  // namespace vesk::platform::events
