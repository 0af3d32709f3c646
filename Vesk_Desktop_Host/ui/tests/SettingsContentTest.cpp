/*
 * Checks the text and switches of the settings and the connection help, and the export of
 * diagnostics to a file. The settings tests fill a HostSettingsState and compare what
 * HostSettingsContent::make returns for it, so they need no window. The export tests run in two
 * steps: begin takes a snapshot of the model as a document, and finish writes that document to the
 * chosen path or drops it. They share a temporary folder and a clock that moves only when a test
 * moves it, which makes the written bytes predictable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/ConnectionHelpContent.h"
#include "Vesk_Desktop_Host/ui/HostDiagnosticExport.h"
#include "Vesk_Desktop_Host/ui/HostSettingsContent.h"
#include "core/input/desktop/MacSpaceSwitchPolicy.h"
#include "core/runtime/Logger.h"

namespace vesk::host::ui {
namespace {

using session::DoctorAction;
using session::DoctorCheck;
using session::DoctorFinding;
using session::DoctorStatus;

// Unregistering is offered exactly when the host is paired. Rebuilding is offered when it is not
// paired or when an error is present, so a paired host with an error shows both.
TEST(SettingsContentTest, VerifyThatTheRegistrationSectionsFollowPairingAndError) {
  struct Case {
    bool paired;
    bool error;
    bool unregister, rebuild, errorShown;
  } cases[] = {
      {false, false, false, true, false},
      {false, true, false, true, true},
      {true, false, true, false, false},
      {true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "paired=" << c.paired << " error=" << c.error);
    HostSettingsState state;
    state.isPaired = c.paired;
    if (c.error) state.registrationError = "このコンピュータの登録を解除できませんでした。";
    const HostSettingsContent content = HostSettingsContent::make(state);
    EXPECT_EQ(content.showsUnregister, c.unregister);
    EXPECT_EQ(content.showsRebuild, c.rebuild);
    EXPECT_EQ(content.registrationError.has_value(), c.errorShown);
    EXPECT_EQ(content.registrationErrorAccessibilityLabel.has_value(), c.errorShown);
    // The label is dereferenced only in the rows that expect one. It is the error text with a
    // spoken prefix, so the error can be told apart without seeing its styling.
    if (c.errorShown) {
      EXPECT_EQ(*content.registrationErrorAccessibilityLabel, "エラー: このコンピュータの登録を解除できませんでした。");
    }
  }
}

// With a pairing and an error both set, the unregister and rebuild sections are both shown, and
// one flag governs the buttons of the two.
TEST(SettingsContentTest, VerifyThatRegistrationButtonsAreDisabledWhileAnUpdateRuns) {
  HostSettingsState state;
  state.isPaired = true;
  state.registrationError = "x";
  EXPECT_TRUE(HostSettingsContent::make(state).registrationButtonsEnabled);
  state.isUpdatingRegistration = true;
  EXPECT_FALSE(HostSettingsContent::make(state).registrationButtonsEnabled);
}

// The range is closed at both ends: 26 and 27 show the switch, 15 and 28 do not. A later version
// therefore does not get the switch merely by being newer.
TEST(SettingsContentTest, VerifyThatFastSpaceSwitchingShowsOnlyOnSupportedVersions) {
  for (const auto& [major, shown] : {std::pair{0, false}, {15, false}, {26, true}, {27, true}, {28, false}}) {
    SCOPED_TRACE(major);
    HostSettingsState state;
    state.osMajorVersion = major;
    EXPECT_EQ(HostSettingsContent::make(state).showsFastSpaceSwitch, shown);
  }
}

// An empty store counts as on, so only an explicitly stored false turns the switch off. The state
// holds a copy of the policy's answer, which is why the policy is asked again after the store
// changes.
TEST(SettingsContentTest, VerifyThatTheFastSpaceSwitchIsOnWithoutAStoredValue) {
  runtime::MemoryPreferencesStore defaults;
  HostSettingsState state;
  state.fastSpaceSwitch = input::MacSpaceSwitchPolicy::isEnabled(defaults);
  EXPECT_TRUE(HostSettingsContent::make(state).fastSpaceSwitch);
  ASSERT_TRUE(defaults.set(input::MacSpaceSwitchPolicy::kPreferenceKey, runtime::PropertyValue(false)).ok());
  EXPECT_FALSE(input::MacSpaceSwitchPolicy::isEnabled(defaults));
}

// Without an updater the section is disabled, but the switches still carry the values of the
// state. Here downloading stays on while checking is off, so neither switch overrides the other. A
// missing version is shown as a dash.
TEST(SettingsContentTest, VerifyThatTheUpdateSectionCarriesBothSwitchesAndIsDisabledWithoutAnUpdater) {
  HostSettingsState state;
  state.automaticallyChecks = false;
  state.automaticallyDownloads = true;
  state.updateStatus = "接続が終了してからアップデートします。";
  HostSettingsContent content = HostSettingsContent::make(state);
  EXPECT_FALSE(content.updateSectionEnabled);
  EXPECT_FALSE(content.automaticallyChecks);
  EXPECT_TRUE(content.automaticallyDownloads);
  EXPECT_EQ(content.updateStatus, state.updateStatus);
  EXPECT_EQ(content.version, "\u2014");
  state.hasUpdater = true;
  state.version = "1.4.0";
  content = HostSettingsContent::make(state);
  EXPECT_TRUE(content.updateSectionEnabled);
  EXPECT_EQ(content.version, "1.4.0");
  EXPECT_EQ(HostSettingsContent::kAutomaticallyChecks, "アップデートを自動で確認");
  EXPECT_EQ(HostSettingsContent::kAutomaticallyDownloads, "自動でダウンロードし、アプリ終了時に更新");
}

// Verify that a build whose updater can never check (no update key) shows nothing ticked or
// clickable in the update section, whatever the owner's kept settings say, while the section and
// its status stay readable.
TEST(SettingsContentTest, VerifyThatABuildThatCannotCheckOffersNoUpdateControl) {
  HostSettingsState state;
  state.hasUpdater = true;
  state.checksCanWork = false;
  state.automaticallyChecks = true;
  state.automaticallyDownloads = true;
  state.updateStatus = "このビルドはアップデートを確認できません。アップデートの署名を確かめる鍵が組み込まれていません。";
  HostSettingsContent content = HostSettingsContent::make(state);
  EXPECT_TRUE(content.updateSectionEnabled);
  EXPECT_FALSE(content.updateControlsEnabled);
  EXPECT_FALSE(content.automaticallyChecks);
  EXPECT_FALSE(content.automaticallyDownloads);
  EXPECT_EQ(content.updateStatus, state.updateStatus);
  // The same state with only this flag changed shows both switches ticked again: the owner's
  // settings are hidden while checks cannot work, not changed.
  state.checksCanWork = true;
  content = HostSettingsContent::make(state);
  EXPECT_TRUE(content.updateControlsEnabled);
  EXPECT_TRUE(content.automaticallyChecks);
  EXPECT_TRUE(content.automaticallyDownloads);
}

TEST(SettingsContentTest, VerifyThatTheLinksUseOneSecureHostAndTheGivenPaths) {
  EXPECT_EQ(HostSettingsContent::supportURL(), "https://vesk.app/support");
  EXPECT_EQ(HostSettingsContent::downloadURL(), "https://vesk.app/download");
  EXPECT_EQ(HostSettingsContent::privacyURL(), "https://vesk.app/privacy");
  EXPECT_EQ(HostSettingsContent::licensesURL(), "https://vesk.app/licenses");
  EXPECT_EQ(HostSettingsContent::make({}).version, "\u2014");
}

// The order of the sections and the number of rows in each are fixed here, because the checks
// further down address rows by index. A row added or moved in the content means changing the
// counts and those indexes together.
TEST(ConnectionHelpContentTest, VerifyThatTheFiveSectionsCarryTheirRowsAndLinks) {
  const auto& sections = ConnectionHelpContent::sections();
  ASSERT_EQ(sections.size(), 5u);
  const char* headers[] = {"外出前に", "このコンピュータがオフラインのとき", "認証・アカウントを直す", "入力が合わないとき",
                           "更新と問い合わせ"};
  const std::size_t counts[] = {2, 2, 3, 3, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sections[i].header, headers[i]);
    EXPECT_EQ(sections[i].rows.size(), counts[i]);
  }
  // The two look-alike characters are the full-width plus and the wave dash.
  EXPECT_NE(sections[3].rows[0].text.find("F1\u301CF12"), std::string::npos);
  EXPECT_NE(sections[3].rows[1].text.find("Control\uFF0B矢印"), std::string::npos);
  EXPECT_NE(sections[3].rows[2].text.find("Command+C"), std::string::npos);
  const auto& last = sections[4].rows;
  EXPECT_EQ(last[1], (ConnectionHelpContent::Row{"公式サポート", "https://vesk.app/support"}));
  EXPECT_EQ(last[2], (ConnectionHelpContent::Row{"Vesk Desktop Hostの配布状況", "https://vesk.app/download"}));
  EXPECT_EQ(last[3].text, "メールで問い合わせ");
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the address itself open.
  EXPECT_EQ(last[3].url->rfind("mailto:", 0), 0u);
  EXPECT_FALSE(last[4].url.has_value());
}

// --- The diagnostics export -------------------------------------------------------------------------

class DiagnosticExportTest : public host::testing::ModelFixture {
 protected:
  // The process id in the name keeps test processes that run at the same time apart. Anything left
  // under that name by an earlier run is removed first, because some tests expect the folder to be
  // empty.
  void SetUp() override {
    ModelFixture::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("vesk-diagnostics-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    ModelFixture::TearDown();
  }
  // Opened as binary so that the comparison sees the bytes as they were written. A file that
  // cannot be opened gives an empty string.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // This instant is 08:05:00 UTC. The exporters read it through a lambda that captures the
  // fixture, so moving it forward by an hour makes the next snapshot say 09:05:00.
  std::chrono::system_clock::time_point clock_ = std::chrono::sys_seconds(std::chrono::seconds(1'797'840'300));
  std::filesystem::path folder_;
};

TEST_F(DiagnosticExportTest, VerifyThatTheFileHoldsTheExactBytesOfTheSnapshotTakenAtThePress) {
  HostAppModel& model = makeModel();
  model.phase.set(HostAppPhase::actionRequired);
  model.isPaired.set(true);
  model.launchAtLoginEnabled.set(true);
  model.findings.set({DoctorFinding{DoctorCheck::screenCapture, DoctorStatus::actionRequired, "t", "d",
                                    DoctorAction::retry()},
                      DoctorFinding{DoctorCheck::power, DoctorStatus::warning, "t", "d", DoctorAction::none()}});
  // There is no build number here, and the file then says "unknown" instead of leaving the key
  // out.
  HostDiagnosticExport exporter({"0.1.0", std::nullopt}, "Debian GNU/Linux 12 (bookworm)", [this] { return clock_; });
  ASSERT_TRUE(exporter.begin(model));
  // Changes while the save panel is open do not reach the file.
  model.phase.set(HostAppPhase::ready);
  model.findings.set({});
  clock_ += std::chrono::hours(1);
  const auto path = folder_ / "Vesk-Diagnostics.json";
  EXPECT_EQ(exporter.finish(path), HostDiagnosticExport::Outcome::written);
  EXPECT_FALSE(exporter.document().has_value());
  EXPECT_FALSE(exporter.error().has_value());
  // The keys are in alphabetical order, the indent is two spaces and no newline ends the file. Of
  // each finding only the check's name and status are written; the texts "t" and "d" do not
  // appear.
  EXPECT_EQ(read(path),
            "{\n"
            "  \"applicationBuild\": \"unknown\",\n"
            "  \"applicationVersion\": \"0.1.0\",\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"name\": \"screenCapture\",\n"
            "      \"status\": \"actionRequired\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"power\",\n"
            "      \"status\": \"warning\"\n"
            "    }\n"
            "  ],\n"
            "  \"generatedAt\": \"2026-12-21T08:05:00Z\",\n"
            "  \"hostState\": \"actionRequired\",\n"
            "  \"launchAtLogin\": true,\n"
            "  \"operatingSystemVersion\": \"Debian GNU/Linux 12 (bookworm)\",\n"
            "  \"paired\": true,\n"
            "  \"schemaVersion\": 1,\n"
            "  \"sessionsEnabled\": true\n"
            "}");

  // A second press is a fresh snapshot with a new date and the empty list of checks.
  ASSERT_TRUE(exporter.begin(model));
  // The document can be read between begin and finish, so this part needs no file.
  const std::string second = exporter.document()->data;
  EXPECT_NE(second.find("\"generatedAt\": \"2026-12-21T09:05:00Z\""), std::string::npos);
  EXPECT_NE(second.find("\"checks\": []"), std::string::npos);
  EXPECT_NE(second.find("\"hostState\": \"ready\""), std::string::npos);
}

// No path stands for a cancelled panel. That is an outcome of its own, so no error is left to
// show.
TEST_F(DiagnosticExportTest, VerifyThatACancelledSavePanelWritesNothingAndDropsTheDocument) {
  HostAppModel& model = makeModel();
  HostDiagnosticExport exporter(HostBundleInfo::current(), "Linux", [this] { return clock_; });
  ASSERT_TRUE(exporter.begin(model));
  EXPECT_EQ(exporter.finish(std::nullopt), HostDiagnosticExport::Outcome::cancelled);
  EXPECT_FALSE(exporter.document().has_value());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  EXPECT_FALSE(exporter.error().has_value());
}

// The log sink is installed before the exporter runs, so that the failure's log line is caught.
// The empty folder at the end also shows that the export does not create the missing parent
// folder.
TEST_F(DiagnosticExportTest, VerifyThatAFailedWriteIsLoggedAndShownAndLeavesNoFile) {
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  HostAppModel& model = makeModel();
  HostDiagnosticExport exporter(HostBundleInfo::current(), "Linux", [this] { return clock_; });
  ASSERT_TRUE(exporter.begin(model));
  EXPECT_EQ(exporter.finish(folder_ / "missing-folder" / "Vesk-Diagnostics.json"),
            HostDiagnosticExport::Outcome::failed);
  ASSERT_TRUE(exporter.error().has_value());
  EXPECT_EQ(*exporter.error(), HostDiagnosticExport::kFailedMessage);
  EXPECT_TRUE(sink->contains("diagnostics_export_failed stage=write"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_));

  // Writing over a folder fails too, and the next press clears the message.
  ASSERT_TRUE(exporter.begin(model));
  EXPECT_FALSE(exporter.error().has_value());
  EXPECT_EQ(exporter.finish(folder_), HostDiagnosticExport::Outcome::failed);
}

// Verify that in a folder others can write to, a link planted at any name a writer might use for
// its temporary file cannot turn the export into a write to another file.
TEST_F(DiagnosticExportTest, VerifyThatAPlantedLinkCannotRedirectTheExport) {
  HostAppModel& model = makeModel();
  HostDiagnosticExport exporter(HostBundleInfo::current(), "Linux", [this] { return clock_; });
  const auto victim = folder_ / "victim";
  // The stream is a temporary, so it is closed at the end of this statement and the text is on
  // disk before the export starts.
  std::ofstream(victim) << "victim's own";
  const auto path = folder_ / "Vesk-Diagnostics.json";
  for (const char* planted :
       {".Vesk-Diagnostics.json.partial", ".Vesk-Diagnostics.json.tmp", "Vesk-Diagnostics.json.tmp"}) {
    std::filesystem::create_symlink(victim, folder_ / planted);
  }
  ASSERT_TRUE(exporter.begin(model));
  // Copied before finish, which drops the document, so that the file can be compared with it
  // afterwards.
  const std::string document = exporter.document()->data;
  EXPECT_EQ(exporter.finish(path), HostDiagnosticExport::Outcome::written);
  EXPECT_EQ(read(victim), "victim's own");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read(path), document);
}

TEST(HostBundleInfoTest, VerifyThatThisBuildCarriesItsVersionAndBuildNumber) {
  const HostBundleInfo info = HostBundleInfo::current();
  // Stops the test before the optionals are dereferenced. The build must also read as a number,
  // since stoll throws on text that does not start with one.
  ASSERT_TRUE(info.shortVersion && info.build);
  EXPECT_FALSE(info.shortVersion->empty());
  EXPECT_GE(std::stoll(*info.build), 1);
}

}  // namespace
}  // namespace vesk::host::ui
