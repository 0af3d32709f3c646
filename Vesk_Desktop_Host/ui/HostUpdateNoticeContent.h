#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/service/VeskUpdateAuthority.h"

namespace vesk::host::ui {

// What the update notice banner shows, as plain values. The date of a scheduled requirement is
// formatted by the caller's `formatDate` (the user's locale and time zone, short date and time).
// The download link is offered only for an https address: it is opened by the desktop's URL
// handler, and nothing else is trusted with an address from the service.
struct HostUpdateNoticeContent {
  static constexpr std::string_view kAccessibilityID = "vesk.host.update.notice";
  static constexpr std::string_view kCheckButtonID = "vesk.host.update.check";
  static constexpr std::string_view kCheckButtonText = "アップデートを確認";
  static constexpr std::string_view kDownloadLinkText = "ダウンロードページ";

  std::string title;
  std::optional<std::string> dateLine;
  std::optional<std::string> explanation;
  bool checkEnabled = false;
  std::optional<std::string> downloadURL;

  using DateFormatter = std::function<std::string(std::chrono::sys_seconds)>;
  static HostUpdateNoticeContent make(const session::VeskUpdateNotice& notice, bool canUpdate,
                                      const std::optional<std::string>& status, const DateFormatter& formatDate);

  friend bool operator==(const HostUpdateNoticeContent&, const HostUpdateNoticeContent&) = default;
};

}  // namespace vesk::host::ui
