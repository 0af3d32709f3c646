#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/ui/SingleInstance.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/qt/QtExecutor.h"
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
    QDBusConnection::disconnectFromBus("vesk-single-instance");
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

// Runs the event loop until `done()` holds or `cap` has passed.
template <typename Done>
void runEventsUntil(Done done, std::chrono::milliseconds cap) {
  QDeadlineTimer deadline(cap.count());
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Stops the test's bus daemon (SIGSTOP) `after` from now, on a thread of its own, and lets it go
// on (SIGCONT) `held` later; joined (and the daemon let go on) by the destructor at the latest.
class BusStall {
 public:
  BusStall(pid_t daemon, std::chrono::milliseconds after, std::chrono::milliseconds held)
      : daemon_(daemon), thread_([this, after, held] {
          std::this_thread::sleep_for(after);
          ::kill(daemon_, SIGSTOP);
          std::this_thread::sleep_for(held);
          ::kill(daemon_, SIGCONT);
          over_ = true;
        }) {}
  ~BusStall() {
    thread_.join();
    ::kill(daemon_, SIGCONT);
  }
  bool over() const { return over_; }

 private:
  pid_t daemon_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// Verify that a start whose session bus daemon is frozen (SIGSTOP: its socket accepts and it
// answers nothing) goes on within the start's bound, its main thread never held (the longest
// stall of its queue printed), with the claim pending; once the daemon goes on (SIGCONT) the
// claim ends as the name's owner.
TEST_F(SingleInstanceTest, AFrozenBusLeavesTheClaimPendingUntilItAnswers) {
  using namespace std::chrono_literals;
  const pid_t daemon = static_cast<pid_t>(bus_.processId());
  platform::qt::QtExecutor main;
  runtime::QueueStallMeter meter(main);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const auto began = std::chrono::steady_clock::now();
  std::optional<SingleInstance::Outcome> later;
  SingleInstance frozen(bus_.address().toStdString(), [] {});
  const SingleInstance::Outcome outcome = frozen.claim([&later](SingleInstance::Outcome o) { later = o; });
  const auto took = std::chrono::steady_clock::now() - began;
  runEventsUntil([] { return false; }, 1s);
  ::kill(daemon, SIGCONT);
  runEventsUntil([&] { return later.has_value(); }, 20s);
  meter.stop();
  std::printf("a start with its session bus frozen went on after %lld ms, the claim pending\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  meter.print("a start whose session bus is frozen");
  EXPECT_EQ(outcome, SingleInstance::Outcome::pending);
  EXPECT_LT(took, SingleInstance::kStartBudget + 1500ms);
  EXPECT_EQ(later, SingleInstance::Outcome::primary);
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
}

// Verify that a name request the frozen daemon answers after the request's budget, giving the
// name, leaves an owner that answers: a later start finds it and raises it instead of running
// beside it.
TEST_F(SingleInstanceTest, ANameGivenAfterTheBudgetLeavesAnOwnerThatALaterStartFinds) {
  using namespace std::chrono_literals;
  const pid_t daemon = static_cast<pid_t>(bus_.processId());
  std::atomic<int> shown{0};
  SingleInstance first(QDBusConnection::connectToBus(bus_.address(), "first"), [&shown] { ++shown; });
  ASSERT_TRUE(QDBusConnection(QStringLiteral("first")).isConnected());
  SingleInstance::Outcome outcome;
  {
    BusStall stall(daemon, 0ms, SingleInstance::kRequestBudget + 1500ms);
    std::this_thread::sleep_for(100ms);
    outcome = first.claim();
  }
  runEventsUntil([] { return false; }, 1s);
  std::printf("the first start's claim with its name request unanswered for %lld ms: outcome %d\n",
              static_cast<long long>((SingleInstance::kRequestBudget + 1500ms).count()), static_cast<int>(outcome));

  std::atomic<int> secondOutcome{-1};
  std::thread second([&] {
    {
      SingleInstance other(QDBusConnection::connectToBus(bus_.address(), "second"), [] {});
      secondOutcome = static_cast<int>(other.claim());
    }
    QDBusConnection::disconnectFromBus("second");
  });
  runEventsUntil([&] { return secondOutcome >= 0 && shown > 0; }, 20s);
  second.join();
  EXPECT_EQ(secondOutcome, static_cast<int>(SingleInstance::Outcome::raisedOther));
  EXPECT_EQ(shown, 1);
}

// Verify that whatever moment of a second start the bus stalls in, the second start ends up
// raising the first (at once or once the bus answers), and the first is asked to show itself.
TEST_F(SingleInstanceTest, ASecondStartRaisesTheFirstWhateverMomentTheBusStallsIn) {
  using namespace std::chrono_literals;
  const pid_t daemon = static_cast<pid_t>(bus_.processId());
  std::atomic<int> shown{0};
  SingleInstance first(QDBusConnection::connectToBus(bus_.address(), "first"), [&shown] { ++shown; });
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
  const std::chrono::milliseconds moments[] = {0ms, 1ms, 3ms, 10ms, 30ms};
  int expectedShown = 0;
  for (const std::chrono::milliseconds moment : moments) {
    SCOPED_TRACE(moment.count());
    std::optional<SingleInstance::Outcome> later;
    SingleInstance::Outcome outcome;
    {
      SingleInstance second(bus_.address().toStdString(), [] {});
      BusStall stall(daemon, moment, SingleInstance::kRequestBudget + 1000ms);
      outcome = second.claim([&later](SingleInstance::Outcome o) { later = o; });
      runEventsUntil([&] { return stall.over() && (outcome != SingleInstance::Outcome::pending || later); }, 20s);
      if (outcome == SingleInstance::Outcome::pending) EXPECT_EQ(later, SingleInstance::Outcome::raisedOther);
      else EXPECT_EQ(outcome, SingleInstance::Outcome::raisedOther);
    }
    QDBusConnection::disconnectFromBus("vesk-single-instance");
    ++expectedShown;
    runEventsUntil([&] { return shown >= expectedShown; }, 10s);
    EXPECT_EQ(shown, expectedShown);
  }
}

// The session bus a start sees when its daemon did not answer in time (the start left it out).
const std::string kLeftOutBus = "unix:path=/dev/null/no-session-bus";

// Verify that a start that found no bus makes its claim once the bus answers, with the main thread
// never waiting on the bus meanwhile (the longest stall of its queue printed), and that a later
// start then finds it and raises it instead of running beside it.
TEST_F(SingleInstanceTest, AStartWithoutItsBusClaimsTheNameOnceTheBusAnswers) {
  using namespace std::chrono_literals;
  std::atomic<int> shown{0};
  SingleInstance first(kLeftOutBus, [&shown] { ++shown; });
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::unavailable);
  platform::qt::QtExecutor main;
  runtime::QueueStallMeter meter(main);
  std::optional<SingleInstance::Outcome> again;
  first.claimAgain(bus_.address().toStdString(), [&again](SingleInstance::Outcome outcome) { again = outcome; });
  runEventsUntil([&] { return again.has_value(); }, 20s);
  meter.stop();
  meter.print("a claim made again once the bus answers");
  ASSERT_EQ(again, SingleInstance::Outcome::primary);
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);

  std::atomic<int> secondOutcome{-1};
  std::thread second([&] {
    {
      SingleInstance other(QDBusConnection::connectToBus(bus_.address(), "second"), [] {});
      secondOutcome = static_cast<int>(other.claim());
    }
    QDBusConnection::disconnectFromBus("second");
  });
  runEventsUntil([&] { return secondOutcome >= 0; }, 20s);
  second.join();
  EXPECT_EQ(secondOutcome, static_cast<int>(SingleInstance::Outcome::raisedOther));
  EXPECT_EQ(shown, 1);
}

// Verify that when another start took the name while this one had no bus, the claim made again
// asks the owner to show its dashboard and says this one should end; a second call while the
// claim runs starts nothing more.
TEST_F(SingleInstanceTest, AClaimMadeAgainAfterAnotherStartTookTheNameRaisesThatOne) {
  using namespace std::chrono_literals;
  std::atomic<int> shown{0};
  SingleInstance owner(QDBusConnection::connectToBus(bus_.address(), "first"), [&shown] { ++shown; });
  ASSERT_EQ(owner.claim(), SingleInstance::Outcome::primary);
  SingleInstance late(kLeftOutBus, [] {});
  ASSERT_EQ(late.claim(), SingleInstance::Outcome::unavailable);
  int outcomes = 0;
  std::optional<SingleInstance::Outcome> again;
  const auto record = [&](SingleInstance::Outcome outcome) {
    ++outcomes;
    again = outcome;
  };
  late.claimAgain(bus_.address().toStdString(), record);
  late.claimAgain(bus_.address().toStdString(), record);
  runEventsUntil([&] { return again.has_value() && shown > 0; }, 20s);
  EXPECT_EQ(again, SingleInstance::Outcome::raisedOther);
  EXPECT_EQ(shown, 1);
  runEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(outcomes, 1);
}

// Verify that a claim made again against a bus daemon that is frozen (SIGSTOP) never holds the
// main thread (the longest stall printed) and does not give up: it has no outcome while the daemon
// is frozen (past its connect budget) and owns the name once the daemon goes on; and a claim whose
// object is gone before its connection is made answers nothing.
TEST_F(SingleInstanceTest, AClaimMadeAgainAgainstAFrozenBusNeverHoldsTheMainThread) {
  using namespace std::chrono_literals;
  const pid_t daemon = static_cast<pid_t>(bus_.processId());
  platform::qt::QtExecutor main;
  runtime::QueueStallMeter meter(main);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  bool goneAnswered = false;
  {
    SingleInstance gone(kLeftOutBus, [] {});
    gone.claimAgain(bus_.address().toStdString(), [&goneAnswered](SingleInstance::Outcome) { goneAnswered = true; });
    runEventsUntil([] { return false; }, 200ms);
  }
  std::optional<SingleInstance::Outcome> again;
  SingleInstance waiting(kLeftOutBus, [] {});
  waiting.claimAgain(bus_.address().toStdString(), [&again](SingleInstance::Outcome outcome) { again = outcome; });
  runEventsUntil([&] { return again.has_value(); }, SingleInstance::kConnectBudget + 2s);
  const std::optional<SingleInstance::Outcome> whileFrozen = again;
  ::kill(daemon, SIGCONT);
  runEventsUntil([&] { return again.has_value(); }, 20s);
  meter.stop();
  meter.print("a claim made again while the bus daemon is frozen");
  EXPECT_EQ(whileFrozen, std::nullopt);
  EXPECT_EQ(again, SingleInstance::Outcome::primary);
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  runEventsUntil([] { return false; }, 300ms);
  EXPECT_FALSE(goneAnswered);
}

// A later start in a process of its own (Python): sends `count` show requests, never reads an
// answer, says "sent" and waits to be ended.
constexpr const char* kLaterStart = R"(
import sys, time, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
for _ in range(int(sys.argv[2])):
    bus.send_message(Gio.DBusMessage.new_method_call("dev.vesk.DesktopHost", "/dev/vesk/DesktopHost",
                                                     "dev.vesk.DesktopHost", "ShowDashboard"),
                     Gio.DBusSendMessageFlags.NONE)
bus.flush_sync(None)
print("sent", flush=True)
time.sleep(60)
)";

// Verify that while the host runs, later starts' requests never hold its main thread, even from a
// start that froze (SIGSTOP) before reading the answers and stays frozen for seconds (the longest
// stall printed, far under that): every request shows the dashboard.
TEST_F(SingleInstanceTest, ALaterStartNeverStallsTheRunningHost) {
  using namespace std::chrono_literals;
  QProcess check;
  check.start("/usr/bin/python3", {"-c", "import gi; gi.require_version('Gio', '2.0')"});
  if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
    GTEST_SKIP() << "python3-gi is not installed";
  }
  int shown = 0;
  SingleInstance first(QDBusConnection::connectToBus(bus_.address(), "first"), [&shown] { ++shown; });
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
  platform::qt::QtExecutor main;
  runtime::QueueStallMeter meter(main);

  constexpr int kRequests = 50;
  QProcess later;
  later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  later.start("/usr/bin/python3", {"-c", kLaterStart, bus_.address(), QString::number(kRequests)});
  ASSERT_TRUE(later.waitForStarted(5000));
  QDeadlineTimer sent(10000);
  while (!later.canReadLine() && !sent.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    later.waitForReadyRead(5);
  }
  ASSERT_EQ(QString::fromUtf8(later.readLine()).trimmed(), "sent");
  ASSERT_EQ(::kill(static_cast<pid_t>(later.processId()), SIGSTOP), 0);
  const auto frozen = std::chrono::steady_clock::now();
  QDeadlineTimer deadline(5000);
  while (shown < kRequests && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const auto until = std::max(frozen + runtime::kOtherSideHeld, std::chrono::steady_clock::now() + 300ms);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  meter.stop();
  meter.print("a frozen later start asked to show the dashboard 50 times");
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  EXPECT_EQ(shown, kRequests);
  ::kill(static_cast<pid_t>(later.processId()), SIGCONT);
  later.kill();
  later.waitForFinished(5000);
}

// A private session bus listening at an address of the test's own: a daemon killed and started
// again there is the same session bus to its clients, as a user's bus restarted at its socket.
class RestartedBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_TRUE(dir_.isValid());
    address_ = "unix:path=" + dir_.filePath("bus");
    if (!bus_.start(address_)) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("probe");
    QDBusConnection::disconnectFromBus("vesk-single-instance");
    bus_.stop();
  }

  // Kills the daemon and starts another at the same address `away` later, the event loop running
  // meanwhile and while the daemon ends and starts: the case measures the owner's main thread,
  // not how long a loaded machine takes to reap one daemon and start another.
  void restart(std::chrono::milliseconds away) {
    bus_.killRunningEvents();
    runEventsUntil([] { return false; }, away);
    ASSERT_TRUE(bus_.startRunningEvents(address_));
    ASSERT_FALSE(bus_.address().isEmpty());
  }

  // The unique name of the single-instance name's owner; empty when nobody owns it. Waits on the
  // bus: only once the case's timing is measured.
  QString owner() {
    QDBusConnection::disconnectFromBus("probe");
    const QDBusReply<QString> reply =
        QDBusConnection::connectToBus(address_, "probe").interface()->serviceOwner(SingleInstance::kService);
    return reply.isValid() ? reply.value() : QString();
  }

  QTemporaryDir dir_;
  QString address_;
  platform::system::testing::PrivateSessionBus bus_;
};

// Verify that an owner whose session bus is killed and started again says its claim is pending,
// never holding its main thread (the longest stall printed), and claims the name again; and that
// a later start, whether it comes before that claim (and takes the name until the former owner
// takes it over) or after it, ends having asked the owner to show its dashboard: exactly one
// owner, the first.
TEST_F(RestartedBusTest, AnOwnerClaimsItsNameAgainAndALaterStartRaisesIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::chrono::milliseconds away;
    std::chrono::milliseconds laterAfter;
  };
  const Case cases[] = {
      {"a later start right after the bus is back", 0ms, 0ms},
      {"a later start once the owner could claim again", 0ms, 2500ms},
      {"the bus away for 3 s, a later start right after it is back", 3000ms, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> shown{0};
    std::vector<SingleInstance::Outcome> outcomes;
    {
      SingleInstance first(address_.toStdString(), [&shown] { ++shown; });
      ASSERT_EQ(first.claim([&outcomes](SingleInstance::Outcome o) { outcomes.push_back(o); }),
                SingleInstance::Outcome::primary);
      platform::qt::QtExecutor main;
      runtime::QueueStallMeter meter(main);
      restart(c.away);
      runEventsUntil([] { return false; }, c.laterAfter);

      std::atomic<int> firstOutcome{-1};
      std::atomic<int> lastOutcome{-1};
      std::thread later([&] {
        {
          std::optional<SingleInstance::Outcome> after;
          SingleInstance other(QDBusConnection::connectToBus(address_, "later"), [] {});
          const SingleInstance::Outcome outcome = other.claim([&after](SingleInstance::Outcome o) { after = o; });
          firstOutcome = static_cast<int>(outcome);
          // A start that took the name hears on its watch that the former owner took it over.
          if (outcome == SingleInstance::Outcome::primary) runEventsUntil([&] { return after.has_value(); }, 15s);
          // Its request to show the owner's dashboard leaves before it ends.
          if (after == SingleInstance::Outcome::raisedOther) runEventsUntil([] { return false; }, 500ms);
          lastOutcome = static_cast<int>(after.value_or(outcome));
        }
        QDBusConnection::disconnectFromBus("later");
      });
      runEventsUntil([&] { return lastOutcome >= 0 && shown > 0; }, 25s);
      later.join();
      runEventsUntil([] { return false; }, 300ms);
      meter.stop();
      meter.print(c.what);
      std::printf("%s: the later start's claim %d, in the end %d; the owner's outcomes:", c.what, firstOutcome.load(),
                  lastOutcome.load());
      for (const SingleInstance::Outcome o : outcomes) std::printf(" %d", static_cast<int>(o));
      std::printf("\n");
      EXPECT_EQ(lastOutcome, static_cast<int>(SingleInstance::Outcome::raisedOther));
      EXPECT_EQ(shown, 1);
      EXPECT_EQ(outcomes.empty() ? std::nullopt : std::optional(outcomes.front()), SingleInstance::Outcome::pending);
      EXPECT_EQ(outcomes.empty() ? std::nullopt : std::optional(outcomes.back()), SingleInstance::Outcome::primary);
      EXPECT_LT(meter.longestStall(), runtime::kStallBound);
      const QString owns = owner();
      EXPECT_FALSE(owns.isEmpty());
      EXPECT_EQ(owns, QDBusConnection(QStringLiteral("vesk-single-instance")).baseService());
    }
    QDBusConnection::disconnectFromBus("vesk-single-instance");
  }
}

// Verify that an owner whose bus is lost while another connection of the process is being made to
// a daemon that does not answer (Qt makes every connection of a process on one thread, under one
// lock, waiting for the daemon's first answer) never holds its main thread (the longest stall
// printed), and claims the name again once the bus is back.
TEST_F(RestartedBusTest, AnOwnerWhoseBusIsLostWhileAnotherConnectionWaitsNeverHoldsTheMainThread) {
  using namespace std::chrono_literals;
  platform::system::testing::PrivateSessionBus other;
  ASSERT_TRUE(other.start());
  ASSERT_FALSE(other.address().isEmpty());
  std::vector<SingleInstance::Outcome> outcomes;
  {
    SingleInstance first(address_.toStdString(), [] {});
    ASSERT_EQ(first.claim([&outcomes](SingleInstance::Outcome o) { outcomes.push_back(o); }),
              SingleInstance::Outcome::primary);
    // The bus dies and Qt hears of it before the owner's watch does.
    bus_.kill();
    QDeadlineTimer heard(5000);
    while (QDBusConnection(QStringLiteral("vesk-single-instance")).isConnected() && !heard.hasExpired()) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(QDBusConnection(QStringLiteral("vesk-single-instance")).isConnected());
    // Another part of the process connects to a daemon that is frozen for `kOtherSideHeld`.
    const pid_t frozen = static_cast<pid_t>(other.processId());
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    // Joins on every way out, after `held` has let the daemon go on.
    std::jthread waiting([&other] {
      QDBusConnection::connectToBus(other.address(), "waiting");
      QDBusConnection::disconnectFromBus("waiting");
    });
    std::this_thread::sleep_for(200ms);
    platform::qt::QtExecutor main;
    runtime::QueueStallMeter meter(main);
    BusStall held(frozen, 0ms, runtime::kOtherSideHeld);
    ASSERT_TRUE(bus_.startRunningEvents(address_));
    runEventsUntil(
        [&] { return held.over() && !outcomes.empty() && outcomes.back() == SingleInstance::Outcome::primary; }, 20s);
    meter.stop();
    meter.print("an owner's bus is lost while another connection waits on a frozen daemon");
    waiting.join();
    EXPECT_LT(meter.longestStall(), runtime::kStallBound);
    EXPECT_EQ(outcomes.empty() ? std::nullopt : std::optional(outcomes.front()), SingleInstance::Outcome::pending);
    EXPECT_EQ(outcomes.empty() ? std::nullopt : std::optional(outcomes.back()), SingleInstance::Outcome::primary);
  }
  QDBusConnection::disconnectFromBus("vesk-single-instance");
}

}  // namespace
}  // namespace vesk::host::ui
