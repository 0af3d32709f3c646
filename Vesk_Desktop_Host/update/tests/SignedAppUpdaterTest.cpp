#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Vesk_Desktop_Host/update/tests/UpdateTestSupport.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/http/QtHttpClient.h"
#include "platform/http/ScriptedHttpClient.h"
#include "platform/http/tests/LocalHttpServer.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host::update {
namespace {

namespace fs = std::filesystem;
using namespace update::testing;
using platform::qt::testing::runEventsUntil;
using Code = SignedAppUpdater::ErrorCode;

// The process's peak resident memory so far, in KiB (0 when unknown).
std::uint64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// The updater against a feed on 127.0.0.1, with a program file in a temporary folder.
class SignedAppUpdaterTest : public ::testing::Test {
 protected:
  const std::string kOldProgram = "#old program, build 1\n";
  const std::string kNewProgram = std::string("\x7f" "ELF new program, build 5\n") + std::string(4096, '\x5a');

  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    ASSERT_TRUE(folder_.isValid());
    program_ = fs::path(folder_.path().toStdString()) / "vesk-host";
    std::ofstream(program_, std::ios::binary) << kOldProgram;
    fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    server_.serve("/vesk-host-5", kNewProgram);
  }

  void serveFeed(const std::vector<std::string>& items) { server_.serve("/appcast.xml", feedOf(items)); }
  // A feed offering build 5 with the given length and signature.
  void serveBuild5(std::uint64_t length, const std::string& signature) {
    serveFeed({itemXML(5, server_.url("/vesk-host-5"), length, signature, "1.5.0")});
  }
  void serveGoodFeed() { serveBuild5(kNewProgram.size(), key_.signBuild(5, kNewProgram)); }

  SignedAppUpdaterConfig config() {
    SignedAppUpdaterConfig made;
    made.feedURL = server_.url("/appcast.xml");
    made.publicKey = key_.publicKeyBase64();
    made.localBuild = localBuild_;
    made.programPath = program_;
    made.downloadDeadline = downloadDeadline_;
    made.stallLimit = stallLimit_;
    return made;
  }
  std::unique_ptr<SignedAppUpdater> makeUpdater(platform::http::HttpClient& http,
                                                std::optional<SignedAppUpdaterConfig> with = std::nullopt) {
    auto updater = std::make_unique<SignedAppUpdater>(
        with ? *with : config(),
        SignedAppUpdater::Services{http, executor_, defaults_, delegate_, driver_,
                                   [this](const fs::path& path) {
                                     relaunched_.push_back(path);
                                     return relaunchAccepted_;
                                   },
                                   {}});
    const std::optional<AppUpdateError> failed = updater->start();
    EXPECT_FALSE(failed) << failed->description;
    return updater;
  }
  // Runs one user check until it either ends or asks to postpone the relaunch.
  void runCheck(SignedAppUpdater& updater, int waitMs = 10000) {
    updater.checkForUpdates();
    ASSERT_TRUE(runEventsUntil([&] { return delegate_.finished || delegate_.postponed; }, waitMs));
  }
  void reset() {
    delegate_ = RecordingDelegate{};
    driver_.shown.clear();
  }
  void expectUntouched() {
    EXPECT_EQ(readFile(program_), kOldProgram);
    EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"}) << "nothing staged";
    EXPECT_TRUE(relaunched_.empty());
  }

  // First: it makes the application that the client's network manager needs.
  platform::http::testing::LocalHttpServer server_;
  platform::qt::QtExecutor executor_;
  platform::http::QtHttpClient http_;
  QTemporaryDir folder_;
  fs::path program_;
  TestSigningKey key_;
  runtime::MemoryPreferencesStore defaults_;
  RecordingDelegate delegate_;
  RecordingUserDriver driver_;
  std::vector<fs::path> relaunched_;
  bool relaunchAccepted_ = true;
  std::int64_t localBuild_ = 1;
  std::chrono::milliseconds downloadDeadline_{std::chrono::seconds(30)};
  std::chrono::milliseconds stallLimit_{std::chrono::seconds(60)};
};

// Verify the whole path of a user's check: found, asked, downloaded, staged beside the program,
// handed over, swapped in and relaunched once.
TEST_F(SignedAppUpdaterTest, AGoodUpdateIsStagedBesideTheProgramThenSwappedInAndRelaunched) {
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  runCheck(*updater);

  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"mayPerformUpdateCheck user", "shouldProceedWithUpdate 5",
                                                       "shouldProceedWithUpdate 5", "willInstallUpdate 5",
                                                       "shouldPostponeRelaunch"}));
  EXPECT_EQ(driver_.shown, (std::vector<std::string>{"checking", "found 5", "downloading 5", "ready 5"}));
  // Staged and waiting: the old program still runs from its path; the new one sits beside it.
  EXPECT_EQ(readFile(program_), kOldProgram);
  const auto entries = folderEntries(program_.parent_path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].starts_with(".vesk-host.tmp-")) << entries[0];
  EXPECT_FALSE(updater->canCheckForUpdates());

  delegate_.postponed();
  EXPECT_EQ(readFile(program_), kNewProgram);
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(relaunched_, std::vector<fs::path>{program_});
  EXPECT_FALSE(delegate_.finished) << "the relaunch ends the cycle";

  delegate_.postponed();  // a continuation runs once
  EXPECT_EQ(relaunched_.size(), 1u);
}

// Verify that the owner sees every outcome of a check: up to date, a failure with its error,
// and a found build declined with "later", which downloads nothing.
TEST_F(SignedAppUpdaterTest, TheOwnersCheckShowsEachOutcome) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> shown;
    std::vector<std::string> requested;
  };
  const std::vector<Case> cases{
      {"up to date", [&] { serveFeed({}); }, {"checking", "upToDate"}, {"/appcast.xml"}},
      {"feed unreachable", [&] { server_.serve("/appcast.xml", "gone", 500); },
       {"checking", "error Vesk.AppUpdater " + std::to_string(static_cast<int>(Code::feedUnavailable))},
       {"/appcast.xml"}},
      {"later",
       [&] {
         serveGoodFeed();
         driver_.choice = UpdateChoice::later;
       },
       {"checking", "found 5"}, {"/appcast.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    const std::size_t before = server_.requested().size();
    auto updater = makeUpdater(http_);
    runCheck(*updater);
    EXPECT_TRUE(delegate_.finished);
    EXPECT_EQ(driver_.shown, c.shown);
    EXPECT_EQ(std::vector<std::string>(server_.requested().begin() + static_cast<std::ptrdiff_t>(before),
                                       server_.requested().end()),
              c.requested);
    expectUntouched();
    EXPECT_TRUE(updater->canCheckForUpdates());
  }
}

TEST_F(SignedAppUpdaterTest, AWrongLengthOrABadSignatureStagesAndReplacesNothing) {
  const std::string goodSignature = key_.signBuild(5, kNewProgram);
  std::string otherBytes = kNewProgram;
  otherBytes[1] = 'X';
  TestSigningKey otherKey;
  struct Case {
    const char* name;
    std::uint64_t length;
    std::string signature;
    Code code;
  };
  const std::vector<Case> cases{
      {"length one byte longer", kNewProgram.size() + 1, goodSignature, Code::lengthMismatch},
      {"length one byte shorter", kNewProgram.size() - 1, goodSignature, Code::lengthMismatch},
      {"signature over other bytes", kNewProgram.size(), key_.signBuild(5, otherBytes), Code::badSignature},
      {"signature over the file alone", kNewProgram.size(), key_.signBytes(kNewProgram), Code::badSignature},
      {"signature by another key", kNewProgram.size(), otherKey.signBuild(5, kNewProgram), Code::badSignature},
      {"signature not base64", kNewProgram.size(), "not*base64", Code::badSignature},
      {"signature too short", kNewProgram.size(), goodSignature.substr(0, 40), Code::badSignature},
      {"signature empty", kNewProgram.size(), "", Code::badSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    serveBuild5(c.length, c.signature);
    auto updater = makeUpdater(http_);
    runCheck(*updater);
    ASSERT_TRUE(delegate_.finishError);
    EXPECT_EQ(delegate_.finishError->domain, "Vesk.AppUpdater");
    EXPECT_EQ(delegate_.finishError->code, static_cast<int>(c.code)) << delegate_.finishError->description;
    EXPECT_EQ(driver_.shown.back(), "error Vesk.AppUpdater " + std::to_string(static_cast<int>(c.code)));
    EXPECT_FALSE(delegate_.postponed);
    EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "willInstallUpdate 5"), 0);
    expectUntouched();
    EXPECT_TRUE(updater->canCheckForUpdates()) << "a failed cycle lets the next one start";
  }
}

// Verify that a genuine, signed older build offered under a higher build number is refused: the
// signature binds the bytes to the build they were released as.
TEST_F(SignedAppUpdaterTest, AnOlderSignedBuildOfferedAsANewerOneIsRefused) {
  localBuild_ = 5;
  const std::string build3 = std::string("\x7f" "ELF program, build 3\n") + std::string(2048, '\x33');
  server_.serve("/vesk-host-3", build3);
  serveFeed({itemXML(999, server_.url("/vesk-host-3"), build3.size(), key_.signBuild(3, build3), "9.9.9")});
  auto updater = makeUpdater(http_);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::badSignature)) << delegate_.finishError->description;
  expectUntouched();

  // The same build under its own number is not newer: nothing is offered at all.
  reset();
  serveFeed({itemXML(3, server_.url("/vesk-host-3"), build3.size(), key_.signBuild(3, build3))});
  runCheck(*updater);
  EXPECT_FALSE(delegate_.finishError);
  EXPECT_EQ(driver_.shown, (std::vector<std::string>{"checking", "upToDate"}));
  expectUntouched();
}

// Verify that a download that runs past the feed's length is stopped there: the transfer ends
// long before the server could send what it offered, nothing stays staged, and the process never
// held the body (its peak memory does not grow by anything near the offered size).
TEST_F(SignedAppUpdaterTest, ADownloadLongerThanDeclaredStopsAtTheDeclaredLength) {
  constexpr std::uint64_t kOffered = 1536ull * 1024 * 1024;  // 1.5 GiB
  platform::http::testing::LocalHttpServer::Route endless;
  endless.generatedBytes = kOffered;
  server_.serve("/vesk-host-5", endless);
  serveBuild5(1029, key_.signBuild(5, std::string(1029, 'a')));
  const std::uint64_t peakBefore = peakResidentKiB();
  auto updater = makeUpdater(http_);
  runCheck(*updater, 30000);
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::lengthMismatch)) << delegate_.finishError->description;
  ASSERT_TRUE(runEventsUntil([&] { return server_.delivery("/vesk-host-5").clientClosed; }));
  EXPECT_LT(server_.delivery("/vesk-host-5").bodyBytesWritten, 32ull * 1024 * 1024);
  EXPECT_LT(peakResidentKiB() - peakBefore, 128u * 1024u) << "KiB more at peak";
  expectUntouched();
}

// Verify that the download as a whole has a deadline, even when bytes keep coming in time for
// the stall timeout.
TEST_F(SignedAppUpdaterTest, ADownloadThatTakesTooLongEndsAtItsDeadline) {
  downloadDeadline_ = std::chrono::milliseconds(400);
  platform::http::testing::LocalHttpServer::Route slow;
  slow.body = kNewProgram;
  slow.trickle = std::chrono::milliseconds(20);
  server_.serve("/vesk-host-5", slow);
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::downloadFailed)) << delegate_.finishError->description;
  EXPECT_NE(delegate_.finishError->description.find("timedOut"), std::string::npos) << delegate_.finishError->description;
  expectUntouched();
}

// Verify that a download which stops moving after its headers ends at the stall limit, long
// before its half-hour deadline, and that the cycle is over: the owner may check again.
TEST_F(SignedAppUpdaterTest, AStalledDownloadEndsAtTheStallLimit) {
  downloadDeadline_ = std::chrono::minutes(30);
  stallLimit_ = std::chrono::milliseconds(300);
  platform::http::testing::LocalHttpServer::Route stalled;
  stalled.body = kNewProgram;
  stalled.trickle = std::chrono::milliseconds(60000);  // the headers, then nothing for a minute
  server_.serve("/vesk-host-5", stalled);
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  const auto started = std::chrono::steady_clock::now();
  runCheck(*updater, 10000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::downloadFailed)) << delegate_.finishError->description;
  EXPECT_NE(delegate_.finishError->description.find("timedOut"), std::string::npos) << delegate_.finishError->description;
  EXPECT_LT(took, std::chrono::seconds(5));
  expectUntouched();
  EXPECT_TRUE(updater->canCheckForUpdates());
}

// Verify that the owner's cancel in the window ends a download at once, wherever it stands
// (here stalled), with nothing staged, no error put in front of the owner, and the next check
// free to start.
TEST_F(SignedAppUpdaterTest, TheOwnerCancelsADownload) {
  platform::http::testing::LocalHttpServer::Route stalled;
  stalled.body = kNewProgram;
  stalled.trickle = std::chrono::milliseconds(60000);
  server_.serve("/vesk-host-5", stalled);
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  updater->checkForUpdates();
  ASSERT_TRUE(runEventsUntil([&] { return static_cast<bool>(driver_.cancel); }));
  // The server has the request and sent its headers; nothing more comes.
  ASSERT_TRUE(runEventsUntil([&] { return !server_.requested().empty() && server_.requested().back() == "/vesk-host-5"; }));
  runEventsUntil([] { return false; }, 100);
  const auto cancelledAt = std::chrono::steady_clock::now();
  driver_.cancel();
  driver_.cancel();  // a second press does nothing more
  ASSERT_TRUE(runEventsUntil([&] { return delegate_.finished; }, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::cancelled));
  EXPECT_EQ(driver_.shown, (std::vector<std::string>{"checking", "found 5", "downloading 5"})) << "no error shown";
  EXPECT_EQ(delegate_.finishedCycles, 1);
  ASSERT_TRUE(runEventsUntil([&] { return server_.delivery("/vesk-host-5").clientClosed; }));
  expectUntouched();
  EXPECT_TRUE(updater->canCheckForUpdates());
  // The cancel of a download that is over does nothing.
  driver_.cancel();
  EXPECT_EQ(delegate_.finishedCycles, 1);
}

// Verify that what is installed is what was verified: a staged file changed after its download
// was verified (while the relaunch waited for a session to end, or the build waited for the
// quit) is refused and removed, the program stays as it is and nothing is relaunched.
TEST_F(SignedAppUpdaterTest, AStagedFileChangedAfterVerificationIsNotInstalled) {
  const auto stagedFile = [&] {
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) {
      if (entry.path() != program_) return entry.path();
    }
    return fs::path();
  };
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Change> changes{
      {"one byte overwritten in place",
       [&](const fs::path& staged) {
         std::fstream file(staged, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(2);
         file.put('X');
       }},
      {"replaced by another file of the same size",
       [&](const fs::path& staged) {
         const fs::path other = staged.string() + ".other";
         std::string bytes = kNewProgram;
         bytes[2] = 'X';
         std::ofstream(other, std::ios::binary) << bytes;
         fs::rename(other, staged);
       }},
      {"grown", [&](const fs::path& staged) { std::ofstream(staged, std::ios::binary | std::ios::app) << "#!"; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    reset();
    relaunched_.clear();
    serveGoodFeed();
    auto updater = makeUpdater(http_);
    runCheck(*updater);
    ASSERT_TRUE(delegate_.postponed);
    const fs::path staged = stagedFile();
    ASSERT_FALSE(staged.empty());
    change.apply(staged);
    delegate_.postponed();
    ASSERT_TRUE(delegate_.finishError);
    EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::stagedFileChanged))
        << delegate_.finishError->description;
    EXPECT_EQ(driver_.shown.back(), "error Vesk.AppUpdater " + std::to_string(static_cast<int>(Code::stagedFileChanged)));
    expectUntouched();
    EXPECT_TRUE(updater->canCheckForUpdates());
  }
}

// Verify that installing and relaunching is one decision: when the application will not end
// (it became busy after the relaunch was allowed), nothing is renamed, the staged file goes,
// the cycle ends with that reason so the host can check again, and the owner is shown it.
TEST_F(SignedAppUpdaterTest, ARefusedRelaunchInstallsNothingAndEndsTheCycle) {
  serveGoodFeed();
  relaunchAccepted_ = false;
  auto updater = makeUpdater(http_);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  delegate_.postponed();
  EXPECT_EQ(relaunched_, std::vector<fs::path>{program_}) << "asked once";
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::relaunchRefused));
  EXPECT_EQ(driver_.shown.back(), "error Vesk.AppUpdater " + std::to_string(static_cast<int>(Code::relaunchRefused)));
  EXPECT_EQ(readFile(program_), kOldProgram);
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  EXPECT_TRUE(updater->canCheckForUpdates());

  // Accepted the next time: the same build installs.
  reset();
  relaunched_.clear();
  relaunchAccepted_ = true;
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  delegate_.postponed();
  EXPECT_EQ(readFile(program_), kNewProgram);
  EXPECT_EQ(relaunched_, std::vector<fs::path>{program_});
}

// Verify that staged files left by a process that stopped before installing them are removed
// when the updater starts; other files in the folder stay.
TEST_F(SignedAppUpdaterTest, StagedFilesACrashLeftBehindAreRemovedAtStart) {
  {
    // A staged file as a process that crashed would leave it: made by the updater's own staging,
    // kept under its name after the object that would have removed it went.
    auto made = StagedUpdate::begin(program_);
    ASSERT_TRUE(made.ok());
    std::optional<StagedUpdate> left(std::move(*made));
    ASSERT_TRUE(left->append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("abc"), 3)).ok());
    const fs::path name = left->path();
    const fs::path aside = program_.parent_path() / "aside";
    fs::copy_file(name, aside);
    left.reset();
    fs::rename(aside, name);
  }
  std::ofstream(program_.parent_path() / "notes.txt") << "keep";
  ASSERT_EQ(folderEntries(program_.parent_path()).size(), 3u);
  serveFeed({});
  auto updater = makeUpdater(http_);
  EXPECT_EQ(folderEntries(program_.parent_path()), (std::vector<std::string>{"notes.txt", "vesk-host"}));
}

// Verify that a release signed with the release script (openssl alone) installs: its public key
// is the updater's key, its item is the feed's item. The script runs as a release manager runs it.
TEST_F(SignedAppUpdaterTest, AReleaseSignedByTheReleaseScriptInstalls) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  const fs::path work = fs::path(folder_.path().toStdString()).parent_path() /
                        ("sign-release-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : std::string();
  };
  const std::string script = VESK_SIGN_RELEASE;
  // A program made as build 5: it carries the release stamp the script reads the build from.
  const std::string program = kNewProgram + "\nvesk-host-release version=1.5.0 build=5\n";
  std::ofstream(work / "vesk-host", std::ios::binary) << program;
  server_.serve("/vesk-host-5", program);
  std::string publicKey = run(script + " keygen '" + (work / "key.pem").string() + "'");
  ASSERT_FALSE(publicKey.empty());
  publicKey.erase(publicKey.find_last_not_of('\n') + 1);
  // The download URL is the local server's, for the test: plain http to "localhost".
  const std::string item = run(script + " sign '" + (work / "key.pem").string() + "' '" + (work / "vesk-host").string() +
                               "' 5 https://localhost/vesk-host-5 1.5.0");
  ASSERT_FALSE(item.empty());
  std::string local = item;
  local.replace(local.find("https://localhost/vesk-host-5"), std::string("https://localhost/vesk-host-5").size(),
                server_.url("/vesk-host-5"));
  server_.serve("/appcast.xml", "<rss version=\"2.0\"><channel>" + local + "</channel></rss>");
  SignedAppUpdaterConfig signedByScript = config();
  signedByScript.publicKey = publicKey;
  auto updater = makeUpdater(http_, signedByScript);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed) << (delegate_.finishError ? delegate_.finishError->description : "");
  delegate_.postponed();
  EXPECT_EQ(readFile(program_), program);
  EXPECT_EQ(driver_.shown.at(1), "found 5");
  fs::remove_all(work);
}

TEST_F(SignedAppUpdaterTest, OnlyHttpsFeedsAndDownloadsAreUsed) {
  platform::http::ScriptedHttpClient scripted;
  for (const char* feed : {"http://updates.vesk.app/appcast.xml", "http://127.0.0.1/appcast.xml",
                           "ftp://vesk.app/appcast.xml", "https://user:pw@vesk.app/appcast.xml", "appcast.xml"}) {
    SCOPED_TRACE(feed);
    SignedAppUpdaterConfig insecure = config();
    insecure.feedURL = feed;
    SignedAppUpdater updater(insecure, {scripted, executor_, defaults_, delegate_, driver_, {}, {}});
    const std::optional<AppUpdateError> failed = updater.start();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, static_cast<int>(Code::insecureURL));
  }
  EXPECT_TRUE(scripted.requests().empty());
  SignedAppUpdaterConfig secure = config();
  secure.feedURL = "https://vesk.app/appcast.xml";

  // The feed is fine, but it points the download at plain http elsewhere: no request goes out.
  scripted.push(platform::http::HttpResponse{
      200, {}, feedOf({itemXML(5, "http://mirror.example.org/vesk-host", kNewProgram.size(), key_.signBuild(5, kNewProgram))})});
  scripted.push(platform::http::HttpResponse{200, {}, kNewProgram});
  auto updater = makeUpdater(scripted, secure);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::insecureURL));
  EXPECT_EQ(scripted.requests().size(), 1u) << "only the feed was fetched";
  expectUntouched();
}

// Verify that an updater that cannot start says why when the owner checks, however often: the
// check fetches nothing, the window shows a failure naming the cause (a build without a key, or
// wrong settings), and the cycle ends with that error for the log.
TEST_F(SignedAppUpdaterTest, TheOwnersCheckOnAnUpdaterThatCouldNotStartSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(SignedAppUpdaterConfig&)> arrange;
    Code startCode;
    Code checkCode;
    std::string description;
  };
  const std::vector<Case> cases{
      {"no key", [](SignedAppUpdaterConfig& c) { c.publicKey.clear(); }, Code::noKey, Code::noKey,
       "no update key is configured"},
      {"a key that is not base64", [](SignedAppUpdaterConfig& c) { c.publicKey = "not base64!"; }, Code::badKey,
       Code::unusableSettings, "the update key is not base64"},
      {"a plain http feed", [](SignedAppUpdaterConfig& c) { c.feedURL = "http://updates.vesk.app/appcast.xml"; },
       Code::insecureURL, Code::unusableSettings, "the update feed is not an https URL: http://updates.vesk.app/appcast.xml"},
      {"a setting of the wrong type", [](SignedAppUpdaterConfig& c) { c.settingsProblem = "the setting is not a string"; },
       Code::badKey, Code::unusableSettings, "the setting is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    platform::http::ScriptedHttpClient scripted;
    SignedAppUpdaterConfig broken = config();
    c.arrange(broken);
    SignedAppUpdater updater(broken, {scripted, executor_, defaults_, delegate_, driver_, {}, {}});
    const std::optional<AppUpdateError> failed = updater.start();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, static_cast<int>(c.startCode));
    const std::string shown = "error " + std::string(SignedAppUpdater::kErrorDomain) + " " +
                              std::to_string(static_cast<int>(c.checkCode));
    for (int check = 1; check <= 2; ++check) {
      ASSERT_TRUE(updater.canCheckForUpdates());
      updater.checkForUpdates();
      EXPECT_EQ(delegate_.finishedCycles, check);
      ASSERT_TRUE(delegate_.finishError);
      EXPECT_EQ(*delegate_.finishError,
                (AppUpdateError{SignedAppUpdater::kErrorDomain, static_cast<int>(c.checkCode), c.description}));
      EXPECT_EQ(driver_.shown.back(), shown);
      EXPECT_EQ(driver_.shown.size(), static_cast<std::size_t>(check));
    }
    EXPECT_EQ(delegate_.calls, std::vector<std::string>({"didFinishUpdateCycle", "didFinishUpdateCycle"}));
    EXPECT_TRUE(scripted.requests().empty());
  }
}

TEST_F(SignedAppUpdaterTest, FeedFailuresRefusalsAndNoNewerBuildEndTheCycleWithoutDownloading) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<int> code;  // none: the cycle ends without an error
    std::vector<std::string> requested;
  };
  const std::vector<Case> cases{
      {"feed missing", [&] { server_.serve("/appcast.xml", "gone", 404); }, static_cast<int>(Code::feedUnavailable),
       {"/appcast.xml"}},
      {"feed malformed", [&] { server_.serve("/appcast.xml", "<rss><channel><item>"); },
       static_cast<int>(Code::malformedFeed), {"/appcast.xml"}},
      {"feed too large",
       [&] {
         platform::http::testing::LocalHttpServer::Route huge;
         huge.generatedBytes = 64ull * 1024 * 1024;
         server_.serve("/appcast.xml", huge);
       },
       static_cast<int>(Code::malformedFeed), {"/appcast.xml"}},
      {"nothing newer", [&] { serveFeed({}); }, std::nullopt, {"/appcast.xml"}},
      {"download missing",
       [&] { serveFeed({itemXML(5, server_.url("/nowhere"), kNewProgram.size(), key_.signBuild(5, kNewProgram))}); },
       static_cast<int>(Code::downloadFailed), {"/appcast.xml", "/nowhere"}},
      {"check refused",
       [&] {
         serveGoodFeed();
         delegate_.refusal = AppUpdateError{"Vesk.HostUpdate", 1, "busy"};
       },
       1, {}},
      {"found build refused",
       [&] {
         serveGoodFeed();
         delegate_.proceedRefusal = AppUpdateError{"Vesk.HostUpdate", 1, "busy"};
       },
       1, {"/appcast.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    const std::size_t before = server_.requested().size();
    auto updater = makeUpdater(http_);
    runCheck(*updater);
    EXPECT_TRUE(delegate_.finished);
    EXPECT_EQ(delegate_.finishError ? std::optional<int>(delegate_.finishError->code) : std::nullopt, c.code)
        << (delegate_.finishError ? delegate_.finishError->description : "");
    EXPECT_EQ(std::vector<std::string>(server_.requested().begin() + static_cast<std::ptrdiff_t>(before),
                                       server_.requested().end()),
              c.requested);
    expectUntouched();
  }
}

// Verify that a check asked for while a cycle runs (the menu item chosen again, the scheduled
// check) is refused: one feed fetch, one end of cycle; a check after the end runs again.
TEST_F(SignedAppUpdaterTest, ACheckWhileACycleRunsIsRefused) {
  server_.serve("/appcast.xml", "<rss><channel/></rss>");
  auto updater = makeUpdater(http_);
  ASSERT_TRUE(updater);
  const std::size_t before = server_.requested().size();
  updater->checkForUpdates();
  updater->checkForUpdates();
  ASSERT_TRUE(runEventsUntil([&] { return delegate_.finished; }));
  EXPECT_EQ(server_.requested().size(), before + 1);
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "didFinishUpdateCycle"), 1);
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "mayPerformUpdateCheck user"), 1);

  delegate_.finished = false;
  runCheck(*updater);
  EXPECT_EQ(server_.requested().size(), before + 2);
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "didFinishUpdateCycle"), 2);
}

// The folder holds a directory where the program should be: the rename fails after staging.
TEST_F(SignedAppUpdaterTest, AFailedReplaceEndsTheCycleWithItsErrorAndLeavesNothingStaged) {
  serveGoodFeed();
  fs::remove(program_);
  fs::create_directory(program_);
  std::ofstream(program_ / "keep") << "x";
  auto updater = makeUpdater(http_);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  delegate_.postponed();
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::installFailed)) << delegate_.finishError->description;
  EXPECT_EQ(driver_.shown.back(), "error Vesk.AppUpdater " + std::to_string(static_cast<int>(Code::installFailed)));
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  // The application had agreed to end: it starts what is at the program's path, still this build.
  EXPECT_EQ(relaunched_, std::vector<fs::path>{program_});
  EXPECT_TRUE(updater->canCheckForUpdates());
}

// Dropping the updater while the relaunch waits removes the staged file, and the kept
// continuation does nothing; so does an answer to a question the updater no longer asks.
TEST_F(SignedAppUpdaterTest, AnUpdaterThatGoesTakesItsStagedFileAlong) {
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  updater.reset();
  delegate_.postponed();
  expectUntouched();

  reset();
  driver_.choice.reset();
  updater = makeUpdater(http_);
  updater->checkForUpdates();
  ASSERT_TRUE(runEventsUntil([&] { return static_cast<bool>(driver_.pendingReply); }));
  updater.reset();
  driver_.pendingReply(UpdateChoice::install);
  runEventsUntil([] { return false; }, 100);
  EXPECT_EQ(server_.requested().back(), "/appcast.xml") << "nothing downloaded";
  expectUntouched();
}

}  // namespace
}  // namespace vesk::host::update
