#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <string>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host {

// The host without windows: the model and its presence, registration and session parts on the
// Qt event loop of a QCoreApplication, against the service its settings name. It prints one
// status line to standard output whenever the state the user would see changes:
//   status phase=<phase> paired=<bool> session=<active|none> device=<name|none> ending=<bool>
//          presence=<listening|idle> error=<pairing error|none>
// and takes commands, one per line, on standard input: "pair <code or link>", "disconnect",
// "unregister", "quit". Quitting (also on SIGTERM or SIGINT) is orderly: a running session is
// ended as the user's disconnect (the tablet is told) and torn down before the event loop ends.
// Main thread only.
class HeadlessHost {
 public:
  // `defaults` is the settings store the settings were read from; it outlives the host.
  HeadlessHost(const HeadlessSettings& settings, runtime::PreferencesStore& defaults);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Carries out one command line; false for an unknown command.
  bool command(const std::string& line);
  // The orderly quit of the "quit" command (and of SIGTERM and SIGINT); once only.
  void quit();

 private:
  void printStatusIfChanged();
  void readCommands();
  // The runtime's shutdown sequence, then the end of the event loop.
  runtime::Task<void> shutdown();

  HostRuntime runtime_;
  std::unique_ptr<QSocketNotifier> input_;
  std::string inputBuffer_;
  std::string lastStatus_;
  TaskHandle action_;
  TaskHandle shutdown_;
};

}  // namespace vesk::host
