/*
 * Reads the desktop's key bindings and converts them into a dictionary of symbolic hot key
 * entries. With executors given, a job on the reading executor fetches a table and posts it to the
 * main one, where it replaces the cached table; a query answers from the cache and asks for the
 * next reading. Without them there is no cache and each query reads in place. The cache is shared
 * with the jobs only weakly, so a result that arrives after this object is gone is dropped.
 */
#include "Vesk_Desktop_Host/control/DesktopSymbolicHotKeys.h"

#include "core/input/JISKeyboardMap.h"
#include "platform/events/MacVirtualKeyKeysyms.h"

namespace vesk::host {

using platform::keybindings::KeyBinding;
using runtime::PropertyValue;

// Searches the 128 virtual keys in rising order, so the lowest one wins if several give the same
// keysym. Modifier keys are passed over. For example, 'A' (65) is first turned into 'a' (97) and
// then looked up.
std::optional<std::uint16_t> DesktopSymbolicHotKeys::virtualKeyOf(platform::keybindings::Keysym keysym) {
  // Letters are bound by their lower-case keysym; an upper-case name means the same key.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (std::uint16_t key = 0; key < 128; ++key) {
    if (input::isModifierVirtualKey(key)) continue;
    if (platform::events::MacVirtualKeyKeysyms::keysym(key) == keysym) return key;
  }
  return std::nullopt;
}

// The last table read and whether a reading runs; touched on the main thread only.
struct DesktopSymbolicHotKeys::Cache {
  platform::keybindings::DesktopKeyBindingTable table;
  bool reading = false;
};

// A non-null cache_ is also what marks the background mode; the other constructor leaves it null.
DesktopSymbolicHotKeys::DesktopSymbolicHotKeys(std::unique_ptr<platform::keybindings::DesktopKeyBindings> bindings,
                                               runtime::Executor& main, runtime::Executor& reads)
    : bindings_(std::move(bindings)), main_(&main), reads_(&reads), cache_(std::make_shared<Cache>()) {
  startReading();
}

void DesktopSymbolicHotKeys::startReading() {
  if (cache_->reading) return;
  cache_->reading = true;
  std::weak_ptr<Cache> weak = cache_;
  runtime::Executor* main = main_;
  // The job shares ownership of the bindings and has its own copy of the executor pointer, so it
  // never touches this object, which may be gone by then.
  reads_->post([bindings = bindings_, weak, main] {
    platform::keybindings::DesktopKeyBindingTable table;
    try {
      table = bindings->read();
    } catch (...) {
      // A desktop whose bindings cannot be read has none this time; the next gesture reads again.
    }
    // Posted after a failed reading too, with an empty table: otherwise `reading` would stay true
    // and no further reading could start.
    main->post([weak, table] {
      if (auto cache = weak.lock()) {
        cache->table = table;
        cache->reading = false;
      }
    });
  });
}

std::optional<PropertyValue> DesktopSymbolicHotKeys::symbolicHotKeys() {
  if (cache_ == nullptr) return tableOf(bindings_->read());
  // Copied before the new reading starts, so the answer is the earlier table however soon that
  // reading ends.
  const platform::keybindings::DesktopKeyBindingTable table = cache_->table;
  startReading();
  return tableOf(table);
}

PropertyValue DesktopSymbolicHotKeys::tableOf(const platform::keybindings::DesktopKeyBindingTable& table) {
  PropertyValue::Dictionary entries;
  const auto add = [&entries](input::MacSystemGesture gesture, const std::optional<KeyBinding>& binding) {
    if (!binding) return;
    const std::optional<std::uint16_t> key = virtualKeyOf(binding->keysym);
    if (!key) return;
    // Modifiers are translated bit by bit, and bits other than these four are dropped: control
    // with alt becomes kControlFlag | kOptionFlag.
    std::uint32_t bits = 0;
    if (binding->modifiers & platform::keybindings::shiftModifier) bits |= input::kShiftFlag;
    if (binding->modifiers & platform::keybindings::controlModifier) bits |= input::kControlFlag;
    if (binding->modifiers & platform::keybindings::altModifier) bits |= input::kOptionFlag;
    if (binding->modifiers & platform::keybindings::superModifier) bits |= input::kCommandFlag;
    entries.emplace(SystemShortcutResolver::hotKeyIdentifier(gesture),
                    SystemShortcutResolver::symbolicHotKeyEntry(input::MacSystemShortcut{*key, bits}));
  };
  add(input::MacSystemGesture::previousDesktop, table.previousDesktop);
  add(input::MacSystemGesture::nextDesktop, table.nextDesktop);
  add(input::MacSystemGesture::missionControl, table.overview);
  add(input::MacSystemGesture::applicationWindows, table.applicationWindows);
  return PropertyValue(std::move(entries));
}

}  // namespace vesk::host
