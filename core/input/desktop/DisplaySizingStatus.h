#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vesk::input {

// What the tablet is told about the fit of the Mac's display. Raw values equal the case names
// and travel in the applied-video-profile reply.
enum class DisplaySizingStatus { off, matched, nearest, unavailable, failed, externallyChanged, restoreFailed };

inline constexpr std::array<DisplaySizingStatus, 7> kAllDisplaySizingStatuses = {
    DisplaySizingStatus::off,         DisplaySizingStatus::matched, DisplaySizingStatus::nearest,
    DisplaySizingStatus::unavailable, DisplaySizingStatus::failed,  DisplaySizingStatus::externallyChanged,
    DisplaySizingStatus::restoreFailed};

std::string_view rawValue(DisplaySizingStatus status);
std::optional<DisplaySizingStatus> displaySizingStatusFromRaw(std::string_view raw);
// The user-facing text of the status.
std::string_view displayText(DisplaySizingStatus status);

}  // namespace vesk::input
