#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/events/XHeldKeyRecord.h"

struct _XDisplay;

namespace vesk::platform::events {

// The server's auto-repeat of the keys a poster holds down: off while a key is held, so that only
// the sender's own repeats type again, then the user's setting for the key once it is released.
//
// Holding a key asks the server for the keyboard's state and switches the key's repeat off
// without waiting, under a grab of the server (no other client's change comes between the two):
// the server answers requests in order, so the answer shows the key as it was just before the
// change, and it is collected when the key is released (by then it has long arrived
// unless the release follows the press at once). The user's setting is asked anew for every
// press: it can change at any time (`xset r`) and the server tells no client.
//
// What is held is told to `record` (see XHeldKeyRecord.h) before a key's repeat goes off (the
// caller presses the key after `hold`) and after it comes back (the caller has released the key),
// so that a poster that dies with keys down leaves them named for the next one. Whether the
// user's repeat was on is, for the record, the last setting learned of the key (at the start, or
// from a press's answer): the answer to this press comes only later.
//
// Thread: the connection's owner serialises every call (the poster's lock). The display must
// outlive this object; nothing is sent from the destructor.
class XAutoRepeatHolds {
 public:
  using Record = std::function<void(const XHeldKeyRecord::Keys&)>;
  // Reads the user's settings: one round trip.
  XAutoRepeatHolds(_XDisplay* display, Record record = {});

  bool holds(std::uint8_t keycode) const { return held_.contains(keycode); }
  // The keys held, from the lowest code.
  XHeldKeyRecord::Keys held() const;
  // Switches the key's repeat off unless it is held already. No round trip (a flush).
  void hold(std::uint8_t keycode);
  // Gives a held key the user's setting back; when the server's answer has not arrived yet, sends
  // what is queued (the key's release) and waits for it.
  void release(std::uint8_t keycode);
  void releaseAll();

 private:
  struct Hold {
    unsigned int asked = 0;  // the sequence number of the keyboard state asked before the change
    bool wasOn = false;      // the user's setting as last learned
  };
  bool knownOn(std::uint8_t keycode) const { return ((known_[keycode / 8] >> (keycode % 8)) & 1) != 0; }
  void tell() const;

  _XDisplay* display_;
  Record record_;
  std::map<std::uint8_t, Hold> held_;
  std::array<std::uint8_t, 32> known_{};  // the user's settings as last learned, a bit per code
};

}  // namespace vesk::platform::events
