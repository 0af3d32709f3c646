#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <string>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/UnavailableSessionDriver.h"
#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceListener.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "core/runtime/PreferencesStore.h"
#include "core/session/signaling/WebSocketTask.h"
#include "platform/http/HttpClient.h"
#include "platform/qt/QtExecutor.h"
#include "platform/secrets/SecretStore.h"
#include "platform/system/SystemEventSource.h"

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
  // Stops the model's work, ends and tears down any session, waits for the session object's
  // stop, then ends the event loop.
  runtime::Task<void> shutdown();

  platform::qt::QtExecutor executor_;
  std::unique_ptr<platform::http::HttpClient> http_;
  std::unique_ptr<platform::secrets::SecretStore> secrets_;
  std::unique_ptr<session::WebSocketSession> sockets_;
  std::unique_ptr<platform::system::SystemEventSource> systemEvents_;
  std::unique_ptr<HostAppModel> model_;
  // The product's session when it can be made here, else the driver whose starts all fail.
  std::shared_ptr<void> sessionStack_;
  UnavailableSessionDriver unavailableDriver_;
  HostSessionDriver* driver_ = &unavailableDriver_;
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::shared_ptr<HostPresenceListener> presence_;
  std::shared_ptr<HostSessionCoordinator> sessions_;
  std::shared_ptr<HostRegistration> registration_;
  std::unique_ptr<QSocketNotifier> input_;
  std::string inputBuffer_;
  std::string lastStatus_;
  TaskHandle action_;
  TaskHandle shutdown_;
};

}  // namespace vesk::host
