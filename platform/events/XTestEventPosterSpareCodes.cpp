// The spare codes as recorded on the X server: taken back from a poster that is gone, recorded
// for the one that comes after this one (XSpareKeycodeRecord.h says why).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/events/XTestEventPoster.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::events {

void XTestEventPoster::takeBackLeftSpareCodes() {
  // A poster that ended without emptying its codes (killed mid-text) left them carrying its
  // characters, in up to four groups: taken for the layout's own keys they would type the wrong
  // character, and their groups would stay in the keyboard's layout switching.
  std::vector<SpareKey> left;
  const XSpareKeycodeRecord::Codes recorded = spareRecord_.claim(display_);
  giveBackLeftKeys();
  for (const auto& [code, keysyms] : recorded) {
    // Only a code that carries nothing but what was recorded for it: a layout loaded since may
    // have given it a key of its own.
    if (!keymap_.carriesAny(code) || !keymap_.carriesOnly(code, keysyms)) continue;
    SpareKey spare;
    spare.keycode = code;
    left.push_back(std::move(spare));
  }
  if (!spareRecord_.claimed() && !spareRecord_.othersCodes().empty()) {
    log_.info("spare_keycodes_of_live_poster codes=%{public}zu", spareRecord_.othersCodes().size());
  }
  if (left.empty()) return;
  std::vector<SpareKey*> emptied;
  for (SpareKey& spare : left) emptied.push_back(&spare);
  applySpareLevels(emptied);
  log_.info("spare_keycodes_taken_back codes=%{public}zu", left.size());
}

void XTestEventPoster::giveBackLeftKeys() {
  // A poster that ended without releasing its keys (killed while the tablet held Shift) left them
  // down for every client: the local user's typing would be shifted, and this poster's own keys
  // too. Only what it recorded as its own, and only what is still down: a key the local keyboard
  // holds is not this poster's to lift. Their auto-repeat, which it turned off, comes back where
  // the user had it on.
  const XHeldKeyRecord::Keys& left = spareRecord_.leftHeldKeys();
  if (left.empty()) return;
  x11::X11ErrorTrap trap(display_);
  char down[32] = {};
  XQueryKeymap(display_, down);
  XKeyboardState control{};
  XGetKeyboardControl(display_, &control);
  std::size_t released = 0;
  std::size_t givenBack = 0;
  for (const XHeldKeyRecord::Key& key : left) {
    const int code = key.keycode;
    if (((down[code / 8] >> (code % 8)) & 1) != 0) {
      XTestFakeKeyEvent(display_, key.keycode, False, CurrentTime);
      ++released;
    }
    if (key.autoRepeatWasOn && ((control.auto_repeats[code / 8] >> (code % 8)) & 1) == 0) {
      XKeyboardControl on{};
      on.key = code;
      on.auto_repeat_mode = AutoRepeatModeOn;
      XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &on);
      ++givenBack;
    }
  }
  spareRecord_.writeHeldKeys(display_, {});
  XFlush(display_);
  if (released > 0) log_.info("keys_left_down_released count=%{public}zu", released);
  if (givenBack > 0) log_.info("auto_repeat_given_back count=%{public}zu", givenBack);
}

void XTestEventPoster::recordSpareCodes() {
  if (!spareRecord_.claimed()) return;
  XSpareKeycodeRecord::Codes codes;
  for (const SpareKey& spare : slots_.codes) {
    auto& keysyms = codes[spare.keycode];
    for (const std::uint32_t keysym : spare.levels) {
      if (keysym != 0) keysyms.push_back(keysym);
    }
  }
  // The record goes out before the change it records: until the change is made the codes still
  // carry what the last record named, so both are named.
  XSpareKeycodeRecord::Codes written = codes;
  for (auto& [code, keysyms] : written) {
    const auto before = lastRecorded_.find(code);
    if (before == lastRecorded_.end()) continue;
    for (const std::uint32_t keysym : before->second) {
      if (std::find(keysyms.begin(), keysyms.end(), keysym) == keysyms.end()) keysyms.push_back(keysym);
    }
  }
  spareRecord_.write(display_, written);
  lastRecorded_ = std::move(codes);
}

}  // namespace vesk::platform::events
