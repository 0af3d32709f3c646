#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>

#include <atomic>
#include <thread>

#include "Vesk_Desktop_Host/ui/SingleInstance.h"
#include "platform/system/tests/PrivateSessionBus.h"

namespace vesk::host::ui {
namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "vesk_host_ui_single_instance";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return *app;
}

// A private session bus started by the test and stopped by its PID.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("first");
    bus_.stop();
  }

  platform::system::testing::PrivateSessionBus bus_;
};

// Verify that the first start owns the name, and that a second start (another process in life,
// another connection and thread here) is told to end after the first was asked to show itself.
TEST_F(SingleInstanceTest, ASecondStartRaisesTheFirst) {
  int shown = 0;
  SingleInstance first(QDBusConnection::connectToBus(bus_.address(), "first"), [&shown] { ++shown; });
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);

  std::atomic<int> secondOutcome{-1};
  std::thread second([&] {
    {
      SingleInstance other(QDBusConnection::connectToBus(bus_.address(), "second"), [] {});
      secondOutcome = static_cast<int>(other.claim());
    }
    QDBusConnection::disconnectFromBus("second");
  });
  QDeadlineTimer deadline(5000);
  while (secondOutcome < 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  second.join();
  EXPECT_EQ(secondOutcome, static_cast<int>(SingleInstance::Outcome::raisedOther));
  EXPECT_EQ(shown, 1);
}

// Verify that without a bus the application runs on, unguarded.
TEST_F(SingleInstanceTest, NoBusIsUnavailable) {
  SingleInstance lonely(QDBusConnection("nowhere"), [] {});
  EXPECT_EQ(lonely.claim(), SingleInstance::Outcome::unavailable);
}

}  // namespace
}  // namespace vesk::host::ui
