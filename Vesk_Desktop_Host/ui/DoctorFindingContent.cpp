/*
 * Turns doctor findings into the text, symbols and button titles that the dashboard cards draw,
 * with no widgets involved. The `make` functions copy what they need out of the findings into
 * plain comparable values, so the results stay valid after the findings are gone. All action
 * buttons on findings get their title from one function, which leaves it empty when the action has
 * nothing to run. The permission step is different: it starts from a fixed table of two checks and
 * looks each one up in the findings.
 */
#include "Vesk_Desktop_Host/ui/DoctorFindingContent.h"

#include <algorithm>

namespace vesk::host::ui {
namespace {

using session::DoctorAction;
using session::DoctorCheck;
using session::DoctorFinding;

// Both titles serve the primary card during setup and the rows of the permission step, so the two
// places name a permission alike.
constexpr std::string_view kScreenCaptureTitle = "画面の共有を許可";
constexpr std::string_view kAccessibilityTitle = "iPadからの操作を許可";

}  // namespace

// Only a settings action is looked up in `openable`; help and retry get a title whatever it holds.
// For help, the argument "update" selects the update page's title, and any other topic, an empty
// one included, gets the general title.
std::optional<std::string> doctorActionButtonTitle(const DoctorAction& action, const OpenableSettings& openable) {
  switch (action.kind) {
    case DoctorAction::Kind::openSystemSettings:
      if (!openable.contains(action.argument)) return std::nullopt;
      return "デスクトップの設定を開く";
    case DoctorAction::Kind::openHelp:
      return action.argument == "update" ? "更新ページを開く" : "確認方法を見る";
    case DoctorAction::Kind::retry:
      return "もう一度確認する";
    case DoctorAction::Kind::none:
      return std::nullopt;
  }
  // Reached only for a kind outside the listed enumerators. With no `default` in the switch, a
  // compiler can warn when a new kind is left out.
  return std::nullopt;
}

// The finding's own texts are copied first and setup wording then replaces title and detail for
// two checks. Action and button title are never replaced, so the button still runs what the
// finding asked for.
PrimaryDoctorFindingContent PrimaryDoctorFindingContent::make(const DoctorFinding& finding, bool isInitialSetup,
                                                              const OpenableSettings& openable) {
  PrimaryDoctorFindingContent content;
  content.action = finding.action;
  content.buttonTitle = doctorActionButtonTitle(finding.action, openable);
  content.title = finding.title;
  content.detail = finding.detail;
  // Leaving here keeps the finding's own wording for a computer that is already set up, even for
  // the two permission checks.
  if (!isInitialSetup) {
    content.symbol = kProblemSymbol;
    content.symbolIsOrange = true;
    return content;
  }
  content.symbol = kSetupSymbol;
  if (finding.check == DoctorCheck::screenCapture) {
    content.title = kScreenCaptureTitle;
    content.detail =
        "iPadにこのコンピュータの画面を映すために、X11のデスクトップにログインした状態でVesk Desktop Hostを起動し、画面のロックを解除します。この画面に戻ると、もう一度確認します。";
  } else if (finding.check == DoctorCheck::accessibility) {
    content.title = kAccessibilityTitle;
    content.detail =
        "iPadからこのコンピュータを操作するために、XサーバーがXTEST拡張でテスト入力を受け付けることを確認します。Waylandのセッションでは操作できません。";
  }
  return content;
}

DoctorFindingRowContent DoctorFindingRowContent::make(const DoctorFinding& finding, const OpenableSettings& openable) {
  DoctorFindingRowContent row;
  row.check = finding.check;
  const bool warning = finding.status == session::DoctorStatus::warning;
  row.symbol = warning ? kWarningSymbol : kOtherSymbol;
  row.symbolIsOrange = warning;
  row.title = finding.title;
  row.detail = finding.detail;
  row.buttonTitle = doctorActionButtonTitle(finding.action, openable);
  row.action = finding.action;
  row.accessibilityID = "vesk.host.finding." + std::string(session::rawValue(finding.check));
  return row;
}

DoctorDetailsDisclosureContent DoctorDetailsDisclosureContent::make(const std::vector<DoctorFinding>& findings,
                                                                    const OpenableSettings& openable) {
  DoctorDetailsDisclosureContent content;
  content.rows.reserve(findings.size());
  // The button title is worked out per finding, so one row may have a button while its neighbour
  // has none.
  for (const DoctorFinding& finding : findings) content.rows.push_back(DoctorFindingRowContent::make(finding, openable));
  return content;
}

HostPermissionSetupContent HostPermissionSetupContent::make(const std::vector<DoctorFinding>& findings,
                                                            bool isChecking, bool canContinue,
                                                            const OpenableSettings& openable) {
  struct Permission {
    DoctorCheck check;
    std::string_view title;
    std::string_view description;
    std::string_view path;
  };
  // The table's order is the order of the rows on the card. Its size has to match `content.rows`,
  // which the loop indexes with the same `i`.
  static constexpr std::array<Permission, 2> kPermissions = {{
      {DoctorCheck::screenCapture, kScreenCaptureTitle,
       "iPadにこのコンピュータの画面を映すために、画面を取り込めるか確認します。X11のデスクトップにログインした状態でVesk Desktop Hostを起動し、画面のロックを解除してください。",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
      {DoctorCheck::accessibility, kAccessibilityTitle,
       "iPadからクリックやスクロールをするために、デスクトップにテスト入力を送れるか確認します。XサーバーのXTEST拡張が必要です（Waylandのセッションでは操作できません）。",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
  }};
  HostPermissionSetupContent content;
  for (std::size_t i = 0; i < kPermissions.size(); ++i) {
    const Permission& permission = kPermissions[i];
    Row& row = content.rows[i];
    row.check = permission.check;
    row.title = permission.title;
    row.description = permission.description;
    row.settingsPath = permission.path;
    // A warning of the check leaves the row granted: test input works, only the accessibility bus
    // (what lies under the pointer) is missing, and that warning is shown among the findings.
    const bool missing = std::any_of(findings.begin(), findings.end(), [&](const DoctorFinding& f) {
      return f.check == permission.check && f.status != session::DoctorStatus::warning;
    });
    // A running check wins over the findings, which may be left from an earlier run. Once it is
    // over, a row without a matching finding counts as granted, so an empty list grants both.
    row.status = isChecking ? Status::checking : (missing ? Status::missing : Status::granted);
    switch (row.status) {
      case Status::checking:
        row.statusText = "確認中";
        row.statusSymbol = "circle";
        break;
      case Status::granted:
        row.statusText = "確認済み";
        row.statusSymbol = "checkmark.circle.fill";
        row.statusIsGreen = true;
        break;
      case Status::missing:
        row.statusText = "利用できません";
        row.statusSymbol = "circle";
        break;
    }
    row.statusID = "vesk.host.permission." + std::string(session::rawValue(permission.check)) + ".status";
    // While checking, the button is shown if its settings open here, but the next line keeps it
    // disabled. It disappears once the permission is granted.
    row.showsSettingsButton = row.status != Status::granted && openable.contains(row.settingsPath);
    row.settingsButtonEnabled = !isChecking;
    row.settingsAccessibleLabel = row.title + "：デスクトップの設定を開く";
  }
  // The rows' statuses are not consulted: whether a missing permission blocks the step is the
  // caller's decision, through `canContinue`.
  content.continueEnabled = canContinue && !isChecking;
  return content;
}

}  // namespace vesk::host::ui
