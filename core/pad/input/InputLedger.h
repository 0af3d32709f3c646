#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "core/input/KeyboardTransition.h"
#include "core/input/PointerButton.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::input {

// One release that `InputLedger::releaseAll` asks the sender to send: a key up or a button up.
struct InputRelease {
  enum class Kind : std::uint8_t { key, button };

  Kind kind = Kind::key;
  HIDUsage usage = 0;                              // meaningful for `key`
  PointerButton button = PointerButton::primary;  // meaningful for `button`

  static InputRelease key(HIDUsage usage) { return {Kind::key, usage, PointerButton::primary}; }
  static InputRelease pointerButton(PointerButton button) { return {Kind::button, 0, button}; }

  friend bool operator==(const InputRelease& a, const InputRelease& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::key ? a.usage == b.usage : a.button == b.button;
  }
};

// What the sending side has pressed and not yet released, so that a disconnect, a transport
// switch or an "all inputs up" can release everything at once. Every call is serialised by an
// internal lock, so the ledger may be shared by the threads of a sender.
class InputLedger {
 public:
  struct Snapshot {
    HIDUsageSet keys;
    std::set<PointerButton> buttons;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  InputLedger() = default;
  InputLedger(const InputLedger&) = delete;
  InputLedger& operator=(const InputLedger&) = delete;

  // Pressing what is held, or releasing what is not, changes nothing.
  void pressKey(HIDUsage usage);
  void releaseKey(HIDUsage usage);
  void pressButton(PointerButton button);
  void releaseButton(PointerButton button);

  // One key release per held usage in ascending order, then one button release per held button
  // in ascending raw-value order; the ledger is empty afterwards.
  std::vector<InputRelease> releaseAll();

  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  HIDUsageSet keys_ VESK_GUARDED_BY(mutex_);
  std::set<PointerButton> buttons_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::input
