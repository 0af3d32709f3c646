// The spare codes as recorded on the X server: taken back from a poster that is gone, recorded
// for the one that comes after this one (XSpareKeycodeRecord.h says why).

#include <algorithm>

#include "platform/events/XTestEventPoster.h"

namespace vesk::platform::events {

void XTestEventPoster::takeBackLeftSpareCodes() {
  // A poster that ended without emptying its codes (killed mid-text) left them carrying its
  // characters, in up to four groups: taken for the layout's own keys they would type the wrong
  // character, and their groups would stay in the keyboard's layout switching.
  std::vector<SpareKey> left;
  for (const auto& [code, keysyms] : spareRecord_.claim(display_)) {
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

void XTestEventPoster::recordSpareCodes() {
  if (!spareRecord_.claimed()) return;
  XSpareKeycodeRecord::Codes codes;
  for (const SpareKey& spare : spares_) {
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
