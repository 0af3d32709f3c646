// The accessibility bus of a private session: a session bus daemon, at-spi2-core's bus launcher
// (which starts the accessibility bus and, on demand, its registry) and GTK windows, all started
// by this test and ended by their process ids, on the test's X display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility/AtspiRoleReader.h"

namespace vesk::platform::accessibility {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kPython = "/usr/bin/python3";

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "vesk_platform_accessibility_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
  bool overlaps(const Rect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
};

// The processes this process adopted as their subreaper (its own children are ended by then).
std::vector<pid_t> adoptedChildren() {
  std::vector<pid_t> found;
  QDir proc("/proc");
  for (const QString& name : proc.entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = name.toInt(&number);
    if (!number) continue;
    QFile stat("/proc/" + name + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1].toInt() == ::getpid()) {
      found.push_back(pid);
    }
  }
  return found;
}

class AtspiRoleReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!QFile::exists(kLauncher)) GTEST_SKIP() << "at-spi2-core's bus launcher is not installed";
    {
      // Only whether GTK 3 can be loaded: starting it here would reach out to a session bus.
      QProcess check;
      QProcessEnvironment bare;
      bare.insert("PATH", "/usr/bin:/bin");
      check.setProcessEnvironment(bare);
      check.start(kPython, {"-c", "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Atk', '1.0')"});
      if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
      }
    }
    // The registry is started by the accessibility bus and outlives its parent for a moment: as
    // the subreaper, this process ends it by its id.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ASSERT_TRUE(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A session bus that starts nothing on demand: the only bus launcher is the one a test starts
    // (the system's session configuration would start one, beyond this test's reach).
    QFile config(runtime_.filePath("session.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(runtime_.path()).toUtf8());
    config.close();
    session_.setProgram("dbus-daemon");
    session_.setArguments({"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
    session_.start();
    if (!session_.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not available";
    QDeadlineTimer deadline(5000);
    while (!session_.canReadLine() && !deadline.hasExpired()) session_.waitForReadyRead(100);
    address_ = QString::fromUtf8(session_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty());
  }

  void TearDown() override {
    for (auto& window : windows_) {
      ::kill(static_cast<pid_t>(window->processId()), SIGCONT);
      stop(*window);
    }
    stop(launcher_);
    // What the launcher's bus started (the registry) leaves once that bus is gone.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (pid_t pid : adoptedChildren()) {
      while (::waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    stop(session_);
  }

  static void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    // The accessibility bus's socket goes into the test's own folder, not the user's.
    environment.insert("XDG_RUNTIME_DIR", runtime_.path());
    environment.insert("GSETTINGS_BACKEND", "memory");
    // Nothing of the user's own accessibility set-up reaches the test's applications.
    environment.remove("NO_AT_BRIDGE");
    environment.remove("AT_SPI_BUS_ADDRESS");
    return environment;
  }

  void startLauncher() {
    QProcessEnvironment env = environment();
    // Without a display it publishes its address only on the session bus, never on the shared
    // X display's root window.
    env.remove("DISPLAY");
    launcher_.setProcessEnvironment(env);
    launcher_.setProgram(kLauncher);
    launcher_.setArguments({"--launch-immediately"});
    launcher_.setStandardOutputFile(QProcess::nullDevice());
    launcher_.setStandardErrorFile(QProcess::nullDevice());
    launcher_.start();
    ASSERT_TRUE(launcher_.waitForStarted(5000));
    // The applications are told the accessibility bus outright, so that a bus published on the
    // shared X display by anyone else cannot draw them away.
    QDBusConnection session = QDBusConnection::connectToBus(address_, "test-session");
    QDeadlineTimer deadline(10000);
    while (accessibilityAddress_.isEmpty() && !deadline.hasExpired()) {
      const QDBusMessage reply = session.call(
          QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), QDBus::Block, 2000);
      if (reply.type() == QDBusMessage::ReplyMessage) accessibilityAddress_ = reply.arguments().value(0).toString();
      if (accessibilityAddress_.isEmpty()) QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("test-session");
    ASSERT_FALSE(accessibilityAddress_.isEmpty()) << "the bus launcher published no address";
  }

  // A window of the helper script; the places of its widgets once it is on screen.
  std::map<std::string, Rect> startWindow(const QString& title, std::optional<std::pair<int, int>> at = {}) {
    auto window = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.insert("AT_SPI_BUS_ADDRESS", accessibilityAddress_);
    window->setProcessEnvironment(env);
    QStringList arguments{VESK_ACCESSIBLE_WINDOW, title};
    if (at) arguments << QString::number(at->first) << QString::number(at->second);
    window->setProgram(kPython);
    window->setArguments(arguments);
    window->setStandardErrorFile(QProcess::nullDevice());
    window->start();
    std::map<std::string, Rect> places;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      if (!window->canReadLine()) {
        window->waitForReadyRead(100);
        continue;
      }
      const QStringList fields = QString::fromUtf8(window->readLine()).trimmed().split(' ');
      if (fields.value(0) == "ready") break;
      if (fields.size() == 5) {
        places[fields[0].toStdString()] = Rect{fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt()};
      }
    }
    windows_.push_back(std::move(window));
    return places;
  }

  // The role at the point, asked again until the window's application is registered (a GTK
  // application registers a moment after its window shows).
  static std::optional<std::uint32_t> roleOnceRegistered(AtspiRoleReader& reader, int x, int y,
                                                         std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::optional<AccessibleObject> found;
    while (!(found = reader.objectAt(x, y, budget)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    return found ? std::optional<std::uint32_t>(found->role) : std::nullopt;
  }

  QTemporaryDir runtime_;
  QProcess session_;
  QString address_;
  QProcess launcher_;
  QString accessibilityAddress_;
  std::vector<std::unique_ptr<QProcess>> windows_;
};

// Verify that the object at a point is the innermost widget there: the one-line entry and the
// multi-line text view (both texts to GTK 3, told apart by their states), the link and the button
// of a GTK window each give their own role, and a point outside the window gives none.
TEST_F(AtspiRoleReaderTest, VerifyThatTheRoleAtAPointIsTheInnermostWidgets) {
  startLauncher();
  const auto places = startWindow("roles");
  ASSERT_EQ(places.size(), 4u);
  AtspiRoleReader reader(address_, {.messageTimeout = 500ms, .addressRetry = 0ms});
  const Rect& entry = places.at("entry");
  ASSERT_EQ(roleOnceRegistered(reader, entry.centreX(), entry.centreY(), 2s), atspiRole::text);
  const struct {
    const char* widget;
    std::uint32_t role;
    int state;  // a state the object must be in (-1: none asked)
  } cases[] = {{"entry", atspiRole::text, atspiState::singleLine},
               {"textview", atspiRole::text, atspiState::multiLine},
               {"link", atspiRole::link, -1},
               {"button", atspiRole::pushButton, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget);
    const Rect& place = places.at(c.widget);
    const std::optional<AccessibleObject> found = reader.objectAt(place.centreX(), place.centreY(), 2s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->role, c.role);
    if (c.state >= 0) {
      EXPECT_TRUE(found->has(c.state));
    }
  }
  const Rect& button = places.at("button");
  EXPECT_EQ(reader.objectAt(button.x + button.width + 400, button.y + button.height + 200, 2s), std::nullopt);
}

// Verify that an application that never answers (stopped) costs the call no more than its
// message timeout: a point in the answering window still gets its role, a point in the silent
// one gets none, and both calls end within their budget. The call asks the silent application
// before it goes down into the answering window, so a reader that waited out its budget on the
// silent one would find no role. The message timeout is far above what a GTK application on a
// machine whose every core is busy takes to answer (a few hundred milliseconds at worst), and the
// budget leaves room for one such timeout and the answering window's dozen answers.
TEST_F(AtspiRoleReaderTest, VerifyThatAnApplicationThatNeverAnswersIsPassedOverWithinTheBudget) {
  startLauncher();
  const auto answering = startWindow("answering", std::pair{20, 20});
  const auto silent = startWindow("silent", std::pair{900, 20});
  ASSERT_EQ(answering.size(), 4u);
  ASSERT_EQ(silent.size(), 4u);
  const Rect a = answering.at("entry");
  const Rect s = silent.at("entry");
  const Rect aWindow{a.x, a.y, a.width, answering.at("button").y + answering.at("button").height - a.y};
  const Rect sWindow{s.x, s.y, s.width, silent.at("button").y + silent.at("button").height - s.y};
  ASSERT_FALSE(aWindow.overlaps(sWindow)) << "the window manager stacked the windows over each other";
  constexpr auto kMessageTimeout = 1000ms;
  constexpr auto kBudget = 5000ms;
  AtspiRoleReader reader(address_, {.messageTimeout = kMessageTimeout, .addressRetry = 0ms});
  ASSERT_EQ(roleOnceRegistered(reader, a.centreX(), a.centreY(), kBudget), atspiRole::text);
  ASSERT_EQ(roleOnceRegistered(reader, s.centreX(), s.centreY(), kBudget), atspiRole::text);

  ASSERT_EQ(::kill(static_cast<pid_t>(windows_[1]->processId()), SIGSTOP), 0);
  for (const auto& [name, point, expected] :
       {std::tuple{"answering", a, std::optional<std::uint32_t>(atspiRole::text)},
        std::tuple{"silent", s, std::optional<std::uint32_t>()}}) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    // From a thread of its own, as the host asks (never its main thread).
    std::optional<AccessibleObject> found;
    std::thread asking([&, at = point] { found = reader.objectAt(at.centreX(), at.centreY(), kBudget); });
    asking.join();
    EXPECT_EQ(found ? std::optional<std::uint32_t>(found->role) : std::nullopt, expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBudget + 300ms);
  }
}

// Verify that without an accessibility bus (nobody serves org.a11y.Bus on the session bus) the
// answer is none, at once.
TEST_F(AtspiRoleReaderTest, VerifyThatWithoutAnAccessibilityBusTheAnswerIsNone) {
  AtspiRoleReader reader(address_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.objectAt(10, 10, 1s), std::nullopt);
  EXPECT_EQ(reader.objectAt(10, 10, 1s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(AtspiRoleReader::accessibilityBusAnswers(address_, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Verify that the readiness check finds the session's accessibility bus once its launcher runs.
TEST_F(AtspiRoleReaderTest, VerifyThatTheReadinessCheckFindsARunningAccessibilityBus) {
  startLauncher();
  EXPECT_TRUE(AtspiRoleReader::accessibilityBusAnswers(address_, 2s));
}

}  // namespace
}  // namespace vesk::platform::accessibility
