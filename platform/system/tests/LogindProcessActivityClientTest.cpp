#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/system/LogindProcessActivityClient.h"
#include "platform/system/tests/PrivateSessionBus.h"

namespace vesk::platform::system {
namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "vesk_platform_system_logind_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The logind manager's Inhibit as the fake answers it: every call is recorded, and the reply is
// the write end of a fresh pipe, whose read end the fake keeps to see when the inhibitor goes.
class FakeLogind final : public QDBusVirtualObject {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int readEnd = -1;
  };

  ~FakeLogind() override {
    for (const Inhibitor& inhibitor : inhibitors) ::close(inhibitor.readEnd);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != LogindProcessActivityClient::kInterface || message.member() != "Inhibit") return false;
    if (refuse) {
      connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "refused"));
      return true;
    }
    const QList<QVariant> arguments = message.arguments();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    inhibitors.push_back({arguments.value(0).toString().toStdString(), arguments.value(1).toString().toStdString(),
                          arguments.value(2).toString().toStdString(), arguments.value(3).toString().toStdString(),
                          ends[0]});
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
    ::close(ends[1]);
    return true;
  }

  // True when every copy of the inhibitor's descriptor is closed (its read end sees the end).
  // The bus library lets go of the copy in the sent reply on its own thread, a moment after the
  // reply left: a release is waited for up to `waitMs`.
  bool released(std::size_t index, int waitMs = 0) const {
    pollfd poll{inhibitors.at(index).readEnd, POLLIN, 0};
    return ::poll(&poll, 1, waitMs) == 1 && (poll.revents & (POLLHUP | POLLIN)) != 0;
  }

  std::vector<Inhibitor> inhibitors;
  bool refuse = false;
};

// A private bus daemon started by this fixture (and stopped by its PID), the fake logind
// registered on one connection and the client under test calling from another.
class LogindProcessActivityClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
    QDBusConnection service = QDBusConnection::connectToBus(bus_.address(), "fake-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(LogindProcessActivityClient::kService));
    // The client waits for the reply without running the event loop: the fake answers on a
    // thread of its own, as a real logind would from its own process.
    thread_.start();
    logind_.moveToThread(&thread_);
    ASSERT_TRUE(service.registerVirtualObject(LogindProcessActivityClient::kPath, &logind_));
    clientBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "client"));
  }
  void TearDown() override {
    clientBus_.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("fake-logind");
    thread_.quit();
    thread_.wait();
    bus_.stop();
  }

  testing::PrivateSessionBus bus_;
  QThread thread_;
  FakeLogind logind_;
  std::unique_ptr<QDBusConnection> clientBus_;
};

// Verify that idle-sleep activities take a blocking "idle" inhibitor with the reason, that the
// descriptor is the token (closing it on end releases the inhibitor), and that the waiting
// activity asks logind for nothing and gets the null token.
TEST_F(LogindProcessActivityClientTest, InhibitorFollowsTheToken) {
  LogindProcessActivityClient client(*clientBus_, nullptr);
  const ProcessActivityToken waiting = client.begin(0xEFFFFF, "waiting");
  EXPECT_TRUE(waiting.isNull());
  EXPECT_TRUE(logind_.inhibitors.empty());

  const ProcessActivityToken standby = client.begin(0x100000, "Keep the Mac available");
  ASSERT_FALSE(standby.isNull());
  const ProcessActivityToken serving = client.begin(0x10000FFFFFF, "serving");
  ASSERT_FALSE(serving.isNull());
  ASSERT_EQ(logind_.inhibitors.size(), 2u);
  EXPECT_EQ(logind_.inhibitors[0].what, "idle");
  EXPECT_EQ(logind_.inhibitors[0].who, "Vesk Desktop Host");
  EXPECT_EQ(logind_.inhibitors[0].why, "Keep the Mac available");
  EXPECT_EQ(logind_.inhibitors[0].mode, "block");
  EXPECT_FALSE(logind_.released(0));
  EXPECT_FALSE(logind_.released(1));

  client.end(serving);
  EXPECT_TRUE(logind_.released(1, 2000));
  EXPECT_FALSE(logind_.released(0)) << "ending one activity keeps the other";
  client.end(serving);
  client.end(waiting);
  client.end(standby);
  EXPECT_TRUE(logind_.released(0, 2000));
}

// Verify that a refusing logind, or none at all, gives the null token and no crash.
TEST_F(LogindProcessActivityClientTest, RefusalOrNoLogindIsTheNullToken) {
  logind_.refuse = true;
  LogindProcessActivityClient client(*clientBus_, nullptr);
  EXPECT_TRUE(client.begin(0x100000, "standby").isNull());

  QDBusConnection::disconnectFromBus("fake-logind");
  LogindProcessActivityClient orphan(*clientBus_, nullptr);
  EXPECT_TRUE(orphan.begin(0x100000, "standby").isNull());

  LogindProcessActivityClient unconnected(QDBusConnection("nowhere"), nullptr);
  EXPECT_TRUE(unconnected.begin(0x100000, "standby").isNull());
}

// Verify that the client's destruction releases what it still holds (the process quitting).
TEST_F(LogindProcessActivityClientTest, DestructionReleasesHeldInhibitors) {
  {
    LogindProcessActivityClient client(*clientBus_, nullptr);
    ASSERT_FALSE(client.begin(0x100000, "standby").isNull());
    EXPECT_FALSE(logind_.released(0));
  }
  EXPECT_TRUE(logind_.released(0, 2000));
}

}  // namespace
}  // namespace vesk::platform::system
