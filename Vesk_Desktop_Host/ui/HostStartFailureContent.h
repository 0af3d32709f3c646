#pragma once

#include <string>
#include <string_view>

namespace vesk::host::ui {

// What the desktop application shows when it cannot start because its settings file cannot be
// read (too large, a folder or a pipe in its place, no permission, not JSON): the reason goes to
// standard error too, but a start from the application menu or at login has no terminal, and the
// user would otherwise see nothing at all.
struct HostStartFailureContent {
  static constexpr std::string_view kWindowTitle = "Vesk Desktop Host";
  static constexpr std::string_view kTitle = "Vesk Desktop Hostを起動できません";
  static constexpr std::string_view kMessage =
      "設定ファイルを読み込めませんでした。下の内容を確認し、ファイルを直すか別の場所へ移してから、もう一度起動してください。";
  static constexpr std::string_view kCloseTitle = "閉じる";
  static constexpr std::string_view kAccessibilityID = "vesk.host.startFailure";

  std::string windowTitle;
  std::string title;
  std::string message;
  // The reason as standard error has it (which file and why), shown as plain text: control
  // characters and characters that reorder a line are escaped, and it is cut at
  // `kMaximumDetailBytes`.
  std::string detail;
  std::string closeTitle;

  static constexpr std::size_t kMaximumDetailBytes = 2048;
  static HostStartFailureContent make(std::string_view reason);
};

}  // namespace vesk::host::ui
