// The headless host's commands, against a service on 127.0.0.1 that takes every request and never
// answers it, so that a pairing or an unregistering stays in flight as long as a test needs.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host {
namespace {

using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

// Accepts connections and holds them open without a reply, keeping the request line of each.
class SilentService {
 public:
  bool listen() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        held_.emplace_back(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
          if (!socket->canReadLine()) return;
          requestLines_.push_back(socket->readLine().trimmed().toStdString());
          socket->readAll();
        });
      }
    });
    return server_.listen(QHostAddress::LocalHost);
  }
  std::string baseURL() const { return "http://localhost:" + std::to_string(server_.serverPort()); }
  // How many requests went to a path that holds `part`.
  std::size_t requestsTo(const std::string& part) const {
    const auto holdsPart = [&](const std::string& line) { return line.find(part) != std::string::npos; };
    return static_cast<std::size_t>(std::count_if(requestLines_.begin(), requestLines_.end(), holdsPart));
  }

 private:
  QTcpServer server_;
  std::vector<std::unique_ptr<QTcpSocket>> held_;
  std::vector<std::string> requestLines_;
};

class HeadlessHostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_TRUE(service.listen());
    auto url = APIBaseURL::parse(service.baseURL());
    ASSERT_TRUE(url.has_value());
    settings.serviceURL = *url;
    settings.serviceOnLoopback = true;
    settings.secretStore = HeadlessSettings::SecretStoreKind::memory;
    host = std::make_unique<HeadlessHost>(settings, defaults);
    runEventsUntil([] { return false; }, 100);
  }
  void TearDown() override {
    host.reset();
    runEventsUntil([] { return false; }, 50);
  }

  // What the host wrote to standard error while carrying out `line`, and what `command` said.
  std::pair<bool, std::string> commandWithErrors(const std::string& line) {
    ::testing::internal::CaptureStderr();
    const bool known = host->command(line);
    return {known, ::testing::internal::GetCapturedStderr()};
  }

  SilentService service;
  HeadlessSettings settings;
  runtime::MemoryPreferencesStore defaults;
  std::unique_ptr<HeadlessHost> host;
};

// Verify that the host knows its four commands and nothing else, "pair" only with its argument.
TEST_F(HeadlessHostCommandTest, KnowsItsCommandsAndNothingElse) {
  const struct {
    const char* line;
    bool known;
  } cases[] = {
      {"disconnect", true}, {"", false},         {"pair", false}, {"PAIR 123456", false},
      {"quitting", false},  {" quit", false},    {"unregister now", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(host->command(c.line), c.known);
  }
}

// Verify that a pairing in flight refuses a second "pair" and an "unregister" with a line that
// says why, and goes on: the service still holds the one claim.
TEST_F(HeadlessHostCommandTest, APairingInFlightRefusesPairAndUnregister) {
  const auto [pairKnown, pairErrors] = commandWithErrors("pair 123456");
  EXPECT_TRUE(pairKnown);
  EXPECT_EQ(pairErrors, "");
  ASSERT_TRUE(runEventsUntil([&] { return service.requestsTo("/claim") == 1; }, 5000));

  for (const std::string command : {"pair", "unregister"}) {
    SCOPED_TRACE(command);
    const auto [known, errors] = commandWithErrors(command == "pair" ? "pair 654321" : command);
    EXPECT_TRUE(known);
    EXPECT_EQ(errors, "vesk-host: \"" + command +
                          "\" refused: pairing is still in progress; try again once it has finished\n");
  }
  runEventsUntil([] { return false; }, 200);
  EXPECT_EQ(service.requestsTo("/claim"), 1u) << "a refused pairing sends nothing";
  EXPECT_EQ(service.requestsTo("/v1/auth/logout"), 0u) << "a refused unregistering sends nothing";
}

// Verify that after "quit" the host only finishes what it was doing: every later line is taken
// and nothing new starts, not even a pairing.
TEST_F(HeadlessHostCommandTest, AfterQuitCommandsStartNothing) {
  EXPECT_TRUE(host->command("quit"));
  runEventsUntil([] { return false; }, 100);
  for (const char* line : {"pair 123456", "unregister", "disconnect", "quit", "nonsense"}) {
    SCOPED_TRACE(line);
    const auto [known, errors] = commandWithErrors(line);
    EXPECT_TRUE(known);
    EXPECT_EQ(errors, "");
  }
  runEventsUntil([] { return false; }, 200);
  EXPECT_EQ(service.requestsTo("/claim"), 0u);
}

}  // namespace
}  // namespace vesk::host
