/*
 * Turns on-screen taps, text, button changes and clicks into ordered input events while tracking
 * which modifiers are down on the receiving side. Three sets of modifiers are kept apart: the
 * latches the user chose, the ones tied to held pointer buttons, and the ones already sent as
 * pressed. Inputs that need modifiers held combine the first two into a target, and synchronize
 * emits just the key changes that bring the third to it. Afterwards one-shot latches are cleared
 * and modifiers no longer needed are released.
 */
#include "core/pad/input/SoftwareControlState.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include "core/input/JISKeyboardMap.h"
#include "core/input/RemoteKeyboardLayout.h"

namespace vesk::input {
namespace {

// The exact reverse of kPressOrder, so modifiers pressed together come up last-pressed first.
constexpr std::array<SoftwareModifier, 4> kReleaseOrder = {SoftwareModifier::command, SoftwareModifier::option,
                                                           SoftwareModifier::shift, SoftwareModifier::control};
constexpr std::array<SoftwareModifier, 4> kPressOrder = {SoftwareModifier::control, SoftwareModifier::shift,
                                                         SoftwareModifier::option, SoftwareModifier::command};

// Shift is left out because typeText can apply it to text by upper-casing, without a key tap.
constexpr std::uint32_t kShortcutFlags = kCommandFlag | kOptionFlag | kControlFlag;

// The single Unicode scalar of `text`, or none for text of any other length or bad UTF-8.
std::optional<UChar32> singleScalar(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  UChar32 scalar = 0;
  // U8_NEXT moves offset past one scalar and yields a negative value for bad UTF-8; bytes left
  // over mean more than one scalar. The text must not be empty, which typeText rules out first.
  U8_NEXT(bytes, offset, length, scalar);
  if (scalar < 0 || offset != length) return std::nullopt;
  return scalar;
}

// The key of a letter, digit or space typed with a shortcut modifier held.
std::optional<HIDUsage> shortcutUsage(UChar32 scalar) {
  // Usages run in alphabetical order from 4, so 'c' gives 4 + 2 = 6. 'C' gives the same key, and
  // no Shift is added for it.
  if (scalar >= 'a' && scalar <= 'z') return static_cast<HIDUsage>(4 + (scalar - 'a'));
  if (scalar >= 'A' && scalar <= 'Z') return static_cast<HIDUsage>(4 + (scalar - 'A'));
  if (scalar >= '1' && scalar <= '9') return static_cast<HIDUsage>(30 + (scalar - '1'));
  if (scalar == '0') return 39;
  if (scalar == ' ') return 44;
  return std::nullopt;
}

std::string upperCased(const std::string& text) {
  std::string result;
  // The root locale keeps the result independent of the device language. The text may grow: "ß"
  // becomes "SS".
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(result);
  return result;
}

}  // namespace

SoftwareModifierState SoftwareControlState::state(SoftwareModifier modifier) const {
  const auto found = modifiers_.find(modifier);
  return found == modifiers_.end() ? SoftwareModifierState::off : found->second;
}

std::uint32_t SoftwareControlState::latchedModifierBits() const {
  std::uint32_t bits = 0;
  for (const auto& [modifier, latch] : modifiers_) {
    if (latch != SoftwareModifierState::off) bits |= flag(modifier);
  }
  return bits;
}

void SoftwareControlState::tapModifier(SoftwareModifier modifier) {
  modifiers_[modifier] =
      state(modifier) == SoftwareModifierState::off ? SoftwareModifierState::once : SoftwareModifierState::off;
}

void SoftwareControlState::lockModifier(SoftwareModifier modifier) {
  modifiers_[modifier] =
      state(modifier) == SoftwareModifierState::locked ? SoftwareModifierState::off : SoftwareModifierState::locked;
}

void SoftwareControlState::synchronize(std::uint32_t target, SoftwareControlEvents& events) {
  for (SoftwareModifier modifier : kReleaseOrder) {
    const std::uint32_t bit = flag(modifier);
    // The mask is updated before each event is built, so the event carries the state after the
    // change. Going from Control+Shift to Shift+Command releases Control with mask Shift, then
    // presses Command with mask Shift+Command.
    if ((remoteModifierBits_ & bit) && !(target & bit)) {
      remoteModifierBits_ &= ~bit;
      events.push_back(SoftwareControlEvent::key(hidUsage(modifier), false, remoteModifierBits_));
    }
  }
  for (SoftwareModifier modifier : kPressOrder) {
    const std::uint32_t bit = flag(modifier);
    if ((target & bit) && !(remoteModifierBits_ & bit)) {
      remoteModifierBits_ |= bit;
      events.push_back(SoftwareControlEvent::key(hidUsage(modifier), true, remoteModifierBits_));
    }
  }
}

void SoftwareControlState::clearOneShotLatches() {
  for (auto& [modifier, latch] : modifiers_) {
    if (latch == SoftwareModifierState::once) latch = SoftwareModifierState::off;
  }
}

SoftwareControlEvents SoftwareControlState::keyTap(HIDUsage usage, std::uint32_t extraModifierBits) {
  // Returning before any state changes keeps one-shot latches for the next usable key.
  if (!RemoteKeyboardInputPolicy::shouldInjectNonModifier(usage)) return {};
  const std::uint32_t target = extraModifierBits | pointerModifierBits_ | latchedModifierBits();
  SoftwareControlEvents events;
  synchronize(target, events);
  events.push_back(SoftwareControlEvent::key(usage, true, target));
  events.push_back(SoftwareControlEvent::key(usage, false, target));
  // The target was computed earlier, so clearing latches does not affect the tap just queued.
  // Modifiers tied to a held pointer button stay down until that button is released.
  clearOneShotLatches();
  // Locked modifiers are released too; the next input presses them again.
  synchronize(pointerModifierBits_, events);
  return events;
}

std::optional<SoftwareControlEvents> SoftwareControlState::typeText(const std::string& text) {
  if (text.empty()) return SoftwareControlEvents{};
  const std::uint32_t active = pointerModifierBits_ | latchedModifierBits();
  if (active & kShortcutFlags) {
    const auto scalar = singleScalar(text);
    // Text that cannot become a key tap is refused with the latches untouched, so a one-shot
    // modifier is still waiting.
    if (!scalar) return std::nullopt;
    const auto usage = shortcutUsage(*scalar);
    if (!usage) return std::nullopt;
    return keyTap(*usage, 0);
  }
  clearOneShotLatches();
  return SoftwareControlEvents{SoftwareControlEvent::committedText((active & kShiftFlag) ? upperCased(text) : text)};
}

SoftwareControlEvents SoftwareControlState::pointerButton(std::uint32_t button, bool isDown, std::uint32_t clickCount) {
  if (button > kLargestButton) return {};
  const std::uint32_t count = clickCount < 2 ? 1 : (clickCount > 3 ? 3 : clickCount);
  SoftwareControlEvents events;
  if (isDown) {
    if (!heldButtons_.insert(button).second) return {};
    // Added to, not replaced: a second button pressed during a drag can bring in more modifiers
    // but drops none.
    pointerModifierBits_ |= latchedModifierBits();
    synchronize(pointerModifierBits_, events);
    events.push_back(SoftwareControlEvent::pointerButton(button, true, count));
    return events;
  }
  if (heldButtons_.erase(button) == 0) return {};
  events.push_back(SoftwareControlEvent::pointerButton(button, false, count));
  // Modifiers stay down until the last held button is up, and one-shot latches not used by a key
  // or text meanwhile last as long.
  if (!heldButtons_.empty()) return events;
  pointerModifierBits_ = 0;
  clearOneShotLatches();
  synchronize(0, events);
  return events;
}

SoftwareControlEvents SoftwareControlState::click(std::uint32_t button, std::uint32_t count) {
  // With no button held there are no pointer modifiers, so the latches alone are the target below
  // and releasing down to 0 is correct.
  if (button > kLargestButton || !heldButtons_.empty()) return {};
  SoftwareControlEvents events;
  synchronize(latchedModifierBits(), events);
  const std::uint32_t pairs = count < 2 ? 1 : (count > 3 ? 3 : count);
  for (std::uint32_t clickCount = 1; clickCount <= pairs; ++clickCount) {
    events.push_back(SoftwareControlEvent::pointerButton(button, true, clickCount));
    events.push_back(SoftwareControlEvent::pointerButton(button, false, clickCount));
  }
  clearOneShotLatches();
  synchronize(0, events);
  return events;
}

SoftwareControlEvents SoftwareControlState::releaseAll() {
  SoftwareControlEvents events;
  for (std::uint32_t button : heldButtons_) events.push_back(SoftwareControlEvent::pointerButton(button, false, 1));
  heldButtons_.clear();
  pointerModifierBits_ = 0;
  // Comes after the button releases, so those still happen with their modifiers held.
  synchronize(0, events);
  return events;
}

SoftwareControlEvents SoftwareControlState::reset() {
  SoftwareControlEvents events = releaseAll();
  modifiers_.clear();
  return events;
}

}  // namespace vesk::input
