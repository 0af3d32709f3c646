#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/SwitchableSessionDriver.h"
#include "Vesk_Desktop_Host/app/UnavailableSessionDriver.h"
#include "Vesk_Desktop_Host/model/HostAppActions.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceListener.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"
#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "Vesk_Desktop_Host/session/SessionRunObserver.h"
#include "core/runtime/PreferencesStore.h"
#include "core/session/signaling/WebSocketTask.h"
#include "platform/http/HttpClient.h"
#include "platform/qt/QtExecutor.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "platform/secrets/SecretStore.h"
#include "platform/system/LoginItemService.h"
#include "platform/system/SettingsPrograms.h"
#include "platform/system/ProcessActivityClient.h"
#include "platform/system/ScreenSaverSuspension.h"
#include "platform/system/SystemEventSource.h"

namespace vesk::host {

struct DetailFusionHostEnvironment;

// What the program's entry decides for the host besides its settings. The installed program
// passes the released policy and, when its environment asks for them, the pacing probes; the
// rest is for the test programs (the soak host, the test host), which set it up themselves.
struct HostRuntimeSeams {
  // What this build may do (the model's and the sessions' features, RetinaFlow's request, the
  // capability set); the test host alone opens it.
  HostReleasePolicy release;
  // Every capture bridge measures its capture and delivery pacing.
  bool capturePacingProbes = false;
  // Makes each session's run observer; empty: sessions run without one.
  SessionRunObserverFactory runObserverFactory;
  // Test runs only: the session stack's `thermalZones`, `frameTracePath` and `detailPlaneSeam`.
  std::optional<std::filesystem::path> thermalZones;
  std::string frameTracePath;
  std::function<void(DetailFusionHostEnvironment&)> detailPlaneSeam;
  // Test runs only: the session stack's making begins this much later, as on an X server that
  // is slow to answer while a desktop session starts.
  std::chrono::milliseconds sessionStackDelay{0};
};

// The running host without its front end: the model with its presence, registration and session
// parts, the real session stack where it builds, process activities, the settings actions and the
// orderly shutdown, all on the Qt event loop of the main thread, against the service the settings
// name. The headless host and the windowed application each put their own front end on it.
// Main thread only.
class HostRuntime {
 public:
  // `defaults` is the settings store the settings were read from; it outlives the runtime.
  // `openURL` opens an https link in the user's browser (none: links are not opened).
  // How long a front end's last steps after its event loop (its windows, the runtime and the X
  // connections they close) may take before the process ends without them: on a server that
  // answers they take a fraction of it, and one that answers nothing would hold them for good.
  static constexpr std::chrono::milliseconds kTeardownBudget{2000};

  HostRuntime(const HeadlessSettings& settings, runtime::PreferencesStore& defaults,
              std::function<void(const std::string&)> openURL = {}, HostRuntimeSeams seams = {});
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;

  // What a launch at login adds to the program's command line so that it starts as this host
  // did: the settings folder it was given, made absolute (a login session starts elsewhere).
  static std::vector<std::string> loginItemArguments(const HeadlessSettings& settings);
  HostRuntime& operator=(const HostRuntime&) = delete;

  platform::qt::QtExecutor& executor() { return executor_; }
  HostAppModel& model() { return *model_; }
  HostSessionCoordinator& sessions() { return *sessions_; }
  // Whether the media session stack is made (it needs the X display).
  bool servesSessions() const { return sessionStack_ != nullptr; }
  // Makes the media session stack if it is not made yet (a host started without its X display,
  // once the display is there): true when sessions are served. The runtime starts making it
  // when it is made itself. The stack's X connections open off the main thread, which goes on
  // meanwhile (a server that does not answer holds them); a call while a making runs joins it.
  runtime::Task<bool> serveSessions();
  HostRegistration& registration() { return *registration_; }
  HostAppActions& actions() { return *actions_; }
  // The desktop's settings programs, for what the windows offer to open. Main thread.
  platform::system::SettingsPrograms& settingsPrograms() { return *settingsPrograms_; }

  // The shutdown sequence (stop new work, audio off, end the session, wait for its teardown and
  // the session object's stop, end process activities). Each call runs it anew; callers start
  // it once.
  runtime::Task<void> shutdown();

 private:
  // One making of the stack, with the driver told when it begins and ends.
  runtime::Task<void> makeSessionStack();
  runtime::Task<void> makeStackOnce();

  platform::qt::QtExecutor executor_;
  std::unique_ptr<platform::http::HttpClient> http_;
  std::unique_ptr<platform::secrets::SecretStore> secrets_;
  // Every call of the store runs on its own thread; destroyed before the store (and after the
  // model), interrupting a call stuck on the bus so that quitting does not wait for it.
  std::unique_ptr<platform::secrets::QueuedSecretStore> queuedSecrets_;
  std::unique_ptr<session::WebSocketSession> sockets_;
  std::unique_ptr<platform::system::SystemEventSource> systemEvents_;
  std::unique_ptr<platform::system::ScreenSaverSuspension> screenSaver_;
  std::unique_ptr<platform::system::ProcessActivityClient> activityClient_;
  std::unique_ptr<platform::system::LoginItemService> loginItem_;
  std::unique_ptr<platform::system::SettingsPrograms> settingsPrograms_;
  // Destroyed after the model and its parts, before the services above: the executor drops the
  // steps their let-go tasks left queued, so those frames are freed while what they reference
  // (HTTP client, sockets, store) is still there.
  struct ExecutorCloser {
    platform::qt::QtExecutor& executor;
    ~ExecutorCloser() { executor.close(); }
  } executorCloser_{executor_};
  std::unique_ptr<HostAppModel> model_;
  std::unique_ptr<HostProcessActivityController> activities_;
  // The driver without a display, until the stack is made. The stack goes first: its driver calls
  // the model's hooks through `driver_`, which holds an invitation's start while a making runs.
  UnavailableSessionDriver unavailableDriver_;
  SwitchableSessionDriver driver_{unavailableDriver_, executor_};
  std::shared_ptr<void> sessionStack_;
  // The making of the stack that runs or ran last.
  TaskHandle makingStack_;
  // What the stack is made with, kept for a stack made after start.
  runtime::PreferencesStore& defaults_;
  bool allowLoopbackCandidates_ = false;
  HostRuntimeSeams seams_;
  // Asks the session stack for a Japanese keyboard layout; empty without a stack.
  std::function<bool()> japaneseInputSource_;
  // A readiness run asked before the stack was there: it is run again once the stack is.
  bool askedWithoutStack_ = false;
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::shared_ptr<HostPresenceListener> presence_;
  std::shared_ptr<HostSessionCoordinator> sessions_;
  std::shared_ptr<HostRegistration> registration_;
  std::unique_ptr<HostAppActions> actions_;
};

}  // namespace vesk::host
