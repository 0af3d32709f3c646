#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host::ui {

// The built-in help: short answers on preparing the computer before going out, reaching it when
// it is offline, fixing authentication, mismatched input, updates and support. Static texts and
// four fixed links; nothing is read from the model.
struct ConnectionHelpContent {
  struct Row {
    std::string text;
    std::optional<std::string> url;  // a link when present
    friend bool operator==(const Row&, const Row&) = default;
  };
  struct Section {
    std::string header;
    std::vector<Row> rows;
  };

  static constexpr std::string_view kNavigationTitle = "接続・復旧・更新";
  static constexpr std::string_view kDoneTitle = "完了";
  static constexpr std::string_view kAccessibilityID = "vesk.host.help";
  static constexpr std::string_view kSupportMailbox = "support@vesk.app";

  static const std::vector<Section>& sections();
};

}  // namespace vesk::host::ui
