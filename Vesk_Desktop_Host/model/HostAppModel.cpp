/*
 * Sets up the host model and provides its small entry points. The constructor restores the saved
 * settings, builds the cloud client and the token vault, and then starts the update policy and
 * start-up tasks on the executor. `evaluatePresence` and `endSession` only forward to hooks and do
 * nothing while these are unset.
 */
#include "Vesk_Desktop_Host/model/HostAppModel.h"

#include <chrono>
#include <utility>

namespace vesk::host {
namespace {

std::int64_t systemUnixNow() {
  using namespace std::chrono;
  // The cast drops the fraction: 12.9 seconds gives 12.
  return static_cast<std::int64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

HostAppModel::HostAppModel(HostAppEnvironment environment)
    : executor_(environment.executor),
      secrets_(environment.secrets),
      defaults_(environment.defaults),
      unixNow_(environment.unixNow ? std::move(environment.unixNow) : std::function<std::int64_t()>(systemUnixNow)),
      permissionProbe_(std::move(environment.permissionProbe)),
      release_(environment.release) {
  thread_.check();
  launchAtLoginEnabled.set(environment.launchAtLoginEnabled);
  // A missing value reads as false, so keep-awake is off until it has been stored.
  const std::optional<runtime::PropertyValue> keepAwake =
      environment.defaults.value(std::string(kKeepMacAwakeKey), runtime::PropertyValue::Kind::boolean);
  keepsMacAwake.set(keepAwake ? keepAwake->boolValue().value_or(false) : false);

  // The client and the vault are built before the tasks below start, so neither task can find them
  // null.
  api_ = std::make_unique<VeskAPIClient>(std::move(environment.apiBaseURL), environment.http, environment.defaults,
                                         executor_);
  tokenVault_ = std::make_unique<TokenVault>(secrets_, std::string(kTokenVaultAccount), std::string(kTokenVaultService));

  // The device identity is read by the start-up task, off the main thread: until it is there
  // (or when it cannot be made) the operations that need one (pairing, session start) refuse.

  updatePolicyTask_ = TaskHandle::start(runUpdatePolicyLoop(), executor_);
  startupTask_ = TaskHandle::start(runStartup(), executor_);
}

HostAppModel::~HostAppModel() { thread_.check(); }

HostBusyState HostAppModel::busyState() const {
  // Read once, so that both comparisons below judge the same phase.
  const Phase current = phase.get();
  HostBusyState state;
  state.hasActiveSession = hasActiveSession();
  state.isRegistrationBusy = isUpdatingRegistration.get() || isClaimingPairing.get();
  state.isCheckingOrRecovering = current == Phase::checking || current == Phase::recovering;
  state.isShuttingDown = isShuttingDown.get();
  return state;
}

void HostAppModel::evaluatePresence(Trigger trigger) {
  thread_.check();
  if (presenceEvaluationHook) presenceEvaluationHook(trigger);
}

void HostAppModel::endSession(runtime::Uuid sessionID, session::SessionLifecycleAuthority::Token token,
                              bool userInitiated) {
  thread_.check();
  if (sessionEndHook) sessionEndHook(sessionID, token, userInitiated);
}

}  // namespace vesk::host
