/*
 * Tracks held keys and buttons in two sets under one lock, so repeated presses collapse into one
 * entry and `releaseAll` can turn what is left into releases.
 */
#include "core/pad/input/InputLedger.h"

namespace vesk::input {

void InputLedger::pressKey(HIDUsage usage) {
  std::lock_guard lock(mutex_);
  keys_.insert(usage);
}

void InputLedger::releaseKey(HIDUsage usage) {
  std::lock_guard lock(mutex_);
  keys_.erase(usage);
}

void InputLedger::pressButton(PointerButton button) {
  std::lock_guard lock(mutex_);
  buttons_.insert(button);
}

void InputLedger::releaseButton(PointerButton button) {
  std::lock_guard lock(mutex_);
  buttons_.erase(button);
}

std::vector<InputRelease> InputLedger::releaseAll() {
  // The lock spans both the listing and the clearing; a press arriving in between would otherwise
  // be erased without a release.
  std::lock_guard lock(mutex_);
  std::vector<InputRelease> releases;
  releases.reserve(keys_.size() + buttons_.size());
  for (HIDUsage usage : keys_) releases.push_back(InputRelease::key(usage));
  // std::set orders the buttons by their underlying raw value.
  for (PointerButton button : buttons_) releases.push_back(InputRelease::pointerButton(button));
  keys_.clear();
  buttons_.clear();
  return releases;
}

InputLedger::Snapshot InputLedger::snapshot() const {
  std::lock_guard lock(mutex_);
  // Both sets are copied under one lock, so they show the same moment.
  return {keys_, buttons_};
}

}  // namespace vesk::input
