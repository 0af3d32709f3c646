#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::host::ui {

// At most the first six characters (extended grapheme clusters) of `text` whose first code point
// has a Unicode numeric type (decimal, digit or numeric), in order; everything else is dropped.
// Nothing is converted: full-width digits stay full-width. Malformed UTF-8 is dropped.
std::string pairingCodeDigits(std::string_view text);

// What the claim card shows, from the model's payload, claim flag and error.
struct PairingClaimCardContent {
  static constexpr std::string_view kAccessibilityID = "vesk.host.pairing";
  static constexpr std::string_view kFieldID = "vesk.host.pairing.code";
  static constexpr std::string_view kClaimID = "vesk.host.pairing.claim";
  static constexpr std::string_view kPasteID = "vesk.host.pairing.paste";
  static constexpr std::string_view kCancelID = "vesk.host.pairing.cancel";
  static constexpr std::string_view kErrorID = "vesk.host.pairing.error";
  static constexpr std::string_view kInstallLine = "iPadにVesk Desktopをインストールしてください。";
  static constexpr std::string_view kHeadline = "iPadの接続コードを入力";
  static constexpr std::string_view kInstruction =
      "iPadのVesk Desktopで「接続」を選び、表示された6桁の接続コードを入力してください。";
  static constexpr std::string_view kPlaceholder = "6桁の接続コード";
  static constexpr std::string_view kPasteTitle = "ペースト";
  static constexpr std::string_view kPasteHint = "コピーした接続コードを入力欄に貼り付けます";
  static constexpr std::string_view kCancelTitle = "キャンセル";
  static constexpr std::string_view kNotInstalledTitle = "Vesk Desktopをまだインストールしていない場合";
  static constexpr std::string_view kNotInstalledText =
      "iPadにVesk Desktopをインストールし、ログインしてください。対応するiPadはダウンロードページで確認できます。";
  static constexpr std::string_view kDownloadLinkTitle = "iPad版の配布状況を見る";

  std::string payload;
  bool fieldEnabled = true;
  std::string claimTitle;
  // Only with exactly six characters and no claim running (Return claims regardless).
  bool claimEnabled = false;
  bool pasteEnabled = true;
  bool showsCancel = false;
  bool cancelEnabled = true;
  std::optional<std::string> error;

  static PairingClaimCardContent make(const std::string& payload, bool isClaimingPairing,
                                      const std::optional<std::string>& pairingError, bool hasCancel);

  friend bool operator==(const PairingClaimCardContent&, const PairingClaimCardContent&) = default;
};

}  // namespace vesk::host::ui
