#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>

#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/qt/QtExecutor.h"
#include "platform/system/LogindSystemEventSource.h"
#include "platform/system/tests/PrivateSessionBus.h"

namespace vesk::platform::system {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "vesk_platform_system_logind_events_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The logind manager as far as the event source asks it: the caller's session.
class FakeLogindManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kManager || message.member() != "GetSessionByPID") return false;
    ++answered;
    if (!inSession) {
      connection.send(message.createErrorReply("org.freedesktop.login1.NoSessionForPID", "no session"));
      return true;
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
    return true;
  }
  bool inSession = true;
  std::atomic<int> answered{0};
};

// A private bus daemon (stopped by this fixture, by its PID) with a fake logind on one
// connection; the source under test listens on another.
class LogindSystemEventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
    service_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "fake-logind"));
    ASSERT_TRUE(service_->isConnected());
    clientBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "client"));
    ASSERT_TRUE(clientBus_->isConnected());
  }
  void TearDown() override {
    clientBus_.reset();
    service_.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("fake-logind");
    thread_.quit();
    thread_.wait();
    bus_.stop();
  }

  // Puts logind on the bus. The source asks it synchronously: the fake answers from a thread
  // of its own, as a real logind would from its own process.
  void registerLogind() {
    ASSERT_TRUE(service_->registerService(kService));
    thread_.start();
    manager_.moveToThread(&thread_);
    ASSERT_TRUE(service_->registerVirtualObject(kManagerPath, &manager_));
  }
  void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    ASSERT_TRUE(service_->send(signal));
  }
  void sessionPropertiesChanged(const QVariantMap& changed) {
    emitSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
               {kSession, changed, QStringList()});
  }
  // Runs the event loop until `events` holds `count` events or a second has passed.
  void waitFor(std::size_t count) {
    QDeadlineTimer deadline(1000);
    while (events.size() < count && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  // Lets whatever is in flight arrive.
  void settle() { waitFor(events.size() + 1); }
  // The session is heard from once logind's answer arrived: proven by a session event heard.
  void waitUntilSessionHeard() {
    QDeadlineTimer deadline(5000);
    while (events.empty() && !deadline.hasExpired()) {
      sessionPropertiesChanged({{"IdleHint", false}});
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_FALSE(events.empty()) << "the session's events were never heard";
    // Probes still in flight arrive before a wake sent after them (one sender keeps its order).
    emitSignal(kManagerPath, kManager, "PrepareForSleep", {false});
    deadline = QDeadlineTimer(5000);
    while (events.back() != SystemEvent::didWake && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(events.back(), SystemEvent::didWake);
    events.clear();
  }

  SystemEventSource::Handler recorder() {
    return [this](SystemEvent event) { events.push_back(event); };
  }

  testing::PrivateSessionBus bus_;
  QThread thread_;
  FakeLogindManager manager_;
  std::unique_ptr<QDBusConnection> service_;
  std::unique_ptr<QDBusConnection> clientBus_;
  std::vector<SystemEvent> events;
};

// Verify the events: a wake ends PrepareForSleep, the session's Active turning true is the
// session becoming active, IdleHint turning false the screens waking; going to sleep, the session
// going inactive or idle, and another session's or interface's changes are none.
TEST_F(LogindSystemEventSourceTest, LogindSignalsBecomeWakeEvents) {
  registerLogind();
  LogindSystemEventSource source(*clientBus_);
  ASSERT_TRUE(source.start(recorder()).ok());
  waitUntilSessionHeard();

  emitSignal(kManagerPath, kManager, "PrepareForSleep", {true});
  emitSignal(kManagerPath, kManager, "PrepareForSleep", {false});
  waitFor(1);
  EXPECT_EQ(events, std::vector<SystemEvent>{SystemEvent::didWake});

  events.clear();
  sessionPropertiesChanged({{"Active", false}});
  emitSignal("/org/freedesktop/login1/session/_33", "org.freedesktop.DBus.Properties", "PropertiesChanged",
             {kSession, QVariantMap{{"Active", true}}, QStringList()});
  emitSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             {QStringLiteral("org.freedesktop.login1.User"), QVariantMap{{"Active", true}}, QStringList()});
  sessionPropertiesChanged({{"Active", true}});
  waitFor(1);
  sessionPropertiesChanged({{"IdleHint", true}});
  sessionPropertiesChanged({{"IdleHint", false}});
  waitFor(2);
  settle();
  EXPECT_EQ(events, (std::vector<SystemEvent>{SystemEvent::sessionDidBecomeActive, SystemEvent::screensDidWake}));

  // Stopped, the source delivers nothing more.
  events.clear();
  source.stop();
  emitSignal(kManagerPath, kManager, "PrepareForSleep", {false});
  settle();
  EXPECT_TRUE(events.empty());
}

// Verify that a process outside any session still hears wakes.
TEST_F(LogindSystemEventSourceTest, OutsideASessionOnlyWakesAreHeard) {
  manager_.inSession = false;
  registerLogind();
  LogindSystemEventSource source(*clientBus_);
  ASSERT_TRUE(source.start(recorder()).ok());
  // Logind was asked and answered (no session) before the session's signal below is sent.
  QDeadlineTimer answered(5000);
  while (manager_.answered.load() == 0 && !answered.hasExpired()) QCoreApplication::processEvents();
  ASSERT_EQ(manager_.answered.load(), 1);
  sessionPropertiesChanged({{"Active", true}});
  emitSignal(kManagerPath, kManager, "PrepareForSleep", {false});
  waitFor(1);
  settle();
  EXPECT_EQ(events, std::vector<SystemEvent>{SystemEvent::didWake});
}

// Verify that a missing bus is the typed `unavailable` failure at once, and that a bus without
// logind (found on the source's queue: asking is never done on the main thread) delivers
// nothing, not even a wake sent by another connection under logind's path.
TEST_F(LogindSystemEventSourceTest, NoBusOrNoLogindIsUnavailable) {
  LogindSystemEventSource unconnected(QDBusConnection("nowhere"));
  auto started = unconnected.start(recorder());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, SystemError::Kind::unavailable);

  LogindSystemEventSource withoutLogind(*clientBus_);
  started = withoutLogind.start(recorder());
  ASSERT_TRUE(started.ok());
  emitSignal(kManagerPath, kManager, "PrepareForSleep", {false});
  settle();
  EXPECT_TRUE(events.empty());
  withoutLogind.stop();
}

// Verify that starting while logind is frozen (SIGSTOP; a Python logind of the test's own, in a
// process of its own) for seconds never stalls the main thread (longest stall printed, far under
// the freeze), and that the session's events are heard once logind answers again.
TEST(FrozenLogindEventsTest, StartingWhileLogindIsFrozenNeverStallsTheMainThread) {
  using namespace std::chrono_literals;
  application();
  QProcess check;
  check.start("/usr/bin/python3", {"-c", "import gi; gi.require_version('Gio', '2.0')"});
  if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
    GTEST_SKIP() << "python3-gi is not installed";
  }
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  ASSERT_FALSE(bus.address().isEmpty());
  QProcess logind;
  logind.setProgram("/usr/bin/python3");
  logind.setArguments({VESK_FAKE_LOGIND, bus.address()});
  logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  logind.start();
  ASSERT_TRUE(logind.waitForStarted(5000));
  QDeadlineTimer ready(10000);
  while (!logind.canReadLine() && !ready.hasExpired()) logind.waitForReadyRead(50);
  ASSERT_EQ(QString::fromUtf8(logind.readLine()).trimmed(), "ready");
  const pid_t pid = static_cast<pid_t>(logind.processId());
  {
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "frozen-client");
    ASSERT_TRUE(client.isConnected());
    qt::QtExecutor main;
    std::vector<SystemEvent> events;
    LogindSystemEventSource source(client);

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    runtime::QueueStallMeter meter(main);
    std::atomic<bool> thawed{false};
    std::chrono::microseconds stall{0};
    // Logind stays frozen for seconds, within the budget of the session's question (which is
    // then still answered); the stall is read before it thaws.
    static_assert(runtime::kOtherSideHeld + 1s < LogindSystemEventSource::kSessionBudget);
    std::thread thaw([&] {
      std::this_thread::sleep_for(runtime::kOtherSideHeld);
      meter.stop();
      stall = meter.longestStall();
      ::kill(pid, SIGCONT);
      thawed = true;
    });
    const bool started = source.start([&events](SystemEvent event) { events.push_back(event); }).ok();
    while (!thawed.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    thaw.join();
    std::printf("main queue's longest stall while logind is frozen and the wake events start: %.1f ms\n",
                static_cast<double>(stall.count()) / 1000.0);
    std::fflush(stdout);
    ASSERT_TRUE(started);
    EXPECT_LT(stall, runtime::kStallBound);

    // Thawed, logind answers; its session's events are then heard.
    QDeadlineTimer deadline(10000);
    while (events.empty() && !deadline.hasExpired()) {
      logind.write("active\n");
      logind.waitForBytesWritten(1000);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(events.empty() ? std::nullopt : std::optional(events.front()),
              std::optional(SystemEvent::sessionDidBecomeActive));
    source.stop();
  }
  QDBusConnection::disconnectFromBus("frozen-client");
  logind.terminate();
  logind.waitForFinished(5000);
  bus.stop();
}

// Verify that starting while the system bus's daemon is frozen (a stand-in the test started,
// stopped with SIGSTOP for seconds, longer than the source's bus budget) never stalls the main
// thread (longest stall printed, far under the stop), and that once the daemon goes on (SIGCONT)
// the source connects and hears the session's events.
TEST(FrozenSystemBusEventsTest, StartingWhileTheBusDaemonIsFrozenNeverStallsTheMainThread) {
  using namespace std::chrono_literals;
  application();
  testing::PrivateSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
  ASSERT_FALSE(bus.address().isEmpty());
  const pid_t daemon = static_cast<pid_t>(bus.processId());
  {
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "frozen-bus-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(kService));
    QThread logindThread;
    FakeLogindManager manager;
    logindThread.start();
    manager.moveToThread(&logindThread);
    ASSERT_TRUE(service.registerVirtualObject(kManagerPath, &manager));
    {
      qt::QtExecutor main;
      std::vector<SystemEvent> events;
      LogindSystemEventSource source(bus.address().toStdString());

      ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
      runtime::QueueStallMeter meter(main);
      const bool started = source.start([&events](SystemEvent event) { events.push_back(event); }).ok();
      // The event loop runs as the host's does (it sleeps between events) past the bus budget.
      QEventLoop loop;
      QTimer::singleShot(std::max<std::chrono::milliseconds>(LogindSystemEventSource::kBusBudget + 500ms,
                                                             runtime::kOtherSideHeld),
                         &loop, &QEventLoop::quit);
      loop.exec();
      meter.stop();
      ::kill(daemon, SIGCONT);
      meter.print("the system bus's daemon is frozen and the wake events start");
      ASSERT_TRUE(started);
      EXPECT_LT(meter.longestStall(), runtime::kStallBound);

      // The daemon goes on: the source asks again, finds logind and hears its session.
      QDeadlineTimer deadline(15000);
      while (events.empty() && !deadline.hasExpired()) {
        QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties",
                                                         "PropertiesChanged");
        signal.setArguments({kSession, QVariantMap{{"Active", true}}, QStringList()});
        service.send(signal);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
      }
      EXPECT_EQ(events.empty() ? std::nullopt : std::optional(events.front()),
                std::optional(SystemEvent::sessionDidBecomeActive));
      source.stop();
    }
    service.unregisterObject(kManagerPath);
    logindThread.quit();
    logindThread.wait();
  }
  QDBusConnection::disconnectFromBus("frozen-bus-logind");
  QDBusConnection::disconnectFromBus("vesk-logind-events");
  bus.stop();
}

}  // namespace
}  // namespace vesk::platform::system
