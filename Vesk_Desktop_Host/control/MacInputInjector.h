#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/input/KeyboardTransition.h"
#include "core/input/desktop/MacSystemGesture.h"
#include "core/input/desktop/MacSystemShortcut.h"
#include "core/input/PointerInjectionState.h"
#include "core/input/RemoteKeyHoldLease.h"
#include "core/input/RemoteKeyboardLayout.h"
#include "core/input/RemoteScrollSample.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/events/EventPoster.h"

namespace vesk::host {

// The one object that posts the tablet's input into the window system: keys, committed text,
// shortcuts, pointer buttons and motion, scroll and Space swipes. It tracks which keys and
// buttons the host holds down so that everything can be released at once, and releases keys
// held natively when their lease runs out.
//
// Thread-safe. The keyboard lock guards the held keys and is held while any keyboard event is
// made and posted, so key events of one message never interleave with another's; the pointer
// lock guards the pointer state. The two are never held together. Scroll touches no state.
// Made with `create` (shared by the receiver and its realtime path); its hold timer holds it
// weakly and is cancelled when it goes.
class MacInputInjector : public std::enable_shared_from_this<MacInputInjector> {
 public:
  struct Options {
    // Major version of the window server's gesture format: 26 takes the two-event swipe, 27 the
    // data-patched one; anything else has no swipe.
    int gestureFormatVersion = 0;
  };

  static constexpr std::size_t kMaximumNativeHolds = 32;
  static constexpr std::chrono::milliseconds kHoldExpiryInterval{200};

  // `poster`, `uptime` and `holdExpiryQueue` are borrowed and outlive the injector. The hold
  // timer runs every 200 ms on `holdExpiryQueue`, first 200 ms from now.
  static std::shared_ptr<MacInputInjector> create(platform::events::EventPoster& poster, const runtime::Clock& uptime,
                                                  runtime::SerialQueue& holdExpiryQueue, Options options);
  static std::shared_ptr<MacInputInjector> create(platform::events::EventPoster& poster, const runtime::Clock& uptime,
                                                  runtime::SerialQueue& holdExpiryQueue) {
    return create(poster, uptime, holdExpiryQueue, Options{});
  }
  ~MacInputInjector();
  MacInputInjector(const MacInputInjector&) = delete;
  MacInputInjector& operator=(const MacInputInjector&) = delete;

  // One key message. `holdState`: 0 normal, 1 native hold, 2 lease renewal.
  void injectKey(std::uint32_t hidUsage, bool isDown, bool isRepeat, std::uint32_t modifierBits,
                 input::RemoteKeyboardLayout layout, std::uint32_t holdState);
  // Committed text of 1 to 256 UTF-16 units, typed as one key-down and one key-up carrying it.
  void injectText(const std::u16string& text);
  void injectPointerButton(std::uint64_t sequence, input::PointerButton button, bool isDown, std::uint32_t clickCount,
                           double x, double y);
  void injectPointerMotion(std::uint64_t sequence, std::optional<std::uint32_t> buttonMask, double x, double y);
  void injectPointer(const input::PointerInjectionActions& actions, double x, double y);
  void injectScroll(input::RemoteScrollPhase phase, bool isContinuous, double deltaX, double deltaY);
  void postSystemGesture(input::MacSystemGesture gesture, std::optional<input::MacSystemShortcut> shortcut);
  // False when a key is held or the shortcut's events cannot be made.
  bool postDesktopShortcut(std::uint16_t virtualKey, std::uint64_t modifierBits);
  // False when a key is held, `steps` is 0 or beyond ±16, the point is not finite, or the
  // window server has no swipe format.
  bool postFastSwipe(int steps, double x, double y);
  // Command plus `hidUsage` (6 copy, 25 paste), pressing command only when no command key is held.
  // After `useControlForClipboardShortcuts` the chord is made with control instead.
  void postCommandShortcut(input::HIDUsage hidUsage);
  // Desktops whose copy and paste keys are Control+C and Control+V (X11 applications) take the
  // clipboard shortcuts with control rather than command.
  void useControlForClipboardShortcuts();
  // Drops the committed text still queued in the poster, then releases every held button (at
  // the pointer's current location), then every held key ascending. A key whose release cannot be
  // posted stays held, so a later release finds it.
  void releaseAllInputs();
  void resetPointerState();

  // Releases the native holds whose lease has run out; what the hold timer calls.
  void expireHolds();

  // Observers for tests and diagnostics.
  input::HIDUsageSet heldKeyboardUsages() const;
  input::HIDUsageSet nativeHoldUsages() const;
  input::PointerInjectionState pointerState() const;

 private:
  MacInputInjector(platform::events::EventPoster& poster, const runtime::Clock& uptime,
                   runtime::SerialQueue& holdExpiryQueue, Options options);
  void startHoldTimer();

  // Posts one key event; false when the key has no virtual key on `layout` or could not be posted.
  bool postKey(input::HIDUsage usage, bool isDown, std::uint32_t baseFlags, input::RemoteKeyboardLayout layout,
               bool autorepeat, const input::HIDUsageSet& held) VESK_REQUIRES(keyboardMutex_);
  void postCommandShortcutLocked(input::HIDUsage hidUsage) VESK_REQUIRES(keyboardMutex_);
  input::RemoteKeyboardLayout layoutOf(input::HIDUsage usage) const VESK_REQUIRES(keyboardMutex_);
  void forgetHeldKey(input::HIDUsage usage) VESK_REQUIRES(keyboardMutex_);

  platform::events::EventPoster& poster_;
  const runtime::Clock& uptime_;
  runtime::SerialQueue& holdExpiryQueue_;
  const Options options_;
  runtime::TimerId holdTimer_ = 0;
  runtime::Logger log_{"Input"};

  mutable std::mutex keyboardMutex_;
  input::HIDUsageSet heldKeyboardUsages_ VESK_GUARDED_BY(keyboardMutex_);
  bool clipboardShortcutsUseControl_ VESK_GUARDED_BY(keyboardMutex_) = false;
  std::map<input::HIDUsage, input::RemoteKeyboardLayout> heldLayouts_ VESK_GUARDED_BY(keyboardMutex_);
  input::HIDUsageSet nativeHoldUsages_ VESK_GUARDED_BY(keyboardMutex_);
  input::RemoteKeyHoldLease holdLease_ VESK_GUARDED_BY(keyboardMutex_);

  mutable std::mutex pointerMutex_;
  input::PointerInjectionState pointerState_ VESK_GUARDED_BY(pointerMutex_);
};

}  // namespace vesk::host
