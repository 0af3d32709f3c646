#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

namespace vesk::platform::system::testing {

// A private D-Bus daemon for one test, started by it and stopped by its process id, so that tests
// never touch the session's or the system's bus.
class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus() { stop(); }

  // Starts the daemon and reads the address it prints; false when dbus-daemon cannot be started.
  // The address is empty when the daemon said none within 5 s. With `listen` (such as
  // "unix:path=DIR/bus") the daemon listens there: a daemon killed and started again at the same
  // address is the same session bus to its clients, when they connect without its guid.
  bool start(const QString& listen = {}) { return launch(listen, Waiting::blocking); }
  // As `start`, waiting for the daemon by running this thread's event loop: for a test that
  // measures its main thread while the bus comes back, where a daemon slow to start on a loaded
  // machine would show as the main thread's own stall.
  bool startRunningEvents(const QString& listen = {}) { return launch(listen, Waiting::runningEvents); }

  // Ends the daemon; connections to it should be gone first.
  void stop() {
    if (daemon_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(daemon_.processId()), SIGCONT);  // a frozen daemon would not end
      daemon_.terminate();
      daemon_.waitForFinished(5000);
    }
  }

  // Kills the daemon (SIGKILL), as a session bus that dies: its clients' connections end.
  void kill() { end(Waiting::blocking); }
  // As `kill`, waiting for the daemon's end by running this thread's event loop (see
  // `startRunningEvents`).
  void killRunningEvents() { end(Waiting::runningEvents); }

  const QString& address() const { return address_; }
  // The daemon's process id, for a test that freezes it (SIGSTOP) and lets it go on (SIGCONT).
  qint64 processId() const { return daemon_.processId(); }

 private:
  enum class Waiting { blocking, runningEvents };

  bool launch(const QString& listen, Waiting waiting) {
    QStringList arguments{"--session", "--nofork", "--nopidfile", "--print-address=1"};
    if (!listen.isEmpty()) arguments << "--address=" + listen;
    daemon_.setProgram("dbus-daemon");
    daemon_.setArguments(arguments);
    daemon_.start();
    if (waiting == Waiting::blocking) {
      if (!daemon_.waitForStarted(5000)) return false;
    } else {
      runEventsUntil([this] { return daemon_.state() != QProcess::Starting; }, 5000);
      if (daemon_.state() != QProcess::Running) return false;
    }
    if (waiting == Waiting::blocking) {
      QDeadlineTimer deadline(5000);
      while (!daemon_.canReadLine() && !deadline.hasExpired()) daemon_.waitForReadyRead(100);
    } else {
      runEventsUntil([this] { return daemon_.canReadLine(); }, 5000);
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return true;
  }

  void end(Waiting waiting) {
    if (daemon_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(daemon_.processId()), SIGKILL);
    if (waiting == Waiting::blocking) daemon_.waitForFinished(5000);
    else runEventsUntil([this] { return daemon_.state() == QProcess::NotRunning; }, 5000);
  }

  // QProcess hears of the daemon's start, output and end through this thread's event loop.
  template <typename Done>
  static void runEventsUntil(Done done, int cap) {
    QDeadlineTimer deadline(cap);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  QProcess daemon_;
  QString address_;
};

}  // namespace vesk::platform::system::testing
