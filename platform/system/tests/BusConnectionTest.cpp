#include <gtest/gtest.h>

#include <QCoreApplication>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system/BusConnection.h"
#include "platform/system/SessionBusReturn.h"
#include "platform/system/tests/PrivateSessionBus.h"

namespace vesk::platform::system {
namespace {

using namespace std::chrono_literals;

QCoreApplication& busApplication() {
  static int argc = 1;
  static char name[] = "vesk_platform_system_bus_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

// Verify which addresses are found answering: a daemon that serves (the test's own), the same
// daemon frozen (SIGSTOP: its socket still accepts), a socket path where nothing listens, and an
// address the question cannot reach (Qt decides for it); each within the budget.
TEST(BusConnectionTest, VerifyWhichDaemonsAnswerTheHandshakeWithinTheBudget) {
  busApplication();
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  ASSERT_FALSE(bus.address().isEmpty());
  const std::string address = bus.address().toStdString();
  const pid_t daemon = static_cast<pid_t>(bus.processId());
  struct Case {
    const char* what;
    std::string address;
    bool frozen;
    bool answers;
  };
  const Case cases[] = {
      {"a serving daemon", address, false, true},
      {"a frozen daemon", address, true, false},
      {"no daemon at the path", "unix:path=/nonexistent/vesk-test-bus", false, false},
      {"a second entry that serves", "unix:path=/nonexistent/vesk-test-bus;" + address, false, true},
      {"a transport that is not asked", "tcp:host=127.0.0.1,port=1", false, true},
      {"an empty address", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.frozen) ::kill(daemon, SIGSTOP);
    const auto began = std::chrono::steady_clock::now();
    const bool answered = busAnswers(c.address, 400ms);
    const auto took = std::chrono::steady_clock::now() - began;
    if (c.frozen) ::kill(daemon, SIGCONT);
    EXPECT_EQ(answered, c.answers);
    EXPECT_LT(took, 600ms);
  }
}

// Verify that a connection asked for while the daemon is frozen is none once the budget has
// passed, and that the daemon, gone on, is connected.
TEST(BusConnectionTest, VerifyThatAFrozenDaemonIsNoConnectionAndAThawedOneIs) {
  busApplication();
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  const std::string address = bus.address().toStdString();
  const pid_t daemon = static_cast<pid_t>(bus.processId());
  ::kill(daemon, SIGSTOP);
  const auto began = std::chrono::steady_clock::now();
  const std::optional<QDBusConnection> frozen = connectToBusFromStart(address, "vesk-test-frozen", 500ms);
  const auto took = std::chrono::steady_clock::now() - began;
  ::kill(daemon, SIGCONT);
  EXPECT_FALSE(frozen.has_value());
  EXPECT_LT(took, 1500ms);
  const std::optional<QDBusConnection> thawed = connectToBusFromStart(address, "vesk-test-thawed", 2s);
  ASSERT_TRUE(thawed.has_value());
  EXPECT_TRUE(thawed->isConnected());
  QDBusConnection::disconnectFromBus("vesk-test-thawed");
}

// Verify that a session bus that serves is kept, and that a frozen one is left out: the process's
// environment then names an address that no connect reaches, and a connect to it fails at once.
TEST(BusConnectionTest, VerifyThatASessionBusThatDoesNotAnswerIsLeftOut) {
  busApplication();
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  const std::string address = bus.address().toStdString();
  const pid_t daemon = static_cast<pid_t>(bus.processId());
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_FALSE(leaveOutSessionBusThatDoesNotAnswer(address, 400ms));
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), address);

  ::kill(daemon, SIGSTOP);
  const bool leftOut = leaveOutSessionBusThatDoesNotAnswer(address, 400ms);
  ::kill(daemon, SIGCONT);
  EXPECT_TRUE(leftOut);
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), kNoSessionBusAddress);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(busAnswers(kNoSessionBusAddress, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  if (before == nullptr) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Verify that a session bus left out because its daemon was stopped at start is taken back once
// the daemon answers: the daemon stays stopped for 2 s (well past the watch's 200 ms look) and
// nothing is told meanwhile; after it goes on, the environment names the bus again and the watch
// says so, within 10 s. A watch let go while the daemon is stopped returns at once and never
// calls.
TEST(BusConnectionTest, VerifyThatALeftOutSessionBusIsTakenBackOnceItsDaemonAnswers) {
  busApplication();
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  const std::string address = bus.address().toStdString();
  const pid_t daemon = static_cast<pid_t>(bus.processId());
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = before != nullptr ? before : "";

  ::kill(daemon, SIGSTOP);
  ASSERT_TRUE(leaveOutSessionBusThatDoesNotAnswer(address, 200ms));
  std::atomic<int> forgotten{0};
  {
    SessionBusReturn letGo(address, [&forgotten] { ++forgotten; }, 200ms);
  }
  std::mutex mutex;
  std::condition_variable told;
  bool answered = false;
  SessionBusReturn watch(address, [&] {
    std::lock_guard lock(mutex);
    answered = true;
    told.notify_all();
  }, 200ms);
  std::this_thread::sleep_for(2s);  // the daemon's stop, not a wait for the watch
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(answered) << "told while the daemon was stopped";
  }
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), kNoSessionBusAddress);
  const auto wentOn = std::chrono::steady_clock::now();
  ::kill(daemon, SIGCONT);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(told.wait_for(lock, 10s, [&] { return answered; })) << "the daemon answers and the watch never said so";
  }
  std::printf("the left-out bus was taken back %lld ms after its daemon went on\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - wentOn).count()));
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
  EXPECT_EQ(forgotten.load(), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  if (before == nullptr) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vesk::platform::system
