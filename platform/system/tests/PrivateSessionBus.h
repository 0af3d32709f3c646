#pragma once

#include <QDeadlineTimer>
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
  bool start(const QString& listen = {}) {
    QStringList arguments{"--session", "--nofork", "--nopidfile", "--print-address=1"};
    if (!listen.isEmpty()) arguments << "--address=" + listen;
    daemon_.setProgram("dbus-daemon");
    daemon_.setArguments(arguments);
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return false;
    QDeadlineTimer deadline(5000);
    while (!daemon_.canReadLine() && !deadline.hasExpired()) daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return true;
  }

  // Ends the daemon; connections to it should be gone first.
  void stop() {
    if (daemon_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(daemon_.processId()), SIGCONT);  // a frozen daemon would not end
      daemon_.terminate();
      daemon_.waitForFinished(5000);
    }
  }

  // Kills the daemon (SIGKILL), as a session bus that dies: its clients' connections end.
  void kill() {
    if (daemon_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(daemon_.processId()), SIGKILL);
    daemon_.waitForFinished(5000);
  }

  const QString& address() const { return address_; }
  // The daemon's process id, for a test that freezes it (SIGSTOP) and lets it go on (SIGCONT).
  qint64 processId() const { return daemon_.processId(); }

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace vesk::platform::system::testing
