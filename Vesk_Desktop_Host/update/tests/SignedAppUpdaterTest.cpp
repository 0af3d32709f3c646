#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/http/QtHttpClient.h"
#include "platform/http/ScriptedHttpClient.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host::update {
namespace {

namespace fs = std::filesystem;
using platform::qt::testing::runEventsUntil;
using Code = SignedAppUpdater::ErrorCode;

// A one-request-per-connection HTTP server on 127.0.0.1 that serves fixed bodies by path.
class TinyHttpServer {
 public:
  TinyHttpServer() {
    platform::qt::testing::application();
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  bool listening() const { return listening_; }
  std::string url(const std::string& path) const { return "http://localhost:" + std::to_string(server_.serverPort()) + path; }
  void serve(const std::string& path, std::string body, int status = 200) { routes_[path] = {status, std::move(body)}; }
  const std::vector<std::string>& requested() const { return requested_; }

 private:
  void answer(QTcpSocket* socket) {
    buffers_[socket] += socket->readAll().toStdString();
    const std::string& buffer = buffers_[socket];
    if (buffer.find("\r\n\r\n") == std::string::npos) return;
    std::istringstream line(buffer);
    std::string method, path;
    line >> method >> path;
    buffers_.erase(socket);
    requested_.push_back(path);
    const auto route = routes_.find(path);
    const int status = route == routes_.end() ? 404 : route->second.first;
    const std::string body = route == routes_.end() ? "not found" : route->second.second;
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(QByteArray::fromStdString(head + body));
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  bool listening_ = false;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::map<QTcpSocket*, std::string> buffers_;
  std::vector<std::string> requested_;
};

// An Ed25519 key made for the test, standing for the release key.
class TestSigningKey {
 public:
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~TestSigningKey() { EVP_PKEY_free(key_); }
  std::string publicKeyBase64() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
  }
  std::string sign(const std::string& bytes) const {
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64().toStdString();
  }

 private:
  EVP_PKEY* key_;
};

// Answers as the update controller would when idle; records every call.
class RecordingDelegate final : public AppUpdaterDelegate {
 public:
  std::optional<AppUpdateError> mayPerformUpdateCheck(UpdateCheckKind) override {
    calls.push_back("mayPerformUpdateCheck");
    return refusal;
  }
  std::optional<AppUpdateError> shouldProceedWithUpdate(const AppcastItem& item, UpdateCheckKind) override {
    calls.push_back("shouldProceedWithUpdate " + std::to_string(item.version));
    return std::nullopt;
  }
  void willInstallUpdate(const AppcastItem& item) override {
    calls.push_back("willInstallUpdate " + std::to_string(item.version));
  }
  bool shouldPostponeRelaunch(const AppcastItem&, std::function<void()> install) override {
    calls.push_back("shouldPostponeRelaunch");
    postponed = std::move(install);
    return true;
  }
  void didFinishUpdateCycle(UpdateCheckKind, const std::optional<AppUpdateError>& error) override {
    calls.push_back("didFinishUpdateCycle");
    finished = true;
    finishError = error;
  }

  std::optional<AppUpdateError> refusal;
  std::vector<std::string> calls;
  std::function<void()> postponed;
  bool finished = false;
  std::optional<AppUpdateError> finishError;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

  std::string enclosure(const std::string& url, std::uint64_t length, const std::string& signature) {
    return "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) + "\" edSignature=\"" + signature +
           "\"/>";
  }
  // A feed offering build 5 with the given enclosure.
  void serveFeed(const std::string& enclosureXML) {
    server_.serve("/appcast.xml", "<rss version=\"2.0\"><channel><item><version>5</version>" + enclosureXML +
                                      "</item></channel></rss>");
  }
  void serveGoodFeed() { serveFeed(enclosure(server_.url("/vesk-host-5"), kNewProgram.size(), key_.sign(kNewProgram))); }

  SignedAppUpdaterConfig config() {
    return SignedAppUpdaterConfig{server_.url("/appcast.xml"), key_.publicKeyBase64(), 1, program_};
  }
  std::unique_ptr<SignedAppUpdater> makeUpdater(platform::http::HttpClient& http) {
    auto made = SignedAppUpdater::create(config(), http, executor_, delegate_, [this](const fs::path& path) {
      relaunched_.push_back(path);
    });
    EXPECT_TRUE(made.ok()) << made.error().description;
    return made.ok() ? std::move(*made) : nullptr;
  }
  // Runs one user check until it either ends or asks to postpone the relaunch.
  void runCheck(SignedAppUpdater& updater) {
    updater.checkForUpdates();
    ASSERT_TRUE(runEventsUntil([&] { return delegate_.finished || delegate_.postponed; }));
  }
  void expectUntouched() {
    EXPECT_EQ(readFile(program_), kOldProgram);
    EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"}) << "nothing staged";
    EXPECT_TRUE(relaunched_.empty());
  }

  platform::qt::QtExecutor executor_;
  platform::http::QtHttpClient http_;
  TinyHttpServer server_;
  QTemporaryDir folder_;
  fs::path program_;
  TestSigningKey key_;
  RecordingDelegate delegate_;
  std::vector<fs::path> relaunched_;
};

TEST_F(SignedAppUpdaterTest, AGoodUpdateIsStagedBesideTheProgramThenSwappedInAndRelaunched) {
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  ASSERT_TRUE(updater);
  runCheck(*updater);

  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"mayPerformUpdateCheck", "shouldProceedWithUpdate 5",
                                                       "willInstallUpdate 5", "shouldPostponeRelaunch"}));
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

TEST_F(SignedAppUpdaterTest, AWrongLengthOrABadSignatureStagesAndReplacesNothing) {
  const std::string url = server_.url("/vesk-host-5");
  const std::string goodSignature = key_.sign(kNewProgram);
  std::string otherBytes = kNewProgram;
  otherBytes[1] = 'X';
  TestSigningKey otherKey;
  struct Case {
    const char* name;
    std::string enclosure;
    Code code;
  };
  const std::vector<Case> cases{
      {"length one byte longer", enclosure(url, kNewProgram.size() + 1, goodSignature), Code::lengthMismatch},
      {"length one byte shorter", enclosure(url, kNewProgram.size() - 1, goodSignature), Code::lengthMismatch},
      {"signature over other bytes", enclosure(url, kNewProgram.size(), key_.sign(otherBytes)), Code::badSignature},
      {"signature by another key", enclosure(url, kNewProgram.size(), otherKey.sign(kNewProgram)), Code::badSignature},
      {"signature not base64", enclosure(url, kNewProgram.size(), "not*base64"), Code::badSignature},
      {"signature too short", enclosure(url, kNewProgram.size(), goodSignature.substr(0, 40)), Code::badSignature},
      {"signature empty", enclosure(url, kNewProgram.size(), ""), Code::badSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = RecordingDelegate{};
    serveFeed(c.enclosure);
    auto updater = makeUpdater(http_);
    ASSERT_TRUE(updater);
    runCheck(*updater);
    ASSERT_TRUE(delegate_.finishError);
    EXPECT_EQ(delegate_.finishError->domain, "Vesk.AppUpdater");
    EXPECT_EQ(delegate_.finishError->code, static_cast<int>(c.code)) << delegate_.finishError->description;
    EXPECT_FALSE(delegate_.postponed);
    EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "willInstallUpdate 5"), 0);
    expectUntouched();
    EXPECT_TRUE(updater->canCheckForUpdates()) << "a failed cycle lets the next one start";
  }
}

TEST_F(SignedAppUpdaterTest, OnlyHttpsFeedsAndDownloadsAreUsed) {
  platform::http::ScriptedHttpClient scripted;
  for (const char* feed : {"http://updates.vesk.app/appcast.xml", "http://127.0.0.1/appcast.xml",
                           "ftp://vesk.app/appcast.xml", "https://user:pw@vesk.app/appcast.xml", "appcast.xml"}) {
    SCOPED_TRACE(feed);
    SignedAppUpdaterConfig insecure = config();
    insecure.feedURL = feed;
    auto made = SignedAppUpdater::create(insecure, scripted, executor_, delegate_, {});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, static_cast<int>(Code::insecureURL));
  }
  SignedAppUpdaterConfig secure = config();
  secure.feedURL = "https://vesk.app/appcast.xml";
  EXPECT_TRUE(SignedAppUpdater::create(secure, scripted, executor_, delegate_, {}).ok());

  // The feed is fine, but it points the download at plain http elsewhere: no request goes out.
  const std::string feed = "<rss version=\"2.0\"><channel><item><version>5</version>" +
                           enclosure("http://mirror.example.org/vesk-host", kNewProgram.size(), key_.sign(kNewProgram)) +
                           "</item></channel></rss>";
  scripted.push(platform::http::HttpResponse{200, {}, feed});
  scripted.push(platform::http::HttpResponse{200, {}, kNewProgram});
  auto updater = SignedAppUpdater::create(secure, scripted, executor_, delegate_, {});
  ASSERT_TRUE(updater.ok());
  runCheck(**updater);
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::insecureURL));
  EXPECT_EQ(scripted.requests().size(), 1u) << "only the feed was fetched";
  expectUntouched();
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
      {"nothing newer", [&] { server_.serve("/appcast.xml", "<rss><channel/></rss>"); }, std::nullopt,
       {"/appcast.xml"}},
      {"download missing",
       [&] { serveFeed(enclosure(server_.url("/nowhere"), kNewProgram.size(), key_.sign(kNewProgram))); },
       static_cast<int>(Code::downloadFailed), {"/appcast.xml", "/nowhere"}},
      {"check refused",
       [&] {
         serveGoodFeed();
         delegate_.refusal = AppUpdateError{"Vesk.HostUpdate", 1, "busy"};
       },
       1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = RecordingDelegate{};
    c.arrange();
    const std::size_t before = server_.requested().size();
    auto updater = makeUpdater(http_);
    ASSERT_TRUE(updater);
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
  EXPECT_EQ(std::count(delegate_.calls.begin(), delegate_.calls.end(), "mayPerformUpdateCheck"), 1);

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
  ASSERT_TRUE(updater);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  delegate_.postponed();
  ASSERT_TRUE(delegate_.finishError);
  EXPECT_EQ(delegate_.finishError->code, static_cast<int>(Code::installFailed)) << delegate_.finishError->description;
  EXPECT_EQ(folderEntries(program_.parent_path()), std::vector<std::string>{"vesk-host"});
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_TRUE(updater->canCheckForUpdates());
}

// Dropping the updater while the relaunch waits removes the staged file, and the kept
// continuation does nothing.
TEST_F(SignedAppUpdaterTest, AnUpdaterThatGoesTakesItsStagedFileAlong) {
  serveGoodFeed();
  auto updater = makeUpdater(http_);
  ASSERT_TRUE(updater);
  runCheck(*updater);
  ASSERT_TRUE(delegate_.postponed);
  updater.reset();
  delegate_.postponed();
  expectUntouched();
}

}  // namespace
}  // namespace vesk::host::update
