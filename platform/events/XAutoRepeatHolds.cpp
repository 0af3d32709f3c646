#include "platform/events/XAutoRepeatHolds.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>

namespace vesk::platform::events {

XAutoRepeatHolds::XAutoRepeatHolds(_XDisplay* display, Record record) : display_(display), record_(std::move(record)) {
  XKeyboardState state{};
  XGetKeyboardControl(display_, &state);
  std::copy(std::begin(state.auto_repeats), std::end(state.auto_repeats), known_.begin());
}

XHeldKeyRecord::Keys XAutoRepeatHolds::held() const {
  XHeldKeyRecord::Keys keys;
  for (const auto& [code, hold] : held_) keys.push_back({code, hold.wasOn});
  return keys;
}

void XAutoRepeatHolds::tell() const {
  if (record_) record_(held());
}

void XAutoRepeatHolds::hold(std::uint8_t keycode) {
  if (held_.contains(keycode)) return;
  // Through the XCB side of the same connection: Xlib would wait for the reply here. Xlib's
  // queued requests go out first, so the order on the wire is the order of the calls.
  held_.emplace(keycode, Hold{0, knownOn(keycode)});
  tell();
  // The question goes out on its own (XCB writes what it has before Xlib takes the connection
  // back) and the change with Xlib's next flush: a change of the user's that the server carried
  // out between the two would be answered as the setting before the hold and then switched off,
  // and the release would give back the setting the user had left. The server is grabbed around
  // the two, and the grab goes up at once.
  XGrabServer(display_);
  const xcb_get_keyboard_control_cookie_t asked = xcb_get_keyboard_control(XGetXCBConnection(display_));
  held_[keycode].asked = asked.sequence;
  XKeyboardControl control{};
  control.key = keycode;
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
  XUngrabServer(display_);
  XFlush(display_);
}

void XAutoRepeatHolds::release(std::uint8_t keycode) {
  const auto found = held_.find(keycode);
  if (found == held_.end()) return;
  const xcb_get_keyboard_control_cookie_t asked{found->second.asked};
  held_.erase(found);
  xcb_connection_t* connection = XGetXCBConnection(display_);
  void* answer = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (xcb_poll_for_reply(connection, asked.sequence, &answer, &error) == 0) {
    // Not here yet: the key's release, still in Xlib's buffer, must not wait for it.
    XFlush(display_);
    answer = xcb_get_keyboard_control_reply(connection, asked, &error);
  }
  std::free(error);
  auto* state = static_cast<xcb_get_keyboard_control_reply_t*>(answer);
  // No answer: the server is gone, and with it the key's setting.
  if (state == nullptr) return;
  const bool wasOn = ((state->auto_repeats[keycode / 8] >> (keycode % 8)) & 1) != 0;
  std::free(state);
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (keycode % 8));
  known_[keycode / 8] = static_cast<std::uint8_t>(wasOn ? known_[keycode / 8] | bit : known_[keycode / 8] & ~bit);
  if (wasOn) {  // off before the hold, the hold left it off
    XKeyboardControl control{};
    control.key = keycode;
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
  }
  tell();
}

void XAutoRepeatHolds::releaseAll() {
  while (!held_.empty()) release(held_.begin()->first);
}

}  // namespace vesk::platform::events
