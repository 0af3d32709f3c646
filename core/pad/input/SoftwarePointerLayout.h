#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::input {

// How the on-screen trackpad, keyboard and scroll rail are arranged from the leading to the
// trailing edge. Raw values are the case names.
enum class SoftwarePointerLayout { split, reversed, left, right };

inline constexpr std::array<SoftwarePointerLayout, 4> kAllSoftwarePointerLayouts = {
    SoftwarePointerLayout::split, SoftwarePointerLayout::reversed, SoftwarePointerLayout::left,
    SoftwarePointerLayout::right};

enum class SoftwarePointerLayoutPart { trackpad, keyboard, scrollRail };

std::string_view rawValue(SoftwarePointerLayout layout);
// Exact match of a case name; none for any other text.
std::optional<SoftwarePointerLayout> softwarePointerLayoutFromRaw(std::string_view raw);
// The layout a stored setting names; `split` for anything that is not a case name.
SoftwarePointerLayout softwarePointerLayoutFromStored(std::string_view stored);

std::string_view title(SoftwarePointerLayout layout);
std::array<SoftwarePointerLayoutPart, 3> parts(SoftwarePointerLayout layout);
// The parts without the keyboard, in the same order.
std::array<SoftwarePointerLayoutPart, 2> pointerParts(SoftwarePointerLayout layout);
// Both pointer parts on one side: `left` and `right`.
bool isGrouped(SoftwarePointerLayout layout);

}  // namespace vesk::input
