/*
 * Describes the four arrangements of trackpad, keyboard and scroll rail: their stored names, their
 * Japanese titles and the order of their parts. The full order is defined once, and the
 * pointer-only order is derived from it, so the two cannot disagree. All functions depend on their
 * argument alone.
 */
#include "core/pad/input/SoftwarePointerLayout.h"

#include "core/pad/input/NamedEnum.h"

namespace vesk::input {
namespace {

constexpr NamedEnumTable<SoftwarePointerLayout, 4> kNames{{"split", "reversed", "left", "right"}};

using Part = SoftwarePointerLayoutPart;

}  // namespace

std::string_view rawValue(SoftwarePointerLayout layout) { return kNames.name(layout); }

std::optional<SoftwarePointerLayout> softwarePointerLayoutFromRaw(std::string_view raw) { return kNames.find(raw); }

SoftwarePointerLayout softwarePointerLayoutFromStored(std::string_view stored) {
  return kNames.find(stored).value_or(SoftwarePointerLayout::split);
}

std::string_view title(SoftwarePointerLayout layout) {
  switch (layout) {
    case SoftwarePointerLayout::reversed:
      return "左右を入れ替える";
    case SoftwarePointerLayout::left:
      return "左側にまとめる";
    case SoftwarePointerLayout::right:
      return "右側にまとめる";
    // `split` leaves the switch for the final return, which also gives a value outside the
    // enumerators a title.
    case SoftwarePointerLayout::split:
      break;
  }
  return "左右に分ける（標準）";
}

std::array<SoftwarePointerLayoutPart, 3> parts(SoftwarePointerLayout layout) {
  switch (layout) {
    case SoftwarePointerLayout::reversed:
      return {Part::scrollRail, Part::keyboard, Part::trackpad};
    case SoftwarePointerLayout::left:
      return {Part::trackpad, Part::scrollRail, Part::keyboard};
    case SoftwarePointerLayout::right:
      return {Part::keyboard, Part::scrollRail, Part::trackpad};
    case SoftwarePointerLayout::split:
      break;
  }
  return {Part::trackpad, Part::keyboard, Part::scrollRail};
}

// Filters parts(), so `reversed` gives scroll rail, then trackpad.
std::array<SoftwarePointerLayoutPart, 2> pointerParts(SoftwarePointerLayout layout) {
  std::array<Part, 2> result{};
  std::size_t next = 0;
  for (Part part : parts(layout)) {
    // The two slots suffice because each arrangement contains the keyboard exactly once. An
    // arrangement with a second non-keyboard part added would write past the end.
    if (part != Part::keyboard) result[next++] = part;
  }
  return result;
}

bool isGrouped(SoftwarePointerLayout layout) {
  return layout == SoftwarePointerLayout::left || layout == SoftwarePointerLayout::right;
}

}  // namespace vesk::input
