#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostSetupStepHeader.h"
#include "core/session/readiness/DoctorFinding.h"

namespace vesk::host::ui {

// The settings links of findings that open something on this desktop. A settings action whose
// link is not among them would do nothing, so it gets no button; the finding's text says what to
// do instead.
struct OpenableSettings {
  std::vector<std::string> paths;

  bool contains(std::string_view path) const {
    for (const std::string& p : paths) {
      if (p == path) return true;
    }
    return false;
  }
  friend bool operator==(const OpenableSettings&, const OpenableSettings&) = default;
};

// The title of the button that runs a finding's action; none for `none` and for a settings link
// that opens nothing here. The help topic is compared exactly.
std::optional<std::string> doctorActionButtonTitle(const session::DoctorAction& action,
                                                   const OpenableSettings& openable);

// The prominent card of the finding that blocks the host. While the computer is being set up the
// two permission findings get setup wording.
struct PrimaryDoctorFindingContent {
  static constexpr std::string_view kSetupSymbol = "slider.horizontal.3";
  static constexpr std::string_view kProblemSymbol = "exclamationmark.circle.fill";
  static constexpr std::string_view kAccessibilityID = "vesk.host.finding.primary";

  std::string symbol;
  // The problem symbol is drawn orange, the setup symbol in the primary colour.
  bool symbolIsOrange = false;
  std::string title;
  std::string detail;
  std::optional<std::string> buttonTitle;
  session::DoctorAction action;

  static PrimaryDoctorFindingContent make(const session::DoctorFinding& finding, bool isInitialSetup,
                                          const OpenableSettings& openable);

  friend bool operator==(const PrimaryDoctorFindingContent&, const PrimaryDoctorFindingContent&) = default;
};

// One row of the findings list in the "診断の詳細" disclosure.
struct DoctorFindingRowContent {
  static constexpr std::string_view kWarningSymbol = "exclamationmark.triangle.fill";
  static constexpr std::string_view kOtherSymbol = "wrench.and.screwdriver.fill";

  session::DoctorCheck check = session::DoctorCheck::network;
  std::string symbol;
  // Orange for a warning, blue otherwise.
  bool symbolIsOrange = false;
  std::string title;
  std::string detail;
  std::optional<std::string> buttonTitle;
  session::DoctorAction action;
  // "vesk.host.finding." + the check's raw value.
  std::string accessibilityID;

  static DoctorFindingRowContent make(const session::DoctorFinding& finding, const OpenableSettings& openable);

  friend bool operator==(const DoctorFindingRowContent&, const DoctorFindingRowContent&) = default;
};

// The collapsed group listing every finding given, one row each, in their order.
struct DoctorDetailsDisclosureContent {
  static constexpr std::string_view kTitle = "診断の詳細";

  std::vector<DoctorFindingRowContent> rows;

  static DoctorDetailsDisclosureContent make(const std::vector<session::DoctorFinding>& findings,
                                             const OpenableSettings& openable);

  friend bool operator==(const DoctorDetailsDisclosureContent&, const DoctorDetailsDisclosureContent&) = default;
};

// The setup step that grants the screen-recording and input permissions.
struct HostPermissionSetupContent {
  static constexpr std::string_view kAccessibilityID = "vesk.host.permissions";
  static constexpr std::string_view kContinueID = "vesk.host.permissions.continue";
  static constexpr std::string_view kContinueTitle = "iPadとの接続に進む";
  static constexpr std::string_view kSettingsButtonTitle = "デスクトップの設定を開く";
  static constexpr std::string_view kNote =
      "デスクトップの設定を変えたら、この画面に戻ると確認し直します。うまくいかない場合は、Vesk Desktop Hostを開き直してください。";

  enum class Status { checking, granted, missing };

  struct Row {
    session::DoctorCheck check = session::DoctorCheck::screenCapture;
    std::string title;
    std::string description;
    std::string settingsPath;
    Status status = Status::checking;
    std::string statusText;
    std::string statusSymbol;
    // Green when granted, the secondary colour otherwise.
    bool statusIsGreen = false;
    // "vesk.host.permission.<check>.status".
    std::string statusID;
    bool showsSettingsButton = false;
    bool settingsButtonEnabled = false;
    // The row's title followed by "：デスクトップの設定を開く" (a full-width colon).
    std::string settingsAccessibleLabel;

    friend bool operator==(const Row&, const Row&) = default;
  };

  HostSetupStepHeader header{1, "このコンピュータの設定"};
  std::array<Row, 2> rows;
  bool continueEnabled = false;

  // A permission is missing while any finding names its check, whatever the finding's status.
  // A missing permission gets its settings button only where its settings open here.
  static HostPermissionSetupContent make(const std::vector<session::DoctorFinding>& findings, bool isChecking,
                                         bool canContinue, const OpenableSettings& openable);

  friend bool operator==(const HostPermissionSetupContent&, const HostPermissionSetupContent&) = default;
};

}  // namespace vesk::host::ui
