#include "Vesk_Desktop_Host/app/HeadlessHost.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/model/ScriptedPermissionProbe.h"
#include "platform/http/QtHttpClient.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/system/LogindSystemEventSource.h"
#include "platform/system/NetlinkPathMonitor.h"
#ifdef VESK_HOST_HAS_SESSION_STACK
#include "Vesk_Desktop_Host/sessiondriver/HostSessionStack.h"
#endif

namespace vesk::host {
namespace {

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HeadlessHost::HeadlessHost(const HeadlessSettings& settings, runtime::PreferencesStore& defaults)
    : http_(std::make_unique<platform::http::QtHttpClient>()),
      sockets_(std::make_unique<QtWebSocketSession>()),
      systemEvents_(std::make_unique<platform::system::LogindSystemEventSource>()) {
  if (settings.secretStore == HeadlessSettings::SecretStoreKind::memory) {
    secrets_ = std::make_unique<platform::secrets::MemorySecretStore>();
  } else {
    secrets_ = platform::secrets::makeSecretServiceStore();
  }
  // The permission and display probe of this machine is not part of the headless build yet: the
  // readiness run sees everything granted.
  HostAppEnvironment environment{executor_,
                                 *http_,
                                 *secrets_,
                                 defaults,
                                 std::make_unique<ScriptedPermissionProbe>(executor_),
                                 settings.serviceURL,
                                 {},
                                 false};
  model_ = std::make_unique<HostAppModel>(std::move(environment));
  invitations_ = std::make_unique<HostInvitationTask>(executor_);
#ifdef VESK_HOST_HAS_SESSION_STACK
  HostSessionStackOptions stackOptions;
  stackOptions.allowLoopbackCandidates = settings.allowLoopbackCandidates;
  auto stack = HostSessionStack::make(executor_, *sockets_, model_->api(), defaults, stackOptions);
  if (stack) {
    std::shared_ptr<HostSessionStack> made = std::move(stack).value();
    driver_ = &made->driver();
    sessionStack_ = std::move(made);
  } else {
    std::fprintf(stderr, "vesk-host: sessions are unavailable: %s\n", stack.error().c_str());
  }
#else
  std::fprintf(stderr, "vesk-host: sessions are unavailable: this build has no WebRTC stack\n");
#endif
  recovery_ = HostPresenceRecoveryObserver::make(
      executor_, *systemEvents_, std::make_unique<platform::system::NetlinkPathMonitor>(settings.serviceOnLoopback));
  presence_ = HostPresenceListener::make(*model_, executor_, *sockets_, recovery_, *invitations_);
  sessions_ = HostSessionCoordinator::make(*model_, executor_, *driver_, *invitations_, wallClockSeconds);
  registration_ = HostRegistration::make(*model_, *secrets_);
  std::weak_ptr<HostSessionCoordinator> weakSessions = sessions_;
  presence_->acceptInvitation = [weakSessions](runtime::Uuid id, std::optional<std::string> pad,
                                               std::optional<std::string> purpose, std::optional<std::int64_t> expiresAt) {
    if (auto sessions = weakSessions.lock()) return sessions->acceptInvitation(id, pad, purpose, expiresAt);
    return runtime::Task<void>();
  };
  sessions_->install();
  presence_->install();

  model_->observation().addObserver([this](HostAppProperty) { printStatusIfChanged(); });
  printStatusIfChanged();

  input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(input_.get(), &QSocketNotifier::activated, [this] { readCommands(); });
}

HeadlessHost::~HeadlessHost() {
  input_.reset();
  action_ = {};
  shutdown_ = {};
  recovery_->stop();
  presence_.reset();
  sessions_.reset();
}

void HeadlessHost::printStatusIfChanged() {
  const HostAppModel& model = *model_;
  const std::optional<runtime::Uuid>& session = model.activeSessionID.get();
  const std::string status =
      "status phase=" + std::string(rawValue(model.phase.get())) + " paired=" + (model.isPaired.get() ? "true" : "false") +
      " session=" + (session ? "active" : "none") + " device=" + model.connectedDeviceName.get().value_or("none") +
      " ending=" + (model.isEndingConnection.get() ? "true" : "false") +
      " presence=" + (model.presenceAuthority.get().isListening() ? "listening" : "idle") +
      " error=" + model.pairingError.get().value_or("none");
  if (status == lastStatus_) return;
  lastStatus_ = status;
  std::printf("%s\n", status.c_str());
  std::fflush(stdout);
}

void HeadlessHost::readCommands() {
  char buffer[1024];
  const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof(buffer));
  if (length <= 0) {
    // End of input: nothing more will be asked of a host that has no other controls.
    input_->setEnabled(false);
    return;
  }
  inputBuffer_.append(buffer, static_cast<std::size_t>(length));
  for (std::size_t end; (end = inputBuffer_.find('\n')) != std::string::npos;) {
    const std::string line = inputBuffer_.substr(0, end);
    inputBuffer_.erase(0, end + 1);
    if (!command(line)) std::fprintf(stderr, "vesk-host: unknown command\n");
  }
}

runtime::Task<void> HeadlessHost::shutdown() {
  // Nothing new starts from here on: no readiness run, no presence, no invitation.
  model_->isShuttingDown.set(true);
  model_->startupTask().cancel();
  model_->updatePolicyTask().cancel();
  invitations_->cancel();
  model_->cancelReadinessRun();
  model_->tokenRefreshTask.get().cancel();
  recovery_->stop();
  model_->evaluatePresence(HostAppModel::Trigger::stateChanged);
  // A running session ends as the user's disconnect, so the tablet hears why it ended.
  sessions_->endConnection();
  if (const TaskHandle teardown = model_->sessionTeardownTask.get()) {
    auto ended = teardown.join();
    co_await ended;
  }
  runtime::Task<void> stopping = driver_->stop();
  co_await stopping;
  QCoreApplication::quit();
}

void HeadlessHost::quit() {
  if (!shutdown_) shutdown_ = TaskHandle::start(shutdown(), executor_);
}

bool HeadlessHost::command(const std::string& line) {
  // After "quit" the host only finishes what it was doing.
  if (shutdown_) return true;
  if (line.rfind("pair ", 0) == 0) {
    model_->pairingPayload.set(line.substr(5));
    action_ = TaskHandle::start(registration_->submitPairingCode(), executor_);
    return true;
  }
  if (line == "disconnect") {
    sessions_->endConnection();
    return true;
  }
  if (line == "unregister") {
    action_ = TaskHandle::start(registration_->unregisterMac(), executor_);
    return true;
  }
  if (line == "quit") {
    quit();
    return true;
  }
  return false;
}

}  // namespace vesk::host
