#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/input/KeyboardTransition.h"
#include "core/input/PointerButton.h"

namespace vesk::input {

// A set of pointer buttons, iterated ascending.
class PointerButtonSet {
 public:
  constexpr PointerButtonSet() = default;
  // The buttons whose bits (1, 2, 4) are set; other bits are ignored.
  static constexpr PointerButtonSet fromMask(std::uint32_t mask) { return PointerButtonSet(mask & 0x7u); }

  constexpr bool contains(PointerButton b) const { return (bits_ & maskBit(b)) != 0; }
  constexpr void insert(PointerButton b) { bits_ = static_cast<std::uint8_t>(bits_ | maskBit(b)); }
  constexpr void erase(PointerButton b) { bits_ = static_cast<std::uint8_t>(bits_ & ~maskBit(b)); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint32_t mask() const { return bits_; }

  friend constexpr bool operator==(PointerButtonSet, PointerButtonSet) = default;

 private:
  constexpr explicit PointerButtonSet(std::uint32_t bits) : bits_(static_cast<std::uint8_t>(bits)) {}
  std::uint8_t bits_ = 0;
};

// One planned mouse action: a press or release of a button with its click count (1...3), a
// motion while a button is held (`drag`), or a plain motion (`move`).
struct PointerInjectionAction {
  enum class Kind : std::uint8_t { button, drag, move };

  Kind kind = Kind::move;
  PointerButton button = PointerButton::primary;  // button and drag only
  bool isDown = false;                            // button only
  std::uint8_t clickCount = 0;                    // button only

  static PointerInjectionAction press(PointerButton b, bool isDown, std::uint8_t clickCount) {
    return {Kind::button, b, isDown, clickCount};
  }
  static PointerInjectionAction drag(PointerButton b) { return {Kind::drag, b, false, 0}; }
  static PointerInjectionAction move() { return {}; }

  friend bool operator==(const PointerInjectionAction&, const PointerInjectionAction&) = default;
};

using PointerInjectionActions = std::vector<PointerInjectionAction>;

// The buttons the Mac believes pressed and the newest pointer sequence accepted. Button messages
// of the reliable channel and pointer updates of the fast channel share the one `highestSequence`,
// so they are ordered against each other by their envelope sequence numbers and anything older
// than the newest accepted message is dropped. A plain value: the owner guards it.
struct PointerInjectionState {
  std::uint64_t highestSequence = 0;
  PointerButtonSet heldButtons;

  // An explicit press or release. `clickCount` is limited to 1...3.
  PointerInjectionActions planButton(std::uint64_t sequence, PointerButton button, bool isDown,
                                     std::uint32_t clickCount);
  // A pointer update. `buttonMask` none: the sender does not report buttons, the held set stays.
  // Otherwise buttons leaving the mask are released, then new ones pressed (each ascending,
  // click count 1). Every accepted update ends in exactly one `drag` (lowest held button) or `move`.
  PointerInjectionActions planUpdate(std::uint64_t sequence, std::optional<std::uint32_t> buttonMask);
  // Releases every held button (ascending, click count 1). `highestSequence` is kept, so late
  // messages stay refused until `reset`.
  PointerInjectionActions releaseAll();
  void reset();

  friend bool operator==(const PointerInjectionState&, const PointerInjectionState&) = default;
};

// Click counting of a click sequence: a press of the same button soon enough and near enough to
// the previous one counts up, to at most 3.
struct PointerClickSequence {
  std::optional<PointerButton> lastButton;
  std::uint64_t lastTimestampMicros = 0;
  double lastX = 0;
  double lastY = 0;
  std::uint8_t count = 0;

  // A timestamp earlier than the previous one counts as an infinitely long interval.
  std::uint8_t registerPress(PointerButton button, std::uint64_t timestampMicros, std::uint64_t maximumIntervalMicros,
                             double x, double y, double maximumDistance);

  friend bool operator==(const PointerClickSequence&, const PointerClickSequence&) = default;
};

namespace PointerModifierProjection {

// The OR of the modifier flags of every modifier usage held; other usages add nothing.
std::uint64_t eventFlags(const HIDUsageSet& heldKeyUsages);

}  // namespace PointerModifierProjection

}  // namespace vesk::input
