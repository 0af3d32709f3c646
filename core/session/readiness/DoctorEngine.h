#pragma once

#include "core/session/readiness/DoctorFinding.h"

#include <string_view>
#include <vector>

namespace vesk::session {

// Turns a readiness probe into the ordered findings the user sees. Findings come in a fixed
// order (screen capture, accessibility, display, Japanese input, power, connectivity, version);
// at most one connectivity finding is made; blocking findings and warnings never hide each
// other; and the all-clear finding is added only when the list would otherwise be empty. Never
// returns an empty list. Pure: the same probe gives the same list.
//
// Titles and details are fixed Japanese texts. Settings actions carry the deep links below,
// which the user interface maps to this system's own settings panes.
struct DoctorEngine {
  DoctorEngine() = delete;

  static constexpr std::string_view kScreenRecordingPane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  static constexpr std::string_view kAccessibilityPane =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr std::string_view kKeyboardSettings =
      "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";
  static constexpr std::string_view kActiveDisplayHelpTopic = "active-display";
  static constexpr std::string_view kUpdateHelpTopic = "update";

  static std::vector<DoctorFinding> evaluate(const DoctorProbeSnapshot& probe);
};

}  // namespace vesk::session
