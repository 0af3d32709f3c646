#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/update/AppUpdater.h"

namespace vesk::host::ui {

// This program's version as the update window names it.
struct HostVersionLabel {
  std::string shortVersion;  // may be empty
  std::int64_t build = 0;

  // A version longer than this is cut there and ends in "…": the window has room for a version,
  // not for whatever a feed might put in its place.
  static constexpr std::size_t kMaxShownVersionBytes = 64;

  // "1.5.0（build 43）", or "build 43" without a short version.
  std::string text() const;
};

// The software-update window as plain values: one small window that follows a check the owner
// watches (checking, up to date, a build found with "インストール" / "あとで", downloading,
// handed over for installation, or failed with what the owner can do about it).
struct HostUpdateWindowContent {
  enum class Stage { checking, upToDate, found, downloading, readyToInstall, failed };

  static constexpr std::string_view kWindowTitle = "ソフトウェアアップデート";
  static constexpr std::string_view kAccessibilityID = "vesk.host.update.window";
  static constexpr std::string_view kInstallID = "vesk.host.update.install";
  static constexpr std::string_view kLaterID = "vesk.host.update.later";
  static constexpr std::string_view kCloseID = "vesk.host.update.close";
  static constexpr std::string_view kCancelID = "vesk.host.update.cancel";
  static constexpr std::string_view kHeadlineID = "vesk.host.update.headline";
  static constexpr std::string_view kMessageID = "vesk.host.update.message";

  static constexpr std::string_view kCheckingHeadline = "アップデートを確認しています…";
  static constexpr std::string_view kUpToDateHeadline = "Vesk Desktop Hostは最新です";
  static constexpr std::string_view kFoundHeadline = "新しいVesk Desktop Hostがあります";
  static constexpr std::string_view kDownloadingHeadline = "アップデートをダウンロードしています…";
  static constexpr std::string_view kReadyHeadline = "アップデートの準備ができました";
  static constexpr std::string_view kReadyMessage =
      "Vesk Desktop Hostが再起動して更新を完了します。iPadとの接続や登録の処理中は、終わってから再起動します。";
  static constexpr std::string_view kCheckFailedHeadline = "アップデートを確認できませんでした";
  static constexpr std::string_view kInstallFailedHeadline = "アップデートをインストールできませんでした";
  static constexpr std::string_view kUnreachableMessage =
      "アップデートの配信元に接続できませんでした。インターネット接続を確認して、時間をおいてお試しください。";
  static constexpr std::string_view kUntrustedMessage =
      "配信されたアップデートを正しいものと確認できなかったため、インストールしませんでした。時間をおいてお試しください。";
  static constexpr std::string_view kUnwritableMessage =
      "アップデートを保存できませんでした。Vesk Desktop Hostのあるフォルダーに書き込めるか確認してください。";
  static constexpr std::string_view kUnavailableMessage = "更新を確認できません。時間をおいてお試しください。";
  static constexpr std::string_view kRelaunchRefusedMessage =
      "Vesk Desktop Hostを再起動できなかったため、アップデートを中止しました。このバージョンのまま使えます。接続や登録の処理が終わってから、もう一度確認してください。";
  static constexpr std::string_view kInstallButton = "インストール";
  static constexpr std::string_view kLaterButton = "あとで";
  static constexpr std::string_view kCloseButton = "OK";
  static constexpr std::string_view kCancelButton = "キャンセル";

  Stage stage = Stage::checking;
  std::string headline;
  std::string message;
  bool showsProgress = false;
  // "インストール" and "あとで" while a found build waits for the owner; otherwise one "OK"
  // that closes the window, except while the updater works (checking, downloading).
  bool showsChoice = false;
  bool showsClose = false;
  // "キャンセル" while the build downloads: the owner may stop it.
  bool showsCancel = false;

  static HostUpdateWindowContent checking();
  static HostUpdateWindowContent upToDate(const HostVersionLabel& current);
  static HostUpdateWindowContent found(const update::AppcastItem& item, const HostVersionLabel& current);
  static HostUpdateWindowContent downloading(const update::AppcastItem& item);
  static HostUpdateWindowContent readyToInstall(const update::AppcastItem& item);
  static HostUpdateWindowContent failed(const update::AppUpdateError& error);

  friend bool operator==(const HostUpdateWindowContent&, const HostUpdateWindowContent&) = default;
};

}  // namespace vesk::host::ui
