#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/SerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/system/LogindProcessActivityClient.h"
#include "platform/system/tests/PrivateSessionBus.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::system {
namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "vesk_platform_system_logind_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::uint64_t kIdle = ProcessActivityOptions::kIdleSystemSleepDisabled;

// The logind manager's Inhibit as the fake answers it, from a thread of its own: every call is
// recorded, and the reply is the write end of a fresh pipe, whose read end the fake keeps to see
// when the inhibitor goes. While `gate` is closed the fake holds its answers back.
class FakeLogind final : public QDBusVirtualObject {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int readEnd = -1;
  };

  ~FakeLogind() override {
    for (const Inhibitor& inhibitor : inhibitors_) ::close(inhibitor.readEnd);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != LogindProcessActivityClient::kInterface || message.member() != "Inhibit") return false;
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    if (refuse) {
      connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "refused"));
      return true;
    }
    const QList<QVariant> arguments = message.arguments();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    inhibitors_.push_back({arguments.value(0).toString().toStdString(), arguments.value(1).toString().toStdString(),
                           arguments.value(2).toString().toStdString(), arguments.value(3).toString().toStdString(),
                           ends[0]});
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
    ::close(ends[1]);
    changed_.notify_all();
    return true;
  }

  void setGate(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits up to 5 s until `count` Inhibit calls arrived / were granted; the inhibitors so far.
  std::size_t waitAsked(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return asked_ >= count; });
    return asked_;
  }
  std::vector<Inhibitor> waitGranted(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return inhibitors_.size() >= count; });
    return inhibitors_;
  }
  std::size_t asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // True when every copy of the inhibitor's descriptor is closed (its read end sees the end).
  // The bus library lets go of the copy in the sent reply on its own thread, a moment after the
  // reply left: a release is waited for up to `waitMs`.
  bool released(std::size_t index, int waitMs = 0) {
    int readEnd = -1;
    {
      std::lock_guard lock(mutex_);
      readEnd = inhibitors_.at(index).readEnd;
    }
    pollfd poll{readEnd, POLLIN, 0};
    return ::poll(&poll, 1, waitMs) == 1 && (poll.revents & (POLLHUP | POLLIN)) != 0;
  }

  std::atomic<bool> refuse{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t asked_ = 0;
  std::vector<Inhibitor> inhibitors_;
};

// A private bus daemon started by this fixture (and stopped by its PID), the fake logind
// registered on one connection and the client under test calling from another. The client's
// queue is the fixture's to wait on (`drain`).
class LogindProcessActivityClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
    QDBusConnection service = QDBusConnection::connectToBus(bus_.address(), "fake-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(LogindProcessActivityClient::kService));
    thread_.start();
    logind_.moveToThread(&thread_);
    ASSERT_TRUE(service.registerVirtualObject(LogindProcessActivityClient::kPath, &logind_));
    clientBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "client"));
  }
  void TearDown() override {
    logind_.setGate(true);
    clientBus_.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("fake-logind");
    thread_.quit();
    thread_.wait();
    bus_.stop();
  }

  std::unique_ptr<LogindProcessActivityClient> makeClient(const QDBusConnection& bus) {
    auto queue = platform::threads::makeSerialQueue("test.process-activity");
    queue_ = queue.get();
    return std::make_unique<LogindProcessActivityClient>(bus, nullptr, std::move(queue));
  }
  // Returns once every call handed to the client's queue so far has run.
  void drain() { queue_->sync([] {}); }

  testing::PrivateSessionBus bus_;
  QThread thread_;
  FakeLogind logind_;
  std::unique_ptr<QDBusConnection> clientBus_;
  runtime::SerialQueue* queue_ = nullptr;
};

// Verify that a client given the bus's address connects on its queue, never on the main thread:
// an activity begun while the bus daemon is frozen (SIGSTOP) returns at once and holds no
// inhibitor, and one begun after the daemon went on (SIGCONT) connects and takes it.
TEST_F(LogindProcessActivityClientTest, AClientOnAFrozenBusConnectsWhenTheDaemonAnswers) {
  auto queue = platform::threads::makeSerialQueue("test.process-activity");
  queue_ = queue.get();
  auto client = std::make_unique<LogindProcessActivityClient>(bus_.address().toStdString(), nullptr, std::move(queue));
  const pid_t daemon = static_cast<pid_t>(bus_.processId());
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const auto began = std::chrono::steady_clock::now();
  const ProcessActivityToken frozen = client->begin(kIdle, "while frozen");
  const auto returnedAfter = std::chrono::steady_clock::now() - began;
  drain();  // the question to the frozen daemon ends within its budget
  ::kill(daemon, SIGCONT);
  EXPECT_LT(returnedAfter, 50ms) << "begin waits for nothing";
  EXPECT_EQ(logind_.asked(), 0u) << "nothing reached logind while the daemon was frozen";

  const ProcessActivityToken thawed = client->begin(kIdle, "after the thaw");
  drain();
  const auto inhibitors = logind_.waitGranted(1);
  ASSERT_EQ(inhibitors.size(), 1u);
  EXPECT_EQ(inhibitors[0].why, "after the thaw");
  client->end(frozen);
  client->end(thawed);
  client.reset();
  QDBusConnection::disconnectFromBus("vesk-process-activity");
}

// Verify that idle-sleep activities take a blocking "idle" inhibitor with the reason, that the
// descriptor is the token (closing it on end releases the inhibitor), and that the waiting
// activity asks logind for nothing and gets the null token.
TEST_F(LogindProcessActivityClientTest, InhibitorFollowsTheToken) {
  auto client = makeClient(*clientBus_);
  const ProcessActivityToken waiting = client->begin(0xEFFFFF, "waiting");
  EXPECT_TRUE(waiting.isNull());

  const ProcessActivityToken standby = client->begin(kIdle, "Keep the Mac available");
  ASSERT_FALSE(standby.isNull());
  const ProcessActivityToken serving = client->begin(0x10000FFFFFF, "serving");
  ASSERT_FALSE(serving.isNull());
  drain();
  const auto inhibitors = logind_.waitGranted(2);
  ASSERT_EQ(inhibitors.size(), 2u);
  EXPECT_EQ(logind_.asked(), 2u) << "the waiting activity asks for nothing";
  EXPECT_EQ(inhibitors[0].what, "idle");
  EXPECT_EQ(inhibitors[0].who, "Vesk Desktop Host");
  EXPECT_EQ(inhibitors[0].why, "Keep the Mac available");
  EXPECT_EQ(inhibitors[0].mode, "block");
  EXPECT_EQ(inhibitors[1].why, "serving");
  EXPECT_FALSE(logind_.released(0));
  EXPECT_FALSE(logind_.released(1));

  client->end(serving);
  EXPECT_TRUE(logind_.released(1, 2000));
  EXPECT_FALSE(logind_.released(0)) << "ending one activity keeps the other";
  client->end(serving);
  client->end(waiting);
  client->end(standby);
  EXPECT_TRUE(logind_.released(0, 2000));
}

// Verify the overlap of an activity's taking and its end, in the order they were asked: an
// activity that ends while logind has not answered yet releases the inhibitor once it arrives;
// one begun and ended while another's asking still runs never asks at all; the one begun last is
// held until it ends.
TEST_F(LogindProcessActivityClientTest, AnEndThatOvertakesItsTakingReleasesOrSkipsIt) {
  auto client = makeClient(*clientBus_);
  logind_.setGate(false);
  const ProcessActivityToken first = client->begin(kIdle, "first");
  ASSERT_EQ(logind_.waitAsked(1), 1u);
  client->end(first);  // while its Inhibit is unanswered
  const ProcessActivityToken second = client->begin(kIdle, "second");
  client->end(second);  // before its Inhibit was sent
  const ProcessActivityToken third = client->begin(kIdle, "third");
  logind_.setGate(true);
  drain();

  const auto inhibitors = logind_.waitGranted(2);
  ASSERT_EQ(inhibitors.size(), 2u);
  EXPECT_EQ(logind_.asked(), 2u) << "the second activity asked logind";
  EXPECT_EQ(inhibitors[0].why, "first");
  EXPECT_EQ(inhibitors[1].why, "third");
  EXPECT_TRUE(logind_.released(0, 2000)) << "the first inhibitor outlived its activity";
  EXPECT_FALSE(logind_.released(1, 100)) << "the running activity lost its inhibitor";
  client->end(third);
  EXPECT_TRUE(logind_.released(1, 2000));
}

// Verify that a refusing logind, or none at all, holds nothing, ends quietly and never blocks.
TEST_F(LogindProcessActivityClientTest, RefusalOrNoLogindHoldsNothing) {
  logind_.refuse = true;
  auto client = makeClient(*clientBus_);
  const ProcessActivityToken refused = client->begin(kIdle, "standby");
  drain();
  EXPECT_EQ(logind_.asked(), 1u);
  client->end(refused);
  drain();

  QDBusConnection::disconnectFromBus("fake-logind");
  auto orphan = makeClient(*clientBus_);
  orphan->end(orphan->begin(kIdle, "standby"));
  drain();

  auto unconnected = makeClient(QDBusConnection("nowhere"));
  unconnected->end(unconnected->begin(kIdle, "standby"));
  drain();
}

// Verify that the client's destruction releases what it still holds (the process quitting).
TEST_F(LogindProcessActivityClientTest, DestructionReleasesHeldInhibitors) {
  {
    auto client = makeClient(*clientBus_);
    ASSERT_FALSE(client->begin(kIdle, "standby").isNull());
    drain();
    ASSERT_EQ(logind_.waitGranted(1).size(), 1u);
    EXPECT_FALSE(logind_.released(0));
  }
  EXPECT_TRUE(logind_.released(0, 2000));
}

// A logind of the test's own in a process of its own (a Python script on the private bus), so
// that it can be frozen: its lines on stdout say what it was asked and what was released.
class FrozenLogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    QProcess check;
    check.start(kPython, {"-c", "import gi; gi.require_version('Gio', '2.0')"});
    if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
      GTEST_SKIP() << "python3-gi is not installed";
    }
    if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_FALSE(bus_.address().isEmpty());
    logind_.setProgram(kPython);
    logind_.setArguments({VESK_FAKE_LOGIND, bus_.address()});
    logind_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind_.start();
    ASSERT_TRUE(logind_.waitForStarted(5000));
    ASSERT_EQ(nextLine(10s), "ready");
    clientBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "client"));
    ASSERT_TRUE(clientBus_->isConnected());
  }
  void TearDown() override {
    if (logind_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(logind_.processId()), SIGCONT);
      logind_.terminate();
      logind_.waitForFinished(5000);
    }
    clientBus_.reset();
    QDBusConnection::disconnectFromBus("client");
    bus_.stop();
  }

  // The fake's next line, or "" when none came within `limit`.
  std::string nextLine(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!logind_.canReadLine() && !deadline.hasExpired()) logind_.waitForReadyRead(50);
    if (!logind_.canReadLine()) return {};
    return QString::fromUtf8(logind_.readLine()).trimmed().toStdString();
  }
  // Reads lines until one equal to `wanted`; false when none came within `limit`.
  bool waitForLine(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (line == wanted) return true;
    }
    return false;
  }

  testing::PrivateSessionBus bus_;
  QProcess logind_;
  std::unique_ptr<QDBusConnection> clientBus_;
};

// Verify that a frozen logind (SIGSTOP) never stalls the thread that begins and ends the
// activities (a thread-backed queue stands in for the main thread; its longest stall printed, far
// under the freeze), while sessions start and end every 20 ms for longer than an inhibitor's
// budget; and that once logind answers again the activity still running gets its inhibitor and
// its end releases it.
TEST_F(FrozenLogindTest, AFrozenLogindNeverStallsTheMainQueue) {
  auto main = platform::threads::makeSerialQueue("test.main");
  LogindProcessActivityClient client(*clientBus_, nullptr);
  ProcessActivityToken running;
  main->sync([&] { running = client.begin(kIdle, "session-0"); });
  ASSERT_TRUE(waitForLine("inhibit 1 session-0", 10s));

  const pid_t pid = static_cast<pid_t>(logind_.processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  runtime::QueueStallMeter meter(*main);
  int sessions = 0;
  // Longer than the first ask's budget, and short of a second one: two asks go out while frozen.
  const auto frozenFor = LogindProcessActivityClient::kInhibitBudget + 1s;
  static_assert(LogindProcessActivityClient::kInhibitBudget + 1s >= runtime::kOtherSideHeld);
  const auto until = std::chrono::steady_clock::now() + frozenFor;
  while (std::chrono::steady_clock::now() < until) {
    const std::string reason = "session-" + std::to_string(++sessions);
    main->post([&client, &running, reason] {
      client.end(running);
      running = client.begin(kIdle, reason);
    });
    std::this_thread::sleep_for(20ms);
  }
  // Read while logind is still frozen: a beat the queue has not run yet counts by its age.
  meter.stop();
  const auto stall = meter.longestStall();
  meter.print("logind is frozen and sessions start and end every 20 ms");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_LT(stall, runtime::kStallBound);
  main->sync([] {});

  // The first inhibitor goes; the last session's arrives after the two asked while frozen (the
  // first ran out, the second was for the session running then); none of the sessions between
  // asks.
  const std::string last = "session-" + std::to_string(sessions);
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::string granted;
  while (std::chrono::steady_clock::now() < deadline && granted.empty()) {
    const std::string line = nextLine(1s);
    if (line.empty()) continue;
    lines.push_back(line);
    if (line.starts_with("inhibit ") && line.ends_with(" " + last)) granted = line;
  }
  ASSERT_FALSE(granted.empty()) << "the running session never got its inhibitor";
  const std::string number = granted.substr(8, granted.find(' ', 8) - 8);
  EXPECT_LE(std::stoi(number), 4) << "sessions that had ended still asked logind";
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "released 1") != lines.end() ||
              waitForLine("released 1", 5s))
      << "the first session's inhibitor outlived it";
  main->sync([&] { client.end(running); });
  EXPECT_TRUE(waitForLine("released " + number, 5s)) << "the last session's inhibitor outlived it";
}
}  // namespace
}  // namespace vesk::platform::system
