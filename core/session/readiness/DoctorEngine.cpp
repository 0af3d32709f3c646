/*
 * Turns a probe snapshot into findings by testing its flags from top to bottom and appending to
 * one list. The desktop checks are independent of each other, so several can be reported together.
 * Connectivity is instead a single chain of branches that stops at the first cause. The version
 * test comes last because its other branch reads the finished list to decide whether all is well.
 */
#include "core/session/readiness/DoctorEngine.h"

#include <string>

namespace vesk::session {
namespace {

// Copies the literal texts into the finding's own strings. The one finding whose detail may be
// built at run time, for an unreachable service, is constructed directly instead.
DoctorFinding finding(DoctorCheck check, DoctorStatus status, const char* title, const char* detail,
                      DoctorAction action) {
  return DoctorFinding{check, status, title, detail, std::move(action)};
}

// The pane constants are views, so the text is copied into the action, which owns its argument.
DoctorAction settings(std::string_view pane) { return DoctorAction::openSystemSettings(std::string(pane)); }
DoctorAction help(std::string_view topic) { return DoctorAction::openHelp(std::string(topic)); }

// The capture and input texts come in pairs, and displayUnreachable alone picks between them. This
// one tells the user how to give the host a display; its partner assumes a display answered and
// lists other causes.
constexpr const char* kNoDisplayCaptureDetail =
    "Xのディスプレイに接続できませんでした。X11のデスクトップにログインした状態でVesk Desktop Hostを起動するか、環境変数DISPLAYにそのディスプレイ（例: :0）を設定してから起動し直してください。";
constexpr const char* kBlankCaptureDetail =
    "画面を取り込みましたが、映像が空でした。画面がロックされていないか、スクリーンセーバーや省電力で画面が消えていないか確認してください。Waylandのセッションでは取り込めないため、X11のセッションで起動してください。この画面に戻ると、もう一度確認します。";
constexpr const char* kNoDisplayInputDetail =
    "Xのディスプレイに接続できないため、テスト入力を送れませんでした。X11のデスクトップにログインした状態でVesk Desktop Hostを起動するか、環境変数DISPLAYを設定してから起動し直してください。";
constexpr const char* kRefusedInputDetail =
    "デスクトップにテスト入力を送れませんでした。X11のセッションで、XサーバーのXTEST拡張が使えることを確認してください。実際にテスト入力を送って確認しています。";
constexpr const char* kNoAccessibilityBusDetail =
    "支援技術のバス（AT-SPI）が見つからないため、iPadでポインターの下の入力欄を判別できません。操作はそのまま続けられます。デスクトップの設定で支援技術を有効にし（at-spi2-coreが必要です）、ログインし直してください。";

}  // namespace

std::vector<DoctorFinding> DoctorEngine::evaluate(const DoctorProbeSnapshot& probe) {
  std::vector<DoctorFinding> findings;

  // Without a display server both the capture and the test event fail for the same reason, and
  // both findings say how to give the host a display.
  if (!(probe.screenCapturePreflight && probe.captureProducedNonBlankFrame)) {
    // Permission and a non-blank test frame are both required, so a granted permission with a
    // blank frame still blocks.
    findings.push_back(finding(DoctorCheck::screenCapture, DoctorStatus::actionRequired, "画面を共有できません",
                               probe.displayUnreachable ? kNoDisplayCaptureDetail : kBlankCaptureDetail,
                               settings(kScreenRecordingPane)));
  }
  // The missing bus is looked at only when input works. That keeps the accessibility check to one
  // finding, and a blocking one takes precedence over the warning.
  if (!(probe.accessibilityPreflight && probe.inputInjectionVerified)) {
    findings.push_back(finding(DoctorCheck::accessibility, DoctorStatus::actionRequired, "このコンピュータを操作できません",
                               probe.displayUnreachable ? kNoDisplayInputDetail : kRefusedInputDetail,
                               settings(kAccessibilityPane)));
  } else if (probe.accessibilityBusMissing) {
    // Input works; only what lies under the pointer cannot be told, so this never blocks a session.
    findings.push_back(finding(DoctorCheck::accessibility, DoctorStatus::warning, "入力欄を判別できません",
                               kNoAccessibilityBusDetail, settings(kAccessibilityPane)));
  }
  if (!probe.hasActiveDisplay) {
    findings.push_back(finding(
        DoctorCheck::activeDisplay, DoctorStatus::actionRequired, "表示できる画面がありません",
        "モニターを接続するかHDMIダミープラグを挿してください。MVPは完全ヘッドレス表示に対応していません。",
        help(kActiveDisplayHelpTopic)));
  }
  if (!probe.hasJapaneseInputSource) {
    findings.push_back(finding(
        DoctorCheck::inputSource, DoctorStatus::warning, "デスクトップの日本語入力が未設定です",
        "日本語を入力する場合はデスクトップの設定で日本語の入力ソース（キーボード配列や入力メソッド）を追加するか、iPadの画面キーボードを使ってください。ほかの操作は続けられます。",
        settings(kKeyboardSettings)));
  }
  // An undetermined power source counts as external power and produces no finding.
  if (probe.isUsingBatteryPower.value_or(false)) {
    findings.push_back(finding(
        DoctorCheck::power, DoctorStatus::warning, "このコンピュータがバッテリーで動作しています",
        "長時間使う場合はこのコンピュータを電源に接続してください。接続中のスリープや電池切れを防げます。", DoctorAction::none()));
  }

  // While signaling is unreachable, the service state and the path measurements are not looked at,
  // so a single cause is shown instead of its consequences.
  if (!probe.signalingReachable) {
    // A proxy in the way is named, as the log names it; the connection itself may be fine.
    findings.push_back(DoctorFinding{
        DoctorCheck::network, DoctorStatus::actionRequired, "Veskの接続サービスに到達できません",
        probe.signalingProxyFailure ? std::string(serviceProxyFailureAdvice(*probe.signalingProxyFailure))
                                    : std::string("インターネット接続、VPN、ファイアウォールを確認して再試行してください。"),
        DoctorAction::retry()});
  } else if (!probe.serviceAvailable) {
    // A pause of new connections is only a warning, yet it also skips the path results below.
    findings.push_back(finding(DoctorCheck::service, DoctorStatus::warning, "新しい接続を一時停止しています",
                               "安全確認中でも、このコンピュータの登録とアカウント管理は利用できます。",
                               DoctorAction::retry()));
  } else {
    // Unmeasured paths count as fine; only a measured failure produces a finding.
    const bool p2pFailed = probe.p2pReachable == false;
    // An empty optional never equals false, so an unmeasured path leaves this flag unset without a
    // separate test.
    const bool turnFailed = probe.turnReachable == false;
    // The double failure has to be tested first; otherwise the relay branch below would take it
    // and say nothing about the direct path.
    if (p2pFailed && turnFailed) {
      findings.push_back(finding(
          DoctorCheck::turn, DoctorStatus::actionRequired, "外出先から接続できません",
          "直接接続と中継接続の両方が遮断されています。UDPまたはTLS 443の通信を確認してください。",
          DoctorAction::retry()));
    } else if (turnFailed) {
      // Reached when the direct path works or was not measured. It still requires action, because
      // the relay is the fallback for lines where a direct connection fails.
      findings.push_back(finding(
          DoctorCheck::turn, DoctorStatus::actionRequired, "中継接続を準備できません",
          "直接接続できない回線に備えるため、Veskの中継サービスへの通信を確認してください。", DoctorAction::retry()));
    } else if (p2pFailed && probe.turnReachable == true) {
      // The text promises a switch to the relay, so the relay must have been measured as
      // reachable. With a failed direct path and an unmeasured relay, no finding is made here.
      findings.push_back(finding(DoctorCheck::p2p, DoctorStatus::warning, "中継接続を利用します",
                                 "直接接続できないためTURNへ自動的に切り替わります。操作はそのまま続けられます。",
                                 DoctorAction::none()));
    }
  }

  // An incompatible version is reported whatever the earlier findings were, and it also rules out
  // the all-clear.
  if (!probe.versionCompatible) {
    findings.push_back(finding(DoctorCheck::version, DoctorStatus::actionRequired,
                               "Vesk Desktop Hostを更新してください",
                               "このコンピュータへ最新バージョンをインストールすると、iPadから接続できます。",
                               help(kUpdateHelpTopic)));
  } else if (findings.empty()) {
    // Warnings suppress the all-clear as well, since a battery warning alone already makes the
    // list non-empty. Reusing the network check cannot create a duplicate, because this is then
    // the only finding.
    findings.push_back(finding(DoctorCheck::network, DoctorStatus::ready, "外出先から使う準備ができました",
                               "画面、入力、日本語入力、Veskの接続サービスを確認しました。", DoctorAction::none()));
  }
  return findings;
}

}  // namespace vesk::session
