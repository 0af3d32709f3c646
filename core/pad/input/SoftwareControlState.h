#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/pad/input/SoftwareControlEvent.h"
#include "core/pad/input/SoftwareModifier.h"

namespace vesk::input {

// The reducer behind the tablet's on-screen controls: it keeps the latch state of the four
// on-screen modifiers, the pointer buttons held on screen and the modifier keys it has pressed
// on the Mac, and turns each tap, text entry, button press or click into the events to send, in
// order (modifier presses, the input itself, modifier releases). A modifier latched `once`
// applies to the next input only; `locked` stays until tapped again.
//
// A plain value owned by one caller; it sends nothing itself.
class SoftwareControlState {
 public:
  static constexpr std::uint32_t kLargestButton = 2;

  SoftwareControlState() = default;

  SoftwareModifierState state(SoftwareModifier modifier) const;
  // The flags of the modifiers latched `once` or `locked`.
  std::uint32_t latchedModifierBits() const;

  // off → once; once or locked → off.
  void tapModifier(SoftwareModifier modifier);
  // locked → off; anything else → locked.
  void lockModifier(SoftwareModifier modifier);

  // Presses and releases `usage` with the latched, pointer and `extraModifierBits` modifiers held.
  // Nothing happens for keys the Mac key map does not know, modifiers and input-mode keys.
  SoftwareControlEvents keyTap(HIDUsage usage, std::uint32_t extraModifierBits);
  // Text goes out as text (upper-cased with Shift latched); with Command, Option or Control in
  // force it must be a single letter, digit or space and becomes a key tap, otherwise none.
  std::optional<SoftwareControlEvents> typeText(const std::string& text);
  // A press or release of an on-screen pointer button; repeated presses and releases of what is
  // not held send nothing.
  SoftwareControlEvents pointerButton(std::uint32_t button, bool isDown, std::uint32_t clickCount);
  // `count` (at most 3) press-release pairs with rising click counts; nothing while a button is held.
  SoftwareControlEvents click(std::uint32_t button, std::uint32_t count);
  // Releases every held button and every modifier it pressed on the Mac; latches stay.
  SoftwareControlEvents releaseAll();
  // `releaseAll`, then every latch off.
  SoftwareControlEvents reset();

  const std::map<SoftwareModifier, SoftwareModifierState>& modifiers() const { return modifiers_; }
  const std::set<std::uint32_t>& heldButtons() const { return heldButtons_; }
  std::uint32_t remoteModifierBits() const { return remoteModifierBits_; }
  std::uint32_t pointerModifierBits() const { return pointerModifierBits_; }

  friend bool operator==(const SoftwareControlState&, const SoftwareControlState&) = default;

 private:
  void synchronize(std::uint32_t target, SoftwareControlEvents& events);
  void clearOneShotLatches();

  std::map<SoftwareModifier, SoftwareModifierState> modifiers_;
  std::set<std::uint32_t> heldButtons_;
  std::uint32_t remoteModifierBits_ = 0;
  std::uint32_t pointerModifierBits_ = 0;
};

}  // namespace vesk::input
