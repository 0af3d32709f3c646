/*
 * Answers which shortcut the desktop itself uses for a gesture, from a table of its key bindings.
 * In background mode the table comes from a cache that is filled by jobs: one executor reads, the
 * main one stores, and each question starts the reading that serves later questions. Without a
 * cache the table is read on the spot. A gesture is matched to its binding, the binding's keysym
 * to a virtual key, and a miss at either step gives no shortcut.
 */
#include "Vesk_Desktop_Host/control/DesktopSystemShortcuts.h"

#include "core/input/JISKeyboardMap.h"
#include "platform/events/MacVirtualKeyKeysyms.h"

namespace vesk::host {

using platform::keybindings::KeyBinding;

// Tries the virtual keys from 0 to 127 and returns the first match, leaving out modifier keys,
// which cannot be the main key of a shortcut. The case shift adds 32, so 'Z' (90) is looked up as
// 'z' (122).
std::optional<std::uint16_t> DesktopSystemShortcuts::virtualKeyOf(platform::keybindings::Keysym keysym) {
  // Letters are bound by their lower-case keysym; an upper-case name means the same key.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (std::uint16_t key = 0; key < 128; ++key) {
    if (input::isModifierVirtualKey(key)) continue;
    if (platform::events::MacVirtualKeyKeysyms::keysym(key) == keysym) return key;
  }
  return std::nullopt;
}

// The last table read and whether a reading runs; touched on the main thread only.
struct DesktopSystemShortcuts::Cache {
  platform::keybindings::DesktopKeyBindingTable table;
  bool reading = false;
};

// Creating the cache here is what selects the background mode in gestureShortcut.
DesktopSystemShortcuts::DesktopSystemShortcuts(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings,
                                               runtime::Executor& main, runtime::Executor& reads)
    : bindings_(std::move(bindings)), main_(&main), reads_(&reads), cache_(std::make_shared<Cache>()) {
  startReading();
}

void DesktopSystemShortcuts::startReading() {
  // `reading` is set on the main thread before the job is posted and cleared there when the table
  // arrives, so at most one job is under way.
  if (cache_->reading) return;
  cache_->reading = true;
  std::weak_ptr<Cache> weak = cache_;
  runtime::Executor* main = main_;
  // Nothing here captures `this`: the bindings are shared, the cache is weak and the executor
  // pointer is copied, so the job can outlast the object.
  reads_->post([bindings = bindings_, weak, main] {
    platform::keybindings::DesktopKeyBindingTable table;
    try {
      table = bindings->read();
    } catch (...) {
      // A desktop whose bindings cannot be read has none this time; the next gesture reads again.
    }
    // An empty table from a failed reading is stored as well, replacing the earlier one; the flag
    // must be cleared in that case too, or reading would stop for good.
    main->post([weak, table] {
      if (auto cache = weak.lock()) {
        cache->table = table;
        cache->reading = false;
      }
    });
  });
}

// The fallback parameter is left unnamed and unused: a gesture without a binding yields nullopt
// rather than the caller's default.
std::optional<input::MacSystemShortcutSetting> DesktopSystemShortcuts::gestureShortcut(input::MacSystemGesture gesture,
                                                                                        input::MacSystemShortcut) {
  std::optional<input::MacSystemShortcut> shortcut;
  if (cache_ == nullptr) {
    shortcut = shortcutOf(bindings_->read(), gesture);
  } else {
    // Looked up before startReading, so the answer comes from the table already at hand.
    shortcut = shortcutOf(cache_->table, gesture);
    startReading();
  }
  if (!shortcut) return std::nullopt;
  return input::MacSystemShortcutSetting::enabled(*shortcut);
}

std::optional<input::MacSystemShortcut> DesktopSystemShortcuts::shortcutOf(
    const platform::keybindings::DesktopKeyBindingTable& table, input::MacSystemGesture gesture) {
  // Stays null for a gesture value outside the four cases, which then counts as having no binding.
  const std::optional<KeyBinding>* binding = nullptr;
  switch (gesture) {
    case input::MacSystemGesture::previousDesktop:
      binding = &table.previousDesktop;
      break;
    case input::MacSystemGesture::nextDesktop:
      binding = &table.nextDesktop;
      break;
    case input::MacSystemGesture::missionControl:
      binding = &table.overview;
      break;
    case input::MacSystemGesture::applicationWindows:
      binding = &table.applicationWindows;
      break;
  }
  if (binding == nullptr || !binding->has_value()) return std::nullopt;
  const std::optional<std::uint16_t> key = virtualKeyOf((*binding)->keysym);
  if (!key) return std::nullopt;
  // A binding holds the shortcut's own modifier flags; only the four modifier keys count.
  constexpr std::uint32_t kModifierKeys =
      input::kShiftFlag | input::kControlFlag | input::kOptionFlag | input::kCommandFlag;
  // The modifiers are masked rather than translated, as they already use the input flags.
  return input::MacSystemShortcut{*key, (*binding)->modifiers & kModifierKeys};
}

}  // namespace vesk::host
