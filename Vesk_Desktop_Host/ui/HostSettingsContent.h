#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host::ui {

// What the settings form reads, as plain values.
struct HostSettingsState {
  bool launchAtLoginEnabled = false;
  bool keepsMacAwake = false;
  bool isPaired = false;
  bool isUpdatingRegistration = false;
  std::optional<std::string> registrationError;
  // The system's major version, as the Spaces side decides fast switching with it.
  int osMajorVersion = 0;
  bool fastSpaceSwitch = true;
  // The update section.
  bool hasUpdater = false;
  // False when no check can ever work in this process (a build without the update key).
  bool checksCanWork = true;
  bool automaticallyChecks = true;
  bool automaticallyDownloads = false;
  std::optional<std::string> updateStatus;
  std::string version;

  static HostSettingsState from(const HostAppModel& model, const runtime::PreferencesStore& defaults,
                                int osMajorVersion);
};

// The settings form as plain values: the texts, which sections show and which buttons work.
// Sections shown in this order: updates, launch at login, keep awake (with the help button),
// unregister, fast Space switching, rebuild, the registration error, the input settings, help.
struct HostSettingsContent {
  static constexpr std::string_view kWindowTitle = "設定";
  static constexpr std::string_view kAccessibilityID = "vesk.host.settings";
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 650;
  static constexpr int kHelpSheetWidth = 560;
  static constexpr int kHelpSheetHeight = 600;

  static constexpr std::string_view kUpdateHeader = "アップデート";
  static constexpr std::string_view kVersionLabel = "バージョン";
  static constexpr std::string_view kAutomaticallyChecks = "アップデートを自動で確認";
  static constexpr std::string_view kAutomaticallyChecksID = "vesk.host.settings.automaticallyChecks";
  static constexpr std::string_view kAutomaticallyDownloads = "自動でダウンロードし、アプリ終了時に更新";
  static constexpr std::string_view kAutomaticallyDownloadsID = "vesk.host.settings.automaticallyDownloads";
  static constexpr std::string_view kCheckForUpdates = "アップデートを確認…";
  static constexpr std::string_view kLaunchAtLogin = "ログイン時にVesk Desktop Hostを起動";
  static constexpr std::string_view kLaunchAtLoginFooter = "このコンピュータがログイン済みで起動している間、iPadから接続を待ち受けます。";
  static constexpr std::string_view kKeepAwake = "外出先からの接続に備え、自動スリープを防ぐ";
  static constexpr std::string_view kRecoveryHelp = "接続・復旧・更新の手順";
  static constexpr std::string_view kKeepAwakeFooter =
      "登録済みでVesk Desktop Hostが起動中の間だけ有効です。バッテリー消費が増えます。手動スリープ、蓋を閉じた状態、電源オフ、再起動後のディスク暗号化の解除には対応できません。";
  static constexpr std::string_view kUnregister = "このコンピュータの登録を解除";
  static constexpr std::string_view kUnregisterFooter = "解除後は、iPadに表示された6桁の接続コードでこのコンピュータをもう一度追加できます。";
  static constexpr std::string_view kFastSpaceSwitch = "デスクトップを高速に切り替える";
  static constexpr std::string_view kFastSpaceSwitchID = "vesk.host.fast-space-switch";
  static constexpr std::string_view kFastSpaceSwitchFooter =
      "iPadのデスクトップ一覧から選んだときの待ち時間を短縮します。このコンピュータの画面が1台のときに利用できます。オフにすると従来の方式に戻ります。";
  static constexpr std::string_view kRebuild = "このコンピュータのローカル登録を作り直す";
  static constexpr std::string_view kRebuildFooter =
      "認証が失効した場合や別のアカウントへ切り替える場合に使います。以前のアカウントに残った登録は、そのiPadから解除してください。";
  static constexpr std::string_view kErrorAccessibilityPrefix = "エラー: ";
  static constexpr std::string_view kHelpHeader = "ヘルプ";
  static constexpr std::string_view kSupportLink = "サポートと既知の制約";
  static constexpr std::string_view kDownloadLink = "Vesk Desktop Hostをダウンロード";
  static constexpr std::string_view kPrivacyLink = "プライバシーポリシー";
  static constexpr std::string_view kLicensesLink = "オープンソースライセンス";
  static constexpr std::string_view kExportDiagnostics = "診断情報を書き出す";

  static constexpr std::string_view kUnregisterAlertTitle = "このコンピュータの登録を解除しますか？";
  static constexpr std::string_view kUnregisterAlertMessage = "iPadからこのコンピュータへ接続できなくなります。";
  static constexpr std::string_view kUnregisterAlertConfirm = "登録を解除";
  static constexpr std::string_view kRebuildAlertTitle = "このコンピュータの登録情報を作り直しますか？";
  static constexpr std::string_view kRebuildAlertMessage =
      "接続を終了し、このコンピュータに保存した認証情報を消去します。サーバー側に残った登録は、以前のアカウントのiPadから解除してください。";
  static constexpr std::string_view kRebuildAlertConfirm = "作り直す";
  static constexpr std::string_view kCancel = "キャンセル";

  // The version shown when the build carries none.
  static constexpr std::string_view kNoVersion = "\u2014";

  // https://<site>/support, /download, /privacy, /licenses.
  static std::string supportURL();
  static std::string downloadURL();
  static std::string privacyURL();
  static std::string licensesURL();

  bool launchAtLogin = false;
  bool keepsMacAwake = false;
  bool showsUnregister = false;
  bool showsFastSpaceSwitch = false;
  bool fastSpaceSwitch = true;
  bool showsRebuild = false;
  std::optional<std::string> registrationError;
  std::optional<std::string> registrationErrorAccessibilityLabel;
  // Both registration buttons, and with them both alerts.
  bool registrationButtonsEnabled = true;
  // The whole update section, its switches and its button included.
  bool updateSectionEnabled = false;
  // Both switches and the check button. A build that can never check shows them off and
  // disabled: nothing ticked or clickable that cannot work, and the status says why.
  bool updateControlsEnabled = false;
  bool automaticallyChecks = true;
  bool automaticallyDownloads = false;
  std::optional<std::string> updateStatus;
  std::string version;

  static HostSettingsContent make(const HostSettingsState& state);

  friend bool operator==(const HostSettingsContent&, const HostSettingsContent&) = default;
};

}  // namespace vesk::host::ui
