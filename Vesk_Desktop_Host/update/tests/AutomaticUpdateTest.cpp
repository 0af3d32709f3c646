#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"
#include "Vesk_Desktop_Host/update/tests/UpdateTestSupport.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/http/ScriptedHttpClient.h"

namespace vesk::host::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace update::testing;
using platform::http::HttpResponse;

// The updater's own schedule on virtual time: automatic checks, their refusal while the host is
// busy, the two settings kept across launches, and a build downloaded on its own that is
// installed when the application quits.
class AutomaticUpdateTest : public ::testing::Test {
 protected:
  const std::string kOldProgram = "#old program, build 1\n";
  const std::string kNewProgram = std::string("\x7f" "ELF new program, build 5\n") + std::string(1000, '\x5a');
  // The wall clock at the start of virtual time.
  const std::chrono::system_clock::time_point kEpoch = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + 9h;

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    program_ = fs::path(folder_.path().toStdString()) / "vesk-host";
    std::ofstream(program_, std::ios::binary) << kOldProgram;
  }

  std::chrono::system_clock::time_point now() const {
    return kEpoch + std::chrono::microseconds(executor_.clock().nowMicros());
  }
  std::unique_ptr<SignedAppUpdater> makeUpdater() {
    SignedAppUpdaterConfig config;
    config.feedURL = "https://vesk.app/appcast.xml";
    config.publicKey = key_.publicKeyBase64();
    config.programPath = program_;
    return std::make_unique<SignedAppUpdater>(
        config, SignedAppUpdater::Services{http_, executor_, defaults_, delegate_, driver_,
                                           [this](const fs::path& path) {
                                             relaunched_.push_back(path);
                                             return true;
                                           },
                                           [this] { return now(); }});
  }
  void queueNothingNewer() { http_.push(HttpResponse{200, {}, feedOf({})}); }
  void queueBuild5() {
    http_.push(HttpResponse{200, {}, feedOf({itemXML(5, "https://vesk.app/b/5", kNewProgram.size(),
                                                     key_.signBuild(5, kNewProgram), "1.5.0")})});
    http_.push(HttpResponse{200, {}, kNewProgram});
  }
  std::size_t requests() const { return http_.requests().size(); }
  void advance(std::chrono::microseconds d) { executor_.advance(d); }

  runtime::ManualExecutor executor_;
  platform::http::ScriptedHttpClient http_;
  runtime::MemoryPreferencesStore defaults_;
  RecordingDelegate delegate_;
  RecordingUserDriver driver_;
  TestSigningKey key_;
  QTemporaryDir folder_;
  fs::path program_;
  std::vector<fs::path> relaunched_;
};

// Verify the schedule: the first check a minute after the start, then one a day counted from the
// last check; a check refused while the host is busy comes back after an hour; the owner's
// check in between moves the next automatic one a day on; switching checks off stops them.
TEST_F(AutomaticUpdateTest, AutomaticChecksRunDailyAndComeBackAfterABusyRefusal) {
  auto updater = makeUpdater();
  EXPECT_TRUE(updater->automaticallyChecksForUpdates()) << "on by default";
  ASSERT_FALSE(updater->start());
  queueNothingNewer();
  advance(59s);
  EXPECT_EQ(requests(), 0u);
  advance(1s);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(delegate_.calls.front(), "mayPerformUpdateCheck background");
  EXPECT_TRUE(driver_.shown.empty()) << "a background check that finds nothing shows nothing";

  // Busy a day later: refused without a request, tried again an hour on.
  delegate_.refusal = AppUpdateError{"Vesk.HostUpdate", 1, "busy"};
  advance(24h - 1s);
  EXPECT_EQ(requests(), 1u);
  advance(1s);
  EXPECT_EQ(delegate_.finishedCycles, 2);
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(driver_.shown.empty()) << "a refused background check shows nothing";
  delegate_.refusal.reset();
  queueNothingNewer();
  advance(1h - 1s);
  EXPECT_EQ(requests(), 1u);
  advance(1s);
  EXPECT_EQ(requests(), 2u);

  // The owner checks 3 h later: the next automatic check is a day after that one.
  queueNothingNewer();
  advance(3h);
  updater->checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_EQ(requests(), 3u);
  queueNothingNewer();
  advance(24h - 1s);
  EXPECT_EQ(requests(), 3u);
  advance(1s);
  EXPECT_EQ(requests(), 4u);

  updater->setAutomaticallyChecksForUpdates(false);
  advance(72h);
  EXPECT_EQ(requests(), 4u);
  // Back on: due at once (more than a day passed), a minute from now.
  queueNothingNewer();
  updater->setAutomaticallyChecksForUpdates(true);
  advance(1min);
  EXPECT_EQ(requests(), 5u);
}

// Verify that the settings and the last check's time outlive the updater: a new one (the next
// launch) reads both switches and waits out the rest of the day since the last check.
TEST_F(AutomaticUpdateTest, TheSettingsAndTheLastCheckAreKeptAcrossLaunches) {
  {
    auto first = makeUpdater();
    EXPECT_FALSE(first->automaticallyDownloadsUpdates()) << "off by default";
    first->setAutomaticallyDownloadsUpdates(true);
    ASSERT_FALSE(first->start());
    queueNothingNewer();
    advance(1min);
    ASSERT_EQ(requests(), 1u);
  }
  advance(2h);
  auto second = makeUpdater();
  EXPECT_TRUE(second->automaticallyChecksForUpdates());
  EXPECT_TRUE(second->automaticallyDownloadsUpdates());
  ASSERT_FALSE(second->start());
  queueNothingNewer();
  advance(22h - 1s);
  EXPECT_EQ(requests(), 1u) << "a restart does not check again";
  advance(1s);
  EXPECT_EQ(requests(), 2u);

  second->setAutomaticallyChecksForUpdates(false);
  auto third = makeUpdater();
  EXPECT_FALSE(third->automaticallyChecksForUpdates());
  ASSERT_FALSE(third->start());
  advance(96h);
  EXPECT_EQ(requests(), 2u);
}

// Verify automatic downloads: a build an automatic check finds is downloaded and verified without
// a window or an install, waits beside the program, and takes its place when the application
// quits, with no relaunch. Without the switch the owner is asked instead.
TEST_F(AutomaticUpdateTest, AnAutomaticDownloadIsInstalledAtQuit) {
  auto updater = makeUpdater();
  updater->setAutomaticallyDownloadsUpdates(true);
  ASSERT_FALSE(updater->start());
  queueBuild5();
  advance(1min);
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(updater->buildWaitingForQuit(), 5);
  EXPECT_TRUE(driver_.shown.empty());
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "willInstallUpdate 5"), 0)
      << "nothing installs now, so quitting stays possible during a session";
  EXPECT_EQ(readFile(program_), kOldProgram);
  EXPECT_EQ(folderEntries(program_.parent_path()).size(), 2u);
  EXPECT_TRUE(updater->canCheckForUpdates());

  // The next day's check finds the same build: nothing is fetched again.
  queueBuild5();
  advance(24h);
  EXPECT_EQ(requests(), 3u);

  EXPECT_TRUE(updater->installUpdateAtQuit());
  EXPECT_EQ(readFile(program_), kNewProgram);
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_FALSE(updater->installUpdateAtQuit()) << "once";
}

TEST_F(AutomaticUpdateTest, WithoutAutomaticDownloadsTheOwnerIsAsked) {
  auto updater = makeUpdater();
  ASSERT_FALSE(updater->start());
  driver_.choice.reset();
  queueBuild5();
  advance(1min);
  EXPECT_EQ(driver_.shown, std::vector<std::string>{"found 5"});
  EXPECT_EQ(requests(), 1u) << "nothing downloaded before the owner says so";
  ASSERT_TRUE(driver_.pendingReply);
  driver_.pendingReply(UpdateChoice::install);
  executor_.runUntilIdle();
  EXPECT_EQ(driver_.shown, (std::vector<std::string>{"found 5", "downloading 5", "ready 5"}));
  ASSERT_TRUE(delegate_.postponed);

}

TEST_F(AutomaticUpdateTest, AWaitingBuildIsDroppedWhenAutomaticDownloadsGoOff) {
  auto updater = makeUpdater();
  updater->setAutomaticallyDownloadsUpdates(true);
  ASSERT_FALSE(updater->start());
  queueBuild5();
  advance(1min);
  ASSERT_EQ(updater->buildWaitingForQuit(), 5);
  updater->setAutomaticallyDownloadsUpdates(false);
  EXPECT_FALSE(updater->buildWaitingForQuit());
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  EXPECT_FALSE(updater->installUpdateAtQuit());
  EXPECT_EQ(readFile(program_), kOldProgram);
}

}  // namespace
}  // namespace vesk::host::update
