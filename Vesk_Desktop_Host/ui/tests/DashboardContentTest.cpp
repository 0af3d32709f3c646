/*
 * Checks the dashboard's display values, such as the row, texts, symbols and enabled flags, from
 * hand-built states and findings, without opening a window. The earlier tests fill a
 * HostDashboardState and pass it through content(), so they cover the choice of row and the pieces
 * that go with it. The later ones mostly call the maker of a single card with bare flags, which
 * reaches combinations without going through a whole state. The tests share no state, and many
 * change one field and build the content again to show which input an output follows. Texts are
 * compared literally, so a change of wording must be made here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host::ui {
namespace {

using session::DoctorAction;
using session::DoctorCheck;
using session::DoctorFinding;
using session::DoctorStatus;
using Phase = HostAppPhase;
using Row = HostDashboardRow;

// The default action is retry, which has a button title on any desktop, so a test that expects no
// button has to pass another action.
DoctorFinding finding(DoctorCheck check, DoctorStatus status, DoctorAction action = DoctorAction::retry()) {
  // The title is derived from the check's raw value, so a test can tell which finding was picked
  // by its text: DoctorCheck::version gives "title version".
  return {check, status, "title " + std::string(session::rawValue(check)), "detail", action};
}

// The empty second argument means that no settings path can be opened, so content built here
// offers no button for an openSystemSettings action. Tests that need such a button call the card
// makers directly.
HostDashboardContent content(const HostDashboardState& state) { return HostDashboardContent::make(state, {}); }

// Verify the first-matching content row over the states that decide it, with the header's state
// text and the pieces each row carries.
TEST(DashboardContentTest, FirstMatchingRow) {
  const DoctorFinding version = finding(DoctorCheck::version, DoctorStatus::actionRequired, DoctorAction::openHelp("update"));
  const DoctorFinding screen = finding(DoctorCheck::screenCapture, DoctorStatus::actionRequired,
                                       DoctorAction::openSystemSettings("x"));
  // Same check as the finding above but a warning: a reviewed computer goes back to
  // permissionSetup for the blocking one and stays on readiness for this one.
  const DoctorFinding screenWarning = finding(DoctorCheck::screenCapture, DoctorStatus::warning);
  const DoctorFinding network = finding(DoctorCheck::network, DoctorStatus::actionRequired);
  const DoctorFinding power = finding(DoctorCheck::power, DoctorStatus::warning, DoctorAction::none());
  // Each case is one full input state followed by the row and header text it must give. The four
  // flags are positional, so a new flag has to be added at the same place in every case below.
  struct Case {
    const char* name;
    Phase phase;
    bool paired;
    bool prepared;
    bool claim;
    bool reviewed;
    // The connected row needs this name as well as the connected phase. With nullopt the row falls
    // through to findings, while the header, which follows the phase, still says that the iPad is
    // connected.
    std::optional<std::string> device;
    std::vector<DoctorFinding> findings;
    Row row;
    const char* header;
  };
  // Several rules can match one state, and the order decides. An unpaired, unprepared computer in
  // the ready phase normally gets iPadPreparation, but a blocking version finding or a requested
  // pairing claim takes it past setup to readiness. The phase then separates the two version
  // cases: actionRequired gives findings, ready gives readiness. A blocking network finding does
  // not skip setup, so a prepared computer stays on permissionSetup until its permissions are
  // reviewed.
  const std::vector<Case> cases = {
      {"fresh launch, checking", Phase::checking, false, false, false, false, {}, {}, Row::iPadPreparation, "セットアップ"},
      {"unpaired ready", Phase::ready, false, false, false, false, {}, {}, Row::iPadPreparation, "セットアップ"},
      {"unpaired, version blocks: row 7", Phase::actionRequired, false, false, false, false, {}, {version},
       Row::findings, "確認が必要です"},
      {"unpaired, version blocks while ready", Phase::ready, false, false, false, false, {}, {version}, Row::readiness,
       "接続コードの入力待ち"},
      {"pairing claim skips preparation", Phase::ready, false, false, true, false, {}, {}, Row::readiness,
       "接続コードの入力待ち"},
      {"prepared, permissions not reviewed", Phase::ready, false, true, false, false, {}, {}, Row::permissionSetup,
       "セットアップ"},
      {"prepared, checking", Phase::checking, false, true, false, false, {}, {}, Row::permissionSetup, "セットアップ"},
      {"prepared, network blocks", Phase::actionRequired, false, true, false, false, {}, {network},
       Row::permissionSetup, "セットアップ"},
      {"reviewed, permission missing again", Phase::actionRequired, false, true, false, true, {}, {screen},
       Row::permissionSetup, "セットアップ"},
      {"reviewed, permission warning only", Phase::ready, false, true, false, true, {}, {screenWarning}, Row::readiness,
       "接続コードの入力待ち"},
      {"reviewed, ready", Phase::ready, false, true, false, true, {}, {}, Row::readiness, "接続コードの入力待ち"},
      {"reviewed, network blocks", Phase::actionRequired, false, true, false, true, {}, {network}, Row::findings,
       "確認が必要です"},
      {"paired checking", Phase::checking, true, false, false, false, {}, {}, Row::checking, "このコンピュータの設定を確認しています"},
      {"paired ready", Phase::ready, true, false, false, false, {}, {power}, Row::readiness,
       "iPadからの接続を待っています"},
      {"paired connected", Phase::connected, true, false, false, false, "iPad（ABCDEF）", {}, Row::connected,
       "iPadから接続中"},
      {"connected, no device name", Phase::connected, true, false, false, false, {}, {}, Row::findings,
       "iPadから接続中"},
      {"unpaired connected skips setup", Phase::connected, false, false, false, false, "iPad", {}, Row::connected,
       "iPadから接続中"},
      {"paired recovering", Phase::recovering, true, false, false, false, {}, {}, Row::recovery, "再接続しています"},
      {"unpaired recovering skips setup", Phase::recovering, false, true, false, false, {}, {}, Row::recovery,
       "再接続しています"},
      {"paired action required", Phase::actionRequired, true, false, false, false, {}, {power, network},
       Row::findings, "確認が必要です"},
      {"paired, claim requested, checking", Phase::checking, true, false, true, false, {}, {}, Row::checking,
       "このコンピュータの設定を確認しています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for every case, so no flag carries over and the fields not set below keep their
    // defaults.
    HostDashboardState state;
    state.phase = c.phase;
    state.isPaired = c.paired;
    state.hasPreparedIPadForSetup = c.prepared;
    state.showsPairingClaim = c.claim;
    state.hasReviewedPermissions = c.reviewed;
    state.connectedDeviceName = c.device;
    state.findings = c.findings;
    const HostDashboardContent shown = content(state);
    EXPECT_EQ(shown.row, c.row);
    EXPECT_EQ(shown.header.stateText, c.header);
    // The two setup steps must exclude each other in every state, including those where neither
    // applies, such as a paired computer.
    EXPECT_FALSE(HostDashboardContent::isPreparingIPad(state) && HostDashboardContent::isConfiguringMac(state));
    // These four hold in both directions: the piece exists on its own row and is absent on the
    // others. A row that kept another row's piece would fail here even if the row itself were
    // right.
    EXPECT_EQ(shown.permissionSetup.has_value(), c.row == Row::permissionSetup);
    EXPECT_EQ(shown.readiness.has_value(), c.row == Row::readiness);
    EXPECT_EQ(shown.connected.has_value(), c.row == Row::connected);
    EXPECT_EQ(shown.details.has_value(), c.row == Row::findings);
  }
}

// Verify row 7 for an unpaired computer held by a version finding: step 2 "このコンピュータの設定", the version
// finding as the primary finding in setup wording, every finding in the disclosure.
TEST(DashboardContentTest, VersionFindingOnAnUnpairedComputer) {
  HostDashboardState state;
  state.phase = Phase::actionRequired;
  // The version finding is second on purpose of the check below: the power warning ahead of it
  // must not become the primary finding, yet both must be listed in the details.
  state.findings = {finding(DoctorCheck::power, DoctorStatus::warning),
                    finding(DoctorCheck::version, DoctorStatus::actionRequired, DoctorAction::openHelp("update"))};
  const HostDashboardContent shown = content(state);
  ASSERT_EQ(shown.row, Row::findings);
  ASSERT_TRUE(shown.stepHeader);
  // ASSERT_TRUE above stops the test when the optional is empty, since reading through it here
  // would be undefined.
  EXPECT_EQ(shown.stepHeader->step, 2);
  EXPECT_EQ(shown.stepHeader->title, "このコンピュータの設定");
  EXPECT_EQ(shown.stepHeader->progressLine(), "セットアップ · 2 / 3");
  // The same text as the line above written as code points. If the source were read in another
  // character set, the plain literal would change and the two expectations could not both hold.
  EXPECT_EQ(shown.stepHeader->progressLine(), "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7 \u00b7 2 / 3");
  ASSERT_TRUE(shown.primaryFinding);
  // Setup wording changes the symbol here but keeps the finding's own title. FindingViews shows
  // the screen capture and accessibility checks having their titles replaced as well.
  EXPECT_EQ(shown.primaryFinding->title, "title version");
  EXPECT_EQ(shown.primaryFinding->symbol, "slider.horizontal.3");
  EXPECT_FALSE(shown.primaryFinding->symbolIsOrange);
  EXPECT_EQ(shown.primaryFinding->buttonTitle, "更新ページを開く");
  ASSERT_TRUE(shown.details);
  EXPECT_EQ(shown.details->rows.size(), 2u);

  // Paired: no step header, the problem wording; no findings: no primary, an empty disclosure.
  state.isPaired = true;
  // The phase and findings are unchanged from above, so the lost step header and the different
  // symbol come from isPaired alone.
  EXPECT_FALSE(content(state).stepHeader);
  EXPECT_EQ(content(state).primaryFinding->symbol, "exclamationmark.circle.fill");
  state.findings.clear();
  EXPECT_FALSE(content(state).primaryFinding);
  // With no findings the disclosure is still present and merely has no rows, unlike the primary
  // finding, which is absent.
  EXPECT_TRUE(content(state).details->rows.empty());
}

// Verify the permission step: its primary finding is the first blocking one that is not a
// permission, and its continue button follows the phase.
TEST(DashboardContentTest, PermissionStep) {
  HostDashboardState state;
  state.hasPreparedIPadForSetup = true;
  state.phase = Phase::actionRequired;
  // All three block, and the order matters: screenCapture is skipped as a permission, which the
  // card has its own row for, and network wins over turn because it comes first.
  state.findings = {finding(DoctorCheck::screenCapture, DoctorStatus::actionRequired),
                    finding(DoctorCheck::network, DoctorStatus::actionRequired),
                    finding(DoctorCheck::turn, DoctorStatus::actionRequired)};
  HostDashboardContent shown = content(state);
  ASSERT_EQ(shown.row, Row::permissionSetup);
  // The phase is still actionRequired. Continue becomes available below at ready and goes away
  // again at checking, even with an empty findings list.
  EXPECT_FALSE(shown.permissionSetup->continueEnabled);
  ASSERT_TRUE(shown.primaryFinding);
  EXPECT_EQ(shown.primaryFinding->title, "title network");

  state.phase = Phase::ready;
  state.findings.clear();
  shown = content(state);
  EXPECT_TRUE(shown.permissionSetup->continueEnabled);
  EXPECT_FALSE(shown.primaryFinding);
  state.phase = Phase::checking;
  EXPECT_FALSE(content(state).permissionSetup->continueEnabled);
}

// Verify that the notice appears only with a notice and cannot update while the host is busy or
// without an updater.
// Verify that while the keyring cannot be asked the dashboard says so under its header in every
// row the start-up can show meanwhile, in words of this desktop (the keyring, not a computer to
// unlock), and that the text goes once the keyring answers.
TEST(DashboardContentTest, AKeyringThatDoesNotAnswerIsSaid) {
  struct Case {
    const char* name;
    Phase phase;
    bool paired;
    bool prepared;
  };
  // By the table in FirstMatchingRow, the first two states show the permission step and the tablet
  // preparation. The notice must therefore not depend on which card is drawn.
  const Case cases[] = {
      {"checking", Phase::checking, false, true},
      {"preparing the tablet", Phase::checking, false, false},
      {"ready and paired", Phase::ready, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostDashboardState state;
    state.phase = c.phase;
    state.isPaired = c.paired;
    state.hasPreparedIPadForSetup = c.prepared;
    state.secretStoreUnavailable = true;
    const HostDashboardContent shown = content(state);
    ASSERT_TRUE(shown.keyringNotice.has_value());
    EXPECT_EQ(*shown.keyringNotice, std::string(HostAppModel::kSecretStoreWaitText));
    // The comparison above uses the model's own constant and would pass with any wording. This
    // line and the next fix the words themselves: the keyring is named and "Mac" does not appear.
    EXPECT_NE(shown.keyringNotice->find("キーリング"), std::string::npos);
    EXPECT_EQ(shown.keyringNotice->find("Mac"), std::string::npos);
    // Clearing the flag is enough, because the notice is worked out from the state at each call
    // and nothing has to dismiss it.
    state.secretStoreUnavailable = false;
    EXPECT_FALSE(content(state).keyringNotice.has_value());
  }
}

TEST(DashboardContentTest, UpdateNotice) {
  HostDashboardState state;
  state.isPaired = true;
  state.phase = Phase::ready;
  EXPECT_FALSE(content(state).notice);
  // A default-constructed notice is enough to show the card. Its level and version play no part in
  // whether the check button is enabled.
  state.updateNotice = session::VeskUpdateNotice{};
  state.hasUpdater = true;
  ASSERT_TRUE(content(state).notice);
  EXPECT_TRUE(content(state).notice->checkEnabled);
  // Each blocking cause is tried alone: first an active session with an updater present, then an
  // idle host without an updater. Either one disables the button but leaves the notice visible.
  state.busy.hasActiveSession = true;
  EXPECT_FALSE(content(state).notice->checkEnabled);
  EXPECT_EQ(content(state).notice->explanation, "接続や登録の処理が終わってから更新できます。");
  state.busy.hasActiveSession = false;
  state.hasUpdater = false;
  EXPECT_FALSE(content(state).notice->checkEnabled);
}

// Verify the header's state text, the connected card and the recovery card's texts.
TEST(DashboardContentTest, ConnectionCards) {
  // The last argument outranks the phase: actionRequired would otherwise read "確認が必要です", as in the
  // table of FirstMatchingRow. The next two calls differ in the second argument alone, which
  // changes what the ready phase says it is waiting for.
  EXPECT_EQ(HostHeaderContent::make(Phase::actionRequired, false, false, true).stateText, "セットアップ");
  EXPECT_EQ(HostHeaderContent::make(Phase::ready, false, false, false).stateText, "接続コードの入力待ち");
  EXPECT_EQ(HostHeaderContent::make(Phase::ready, true, false, false).stateText, "iPadからの接続を待っています");

  const ConnectedCardContent normal = ConnectedCardContent::make(false, false);
  EXPECT_FALSE(normal.showsConnectionCheckLine);
  EXPECT_EQ(normal.buttonTitle, "接続を終了");
  EXPECT_TRUE(normal.buttonEnabled);
  const ConnectedCardContent ending = ConnectedCardContent::make(true, true);
  EXPECT_TRUE(ending.showsConnectionCheckLine);
  EXPECT_EQ(ending.buttonTitle, "接続を終了しています");
  EXPECT_FALSE(ending.buttonEnabled);
}

// Verify the action button titles (a settings link only where it opens something), the primary
// finding's two wordings and the rows' symbols.
TEST(DashboardContentTest, FindingViews) {
  // Only the path "p" can be opened. The same action therefore has a title for "p" and none for
  // "q", and none for "p" when the list is empty; nullopt means that no button is drawn.
  const OpenableSettings openable{{"p"}};
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openSystemSettings("p"), openable), "デスクトップの設定を開く");
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openSystemSettings("q"), openable), std::nullopt);
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openSystemSettings("p"), {}), std::nullopt);
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openHelp("update"), {}), "更新ページを開く");
  // The help topic is matched with its case, so "Update" gets the general help title and not the
  // update page's.
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openHelp("Update"), {}), "確認方法を見る");
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::openHelp("active-display"), {}), "確認方法を見る");
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::retry(), {}), "もう一度確認する");
  EXPECT_EQ(doctorActionButtonTitle(DoctorAction::none(), openable), std::nullopt);

  // Written out without the helper so that its title and detail are distinct from the setup texts,
  // which shows whose words end up on the card.
  const DoctorFinding screen{DoctorCheck::screenCapture, DoctorStatus::actionRequired, "own title", "own detail",
                             DoctorAction::openSystemSettings("x")};
  EXPECT_EQ(PrimaryDoctorFindingContent::make(screen, false, {{"x"}}).buttonTitle, "デスクトップの設定を開く");
  EXPECT_FALSE(PrimaryDoctorFindingContent::make(screen, false, {}).buttonTitle) << "a button that opens nothing";
  const PrimaryDoctorFindingContent problem = PrimaryDoctorFindingContent::make(screen, false, {});
  EXPECT_EQ(problem.title, "own title");
  EXPECT_EQ(problem.detail, "own detail");
  EXPECT_EQ(problem.symbol, "exclamationmark.circle.fill");
  EXPECT_TRUE(problem.symbolIsOrange);
  // The second argument selects setup wording. For this check it replaces the finding's title and
  // detail, so "own title" is gone, and the symbol changes with them.
  const PrimaryDoctorFindingContent setup = PrimaryDoctorFindingContent::make(screen, true, {});
  EXPECT_EQ(setup.title, "画面の共有を許可");
  EXPECT_EQ(setup.detail,
            "iPadにこのコンピュータの画面を映すために、X11のデスクトップにログインした状態でVesk Desktop Hostを起動し、画面のロックを解除します。この画面に戻ると、もう一度確認します。");
  EXPECT_EQ(setup.symbol, "slider.horizontal.3");
  // A copy with another check and no action. The setup title follows the check, and the button
  // stays away even though "x" can be opened, because the action asks for nothing.
  DoctorFinding none = screen;
  none.check = DoctorCheck::accessibility;
  none.action = DoctorAction::none();
  EXPECT_EQ(PrimaryDoctorFindingContent::make(none, true, {{"x"}}).title, "iPadからの操作を許可");
  EXPECT_FALSE(PrimaryDoctorFindingContent::make(none, true, {{"x"}}).buttonTitle);

  // Rows keep the order of the findings, which the indexes below rely on. Only "keyboard" can be
  // opened, so row 3 has a settings button and row 4, with the path "access", has none although it
  // blocks.
  const DoctorDetailsDisclosureContent rows = DoctorDetailsDisclosureContent::make(
      {finding(DoctorCheck::power, DoctorStatus::warning), finding(DoctorCheck::p2p, DoctorStatus::ready),
       finding(DoctorCheck::turn, DoctorStatus::actionRequired, DoctorAction::none()),
       finding(DoctorCheck::inputSource, DoctorStatus::warning, DoctorAction::openSystemSettings("keyboard")),
       finding(DoctorCheck::accessibility, DoctorStatus::actionRequired, DoctorAction::openSystemSettings("access"))},
      {{"keyboard"}});
  ASSERT_EQ(rows.rows.size(), 5u);
  EXPECT_EQ(rows.rows[3].buttonTitle, "デスクトップの設定を開く");
  EXPECT_FALSE(rows.rows[4].buttonTitle);
  EXPECT_EQ(rows.rows[0].symbol, "exclamationmark.triangle.fill");
  EXPECT_TRUE(rows.rows[0].symbolIsOrange);
  // Ready and actionRequired share this symbol here, while the warning in row 0 has the triangle.
  EXPECT_EQ(rows.rows[1].symbol, "wrench.and.screwdriver.fill");
  EXPECT_EQ(rows.rows[2].symbol, "wrench.and.screwdriver.fill");
  EXPECT_FALSE(rows.rows[2].buttonTitle);
  // The ID ends in the check's raw value, so renaming that value also changes the name by which a
  // widget is looked up.
  EXPECT_EQ(rows.rows[0].accessibilityID, "vesk.host.finding.power");
}

// Verify the permission rows: checking, granted, missing, with a settings button only where the
// settings open something on this desktop; a warning (test input works, no accessibility bus)
// leaves its row granted.
TEST(DashboardContentTest, PermissionRows) {
  // The finding carries the helper's retry action, yet the row below offers a settings path. The
  // path belongs to the permission row and is not taken from the finding.
  const std::vector<DoctorFinding> missingScreen = {finding(DoctorCheck::screenCapture, DoctorStatus::actionRequired)};
  const OpenableSettings both{{std::string(session::DoctorEngine::kScreenRecordingPane),
                               std::string(session::DoctorEngine::kAccessibilityPane)}};
  HostPermissionSetupContent card = HostPermissionSetupContent::make(missingScreen, false, true, both);
  EXPECT_EQ(card.header.progressLine(), "セットアップ · 1 / 3");
  EXPECT_EQ(card.rows[0].statusText, "利用できません");
  EXPECT_TRUE(card.rows[0].showsSettingsButton);
  EXPECT_TRUE(card.rows[0].settingsButtonEnabled);
  EXPECT_EQ(card.rows[0].settingsAccessibleLabel, "画面の共有を許可：デスクトップの設定を開く");
  EXPECT_EQ(card.rows[0].settingsPath,
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  EXPECT_EQ(card.rows[0].statusID, "vesk.host.permission.screenCapture.status");
  // No finding mentions accessibility, and once checking is over that absence counts as granted.
  EXPECT_EQ(card.rows[1].statusText, "確認済み");
  EXPECT_EQ(card.rows[1].statusSymbol, "checkmark.circle.fill");
  EXPECT_TRUE(card.rows[1].statusIsGreen);
  EXPECT_FALSE(card.rows[1].showsSettingsButton);
  EXPECT_EQ(card.rows[1].statusID, "vesk.host.permission.accessibility.status");
  // A missing permission does not by itself disable continue on this card.
  EXPECT_TRUE(card.continueEnabled);

  const std::vector<DoctorFinding> noAccessibilityBus = {
      finding(DoctorCheck::accessibility, DoctorStatus::warning)};
  card = HostPermissionSetupContent::make(noAccessibilityBus, false, true, both);
  EXPECT_EQ(card.rows[1].statusText, "確認済み");
  EXPECT_FALSE(card.rows[1].showsSettingsButton);

  // The second argument marks the check as still running. The findings are empty here too, but now
  // the rows must say "確認中" and not granted, and continue is held back.
  card = HostPermissionSetupContent::make({}, true, true, both);
  for (const auto& row : card.rows) {
    EXPECT_EQ(row.statusText, "確認中");
    // While checking, the button is visible but disabled; for a granted permission it is hidden.
    EXPECT_TRUE(row.showsSettingsButton);
    EXPECT_FALSE(row.settingsButtonEnabled);
  }
  EXPECT_FALSE(card.continueEnabled);

  // On a desktop without such settings the missing permission's row says what to do, no button.
  card = HostPermissionSetupContent::make(missingScreen, false, true, {});
  EXPECT_EQ(card.rows[0].statusText, "利用できません");
  EXPECT_FALSE(card.rows[0].showsSettingsButton);
}

// Verify the readiness section's four states and its warnings.
TEST(DashboardContentTest, ReadinessSection) {
  using Card = HostReadinessSectionContent::Card;
  struct Case {
    bool paired;
    bool claim;
    bool sessions;
    Card card;
    bool cancel;
  };
  // An unpaired computer gets the claim card whatever the other flags say. A paired one gets it
  // only on request and then may cancel, as it has a registration to return to. Without a claim,
  // the sessions flag picks ready or registered.
  for (const Case& c : std::vector<Case>{{false, false, false, Card::pairingClaim, false},
                                         {false, true, true, Card::pairingClaim, false},
                                         {true, true, false, Card::pairingClaim, true},
                                         {true, false, true, Card::ready, false},
                                         {true, false, false, Card::registered, false}}) {
    const HostReadinessSectionContent section = HostReadinessSectionContent::make(c.paired, c.claim, c.sessions, {}, {});
    EXPECT_EQ(section.card, c.card);
    EXPECT_EQ(section.claimHasCancel, c.cancel);
    EXPECT_EQ(section.header.has_value(), c.card == Card::pairingClaim);
    if (section.header) {
      EXPECT_EQ(section.header->progressLine(), "セットアップ · 2 / 3");
    }
    // With no findings the warnings are absent altogether, not an empty list as in the details
    // disclosure.
    EXPECT_FALSE(section.warnings);
  }
  // One finding per status: of the four, just the power warning may be listed. The actionRequired
  // one is left out as well, so this list does not stand in for the findings row.
  const HostReadinessSectionContent warned = HostReadinessSectionContent::make(
      true, false, true,
      {finding(DoctorCheck::network, DoctorStatus::ready), finding(DoctorCheck::p2p, DoctorStatus::actionRequired),
       finding(DoctorCheck::power, DoctorStatus::warning), finding(DoctorCheck::turn, DoctorStatus::checking)},
      {});
  ASSERT_TRUE(warned.warnings);
  ASSERT_EQ(warned.warnings->rows.size(), 1u);
  EXPECT_EQ(warned.warnings->rows[0].check, DoctorCheck::power);
  // The ready card supplies its own step header; the section's header is absent for that card, as
  // the loop above checks.
  EXPECT_EQ(ReadyCardContent::header().progressLine(), "セットアップ · 3 / 3");
  EXPECT_EQ(HostProductSite::iPadDownloadURL(), "https://vesk.app/download#ipad");
}

}  // namespace
}  // namespace vesk::host::ui
