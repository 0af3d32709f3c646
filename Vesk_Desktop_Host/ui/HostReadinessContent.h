#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/ui/DoctorFindingContent.h"
#include "Vesk_Desktop_Host/ui/HostSetupStepHeader.h"
#include "core/session/readiness/DoctorFinding.h"

namespace vesk::host::ui {

// The product's web site: its pages, and the download page of the tablet app.
struct HostProductSite {
  static constexpr std::string_view kHost = "vesk.app";
  // The page at `path` (which starts with "/"), always over https: "https://vesk.app/support".
  static std::string url(std::string_view path) { return "https://" + std::string(kHost) + std::string(path); }
  // "https://vesk.app/download#ipad".
  static std::string iPadDownloadURL() { return url("/download#ipad"); }
  // The same page written without scheme, for copying: "vesk.app/download".
  static std::string iPadDownloadCaption() { return std::string(kHost) + "/download"; }
};

// The welcome card shown before the owner confirms that the tablet app is ready.
struct HostIPadPreparationContent {
  static constexpr std::string_view kAccessibilityID = "vesk.host.setup.ipadPreparation";
  static constexpr std::string_view kContinueID = "vesk.host.setup.ipadPrepared";
  static constexpr std::string_view kTitle = "ようこそ Vesk Desktopへ";
  static constexpr std::string_view kContinueTitle = "このコンピュータのセットアップに進む";
  static constexpr std::string_view kRequirement = "利用にはiPadアプリ「Vesk Desktop」が必要です。";
  static constexpr std::string_view kAvailability =
      "App Storeでの一般公開は準備中です。招待済みの方はTestFlightからインストールしてください。";
  static constexpr std::string_view kLinkTitle = "iPad版の配布状況を見る";
  static constexpr std::string_view kCaptionPrefix = "iPadで開く：";
};

// The card asking to choose this computer on the tablet (step 3).
struct ReadyCardContent {
  static constexpr std::string_view kFirstTime = "初回は、iPadで「Macの画面を確認する」を選んでください。";
  static constexpr std::string_view kKeepOpen = "このコンピュータはVesk Desktop Hostを開いたまま、スリープさせずにお待ちください。";
  static constexpr std::string_view kReenterTitle = "接続コードを入力し直す";
  static constexpr std::string_view kReenterHint = "iPadに表示された6桁の接続コードの入力欄を開きます";
  static constexpr std::string_view kReenterID = "vesk.host.ready.reenterCode";
  static constexpr std::string_view kAccessibilityID = "vesk.host.ready";
  static HostSetupStepHeader header() { return {3, "iPadでこのコンピュータを選ぶ"}; }
};

// Shown while the computer is registered but the service has switched sessions off.
struct PairedMaintenanceCardContent {
  static constexpr std::string_view kText = "このコンピュータは登録済みです";
  static constexpr std::string_view kSymbol = "checkmark.circle.fill";
  static constexpr std::string_view kAccessibilityID = "vesk.host.registered";
};

// The readiness section: a setup or status card, then the warnings.
struct HostReadinessSectionContent {
  enum class Card { pairingClaim, ready, registered };

  Card card = Card::pairingClaim;
  // Step 2 "iPadとこのコンピュータを接続" over the claim card; none for the other cards.
  std::optional<HostSetupStepHeader> header;
  // The claim card gets its completion and cancel actions only for a registered computer.
  bool claimHasCancel = false;
  // The findings whose status is warning, in order; no disclosure when empty.
  std::optional<DoctorDetailsDisclosureContent> warnings;

  static HostReadinessSectionContent make(bool isPaired, bool showsPairingClaim, bool sessionsEnabled,
                                          const std::vector<session::DoctorFinding>& findings,
                                          const OpenableSettings& openable);

  friend bool operator==(const HostReadinessSectionContent&, const HostReadinessSectionContent&) = default;
};

}  // namespace vesk::host::ui
