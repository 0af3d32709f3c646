#pragma once

#include <cstdint>
#include <map>

struct _XDisplay;

namespace vesk::platform::events {

// The server's auto-repeat of the keys a poster holds down: off while a key is held, so that only
// the sender's own repeats type again, then the user's setting for the key once it is released.
//
// Holding a key asks the server for the keyboard's state and switches the key's repeat off
// without waiting: the server answers requests in order, so the answer shows the key as it was
// before the change, and it is collected when the key is released (by then it has long arrived
// unless the release follows the press at once). The user's setting is asked anew for every
// press: it can change at any time (`xset r`) and the server tells no client.
//
// Thread: the connection's owner serialises every call (the poster's lock). The display must
// outlive this object; nothing is sent from the destructor.
class XAutoRepeatHolds {
 public:
  explicit XAutoRepeatHolds(_XDisplay* display);

  bool holds(std::uint8_t keycode) const { return held_.contains(keycode); }
  // Switches the key's repeat off unless it is held already. No round trip.
  void hold(std::uint8_t keycode);
  // Gives a held key the user's setting back; when the server's answer has not arrived yet, sends
  // what is queued (the key's release) and waits for it.
  void release(std::uint8_t keycode);
  void releaseAll();

 private:
  _XDisplay* display_;
  // Held key codes, with the sequence number of the keyboard state asked before the change.
  std::map<std::uint8_t, unsigned int> held_;
};

}  // namespace vesk::platform::events
