#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <string>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/x11/X11Connection.h"

namespace vesk::host {

// The host without windows: the model and its presence, registration and session parts on the
// Qt event loop of a QCoreApplication, against the service its settings name. It prints one
// status line to standard output whenever the state the user would see changes (the fields are
// those of `HeadlessStatusLine`; display=unavailable while the X display cannot be reached),
// preceded, whenever the readiness findings change, by one line per finding:
//   finding check=<check> status=<ready|actionRequired|warning> title=<the finding's title>
// and takes commands, one per line, on standard input: "pair <code or link>", "disconnect",
// "unregister", "quit". A "pair" or "unregister" given while one of them still runs is refused
// with a line on standard error. Quitting (also on SIGTERM or SIGINT) is orderly: a running
// session is ended as the user's disconnect (the tablet is told) and torn down before the event
// loop ends.
//
// The host never waits for the X server on the main thread: the display is looked at, and the
// media session's connections opened, on threads of their own. The first status line waits up to
// a second for the first look; a server that takes connections and does not answer by then
// (stopped, still starting) shows as unavailable until it does, while the host pairs and takes its
// commands.
//
// The X display may go away under the host (the server ends or restarts): the host stays up. The
// running session ends in order (held input released, the tablet told, the session torn down),
// the status shows the display unavailable, presence stays open, and the display is probed every
// 2 s until a server answers again; the next session connects to it.
// Main thread only.
class HeadlessHost {
 public:
  // `defaults` is the settings store the settings were read from; it outlives the host.
  HeadlessHost(const HeadlessSettings& settings, runtime::PreferencesStore& defaults, HostRuntimeSeams seams = {});
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Carries out one command line; false for an unknown command.
  bool command(const std::string& line);
  // The orderly quit of the "quit" command (and of SIGTERM and SIGINT); once only.
  void quit();

 private:
  void printStatusIfChanged();
  // Any of the host's X connections met a lost server.
  void displayLost(std::uint64_t serial);
  // Looks for the display until it answers, every 2 s (`atStart`: at once first).
  runtime::Task<void> probeDisplay(bool atStart);
  // Shows the status without the first look's answer once it is late.
  runtime::Task<void> endFirstLookGrace();
  // True (with a line saying why on standard error) while an earlier pairing or unregistering
  // runs: one runs at a time, and a running one is never dropped.
  bool refuseWhileActionRuns(const char* command) const;
  void startAction(std::string name, runtime::Task<void> task);
  void readCommands();
  // The runtime's shutdown sequence, then the end of the event loop.
  runtime::Task<void> shutdown();

  HostRuntime runtime_;
  std::unique_ptr<QSocketNotifier> input_;
  std::string inputBuffer_;
  std::string lastStatus_;
  bool displayAvailable_ = true;
  // No status line until the first look at the display answers or its grace ends.
  bool statusHeld_ = true;
  // The display answered once since the start.
  bool displaySeen_ = false;
  TaskHandle firstLookGrace_;
  // Losses of connections older than this one (the probe's that found the server back) are late
  // reports about the server that went away.
  std::uint64_t displayReturnedSerial_ = 0;
  // Checked by the main-thread jobs that the loss listener posts from other threads.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<platform::x11::X11DisplayLossListener> displayLoss_;
  TaskHandle displayProbe_;
  std::string lastFindings_;
  TaskHandle action_;
  std::string actionName_;
  TaskHandle shutdown_;
};

}  // namespace vesk::host
