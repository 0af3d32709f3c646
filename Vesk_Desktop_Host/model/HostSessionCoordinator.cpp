/*
 * Carries one remote session at a time from invitation to teardown. An accepted invitation claims
 * the model's lifecycle, prepares the display while fetching relay credentials, then starts the
 * driver; the driver's connection events come back through hooks that carry the session's token.
 * Failures, the connection check deadline, a closed connection and the user's own disconnect meet
 * in `endSession`, which starts a teardown task that stops the driver and resets the model. The
 * pair of session ID and lifecycle generation tells a late result from a current one, so it is
 * compared again after waits. The start and deadline tasks hold the coordinator weakly while they
 * wait.
 */
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"

#include <algorithm>
#include <cmath>
#include <stop_token>
#include <utility>

#include "core/runtime/Sleep.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host {
namespace {

using Trigger = HostAppModel::Trigger;
using Lifecycle = session::SessionLifecycleAuthority;

// Cancellation stays distinct because `startFailure` shows no error text for it; other cloud
// errors are folded into one general failure.
HostSessionFailure fromCloud(const CloudError& error) {
  if (error.isCancellation()) return HostSessionFailure::cancellation();
  return {HostSessionFailure::Kind::failed, "cloud request failed"};
}

// The length in bytes of the first `count` code points of UTF-8 `text` (all of it when shorter).
std::size_t prefixOfCodePoints(const std::string& text, std::size_t count) {
  // Counts whole code points so the cut does not fall inside a well-formed character: for "あb" (4
  // bytes) and a count of 1, the lead byte 0xE3 gives length 3, so 3 is returned.
  std::size_t bytes = 0;
  for (std::size_t seen = 0; bytes < text.size() && seen < count; ++seen) {
    const auto lead = static_cast<unsigned char>(text[bytes]);
    // A byte that is no valid lead, such as a stray continuation byte, counts as one, so the loop
    // moves forward on malformed text too.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // The clamp matters when the text ends in the middle of a sequence: the length would otherwise
    // run past the end.
    bytes = std::min(text.size(), bytes + length);
  }
  return bytes;
}

}  // namespace

std::shared_ptr<HostSessionCoordinator> HostSessionCoordinator::make(HostAppModel& model, runtime::Executor& executor,
                                                                     HostSessionDriver& driver,
                                                                     HostInvitationTask& invitations,
                                                                     std::function<double()> unixNow) {
  return std::shared_ptr<HostSessionCoordinator>(
      new HostSessionCoordinator(model, executor, driver, invitations, std::move(unixNow)));
}

HostSessionCoordinator::HostSessionCoordinator(HostAppModel& model, runtime::Executor& executor,
                                               HostSessionDriver& driver, HostInvitationTask& invitations,
                                               std::function<double()> unixNow)
    : model_(model), executor_(executor), driver_(driver), invitations_(invitations), unixNow_(std::move(unixNow)) {}

// Removes the hook `install` put on the model and stops a deadline that may still be sleeping. A
// running teardown holds a strong reference, so this cannot run in the middle of one.
HostSessionCoordinator::~HostSessionCoordinator() {
  model_.sessionEndHook = nullptr;
  connectionCheckDeadlineTask.cancel();
}

// Must be called once a shared pointer owns the object, since `weak_from_this` gives an empty
// pointer inside the constructor and the hook would then do nothing.
void HostSessionCoordinator::install() {
  std::weak_ptr<HostSessionCoordinator> weak = weak_from_this();
  model_.sessionEndHook = [weak](runtime::Uuid sessionID, Token token, bool userInitiated) {
    if (auto self = weak.lock()) self->endSession(sessionID, token, userInitiated);
  };
}

std::string HostSessionCoordinator::connectedDeviceName(const std::optional<std::string>& ipadDeviceID) {
  if (!ipadDeviceID) return "iPad";
  // Shows the first six code points of the identifier, so "ABCDEFGH" gives "iPad（ABCDEF）"; a
  // shorter identifier is shown whole.
  return "iPad（" + ipadDeviceID->substr(0, prefixOfCodePoints(*ipadDeviceID, 6)) + "）";
}

// Used by the start sequence to see whether its session still stands. Generation 0 is refused
// outright, so a token of 0 cannot match an idle lifecycle. Shutdown counts as not current here,
// while the event handlers and the deadline leave that flag out and can still end a session during
// shutdown.
bool HostSessionCoordinator::isCurrentSession(Token token, const runtime::Uuid& sessionID) const {
  const std::uint64_t generation = model_.sessionLifecycle.get().generation();
  return generation != 0 && generation == token.generation && model_.activeSessionID.get() == sessionID &&
         !model_.isShuttingDown.get();
}

runtime::Task<void> HostSessionCoordinator::acceptInvitation(runtime::Uuid sessionID,
                                                             std::optional<std::string> ipadDeviceID,
                                                             std::optional<std::string> purpose,
                                                             std::optional<std::int64_t> expiresAt) {
  // The work runs in a static coroutine with a weak pointer, so a waiting invitation does not keep
  // the coordinator alive.
  return accept(weak_from_this(), sessionID, std::move(ipadDeviceID), std::move(purpose), expiresAt);
}

runtime::Task<void> HostSessionCoordinator::accept(std::weak_ptr<HostSessionCoordinator> weak, runtime::Uuid sessionID,
                                                   std::optional<std::string> ipadDeviceID,
                                                   std::optional<std::string> purpose,
                                                   std::optional<std::int64_t> expiresAt) {
  runtime::Task<bool> refreshing;
  {
    auto self = weak.lock();
    // An invitation that arrives while a session is held is dropped before the configuration
    // refresh is even requested.
    if (!self || self->model_.activeSessionID.get()) co_return;
    refreshing = self->model_.refreshServiceConfiguration();
  }
  const bool allowed = co_await refreshing;
  auto self = weak.lock();
  if (!allowed || !self) co_return;
  HostAppModel& model = self->model_;
  const DeviceIdentity::Shared identity = model.identity.get();
  // The conditions are read after the refresh because they may have changed during the wait;
  // another invitation may have taken the session meanwhile, hence the second look at
  // `activeSessionID`.
  if (!identity || model.isShuttingDown.get() || model.isPreparingAppUpdate.get() || !model.isPaired.get() ||
      !model.sessionsEnabled.get() || model.activeSessionID.get()) {
    co_return;
  }
  // The lifecycle is changed as a local copy and written back only if the step was granted, so a
  // refused `begin` leaves the model as it was. The other transitions in this file follow the same
  // pattern.
  Lifecycle lifecycle = model.sessionLifecycle.get();
  const std::optional<Token> token = lifecycle.begin();
  if (!token) co_return;
  model.sessionLifecycle.set(lifecycle);
  // The run's findings would otherwise stay as they were before it, however stale: it is run
  // again once the session is over.
  if (model.doctorTask.get()) self->readinessCancelled_ = true;
  model.cancelReadinessRun();
  // An invitation reaches the host during a run only over presence that a ready phase opened:
  // the start shows ready, as it would without the run, until the connection says connected.
  if (model.phase.get() == HostAppPhase::checking) model.phase.set(HostAppPhase::ready);
  // From here until the teardown finishes, further invitations are turned away. No wait separates
  // this from the checks above.
  model.activeSessionID.set(sessionID);
  // Has to be set before the deadline is scheduled, which reads this flag. An invitation without a
  // purpose compares unequal and counts as an ordinary session.
  model.isConnectionCheck.set(purpose == std::optional<std::string>("connection_check"));
  self->scheduleConnectionCheckDeadline(sessionID, *token, expiresAt);
  model.evaluatePresence(Trigger::stateChanged);
  if (self->refreshProcessActivities) self->refreshProcessActivities();
  model.presenceLogger().info("presence_invitation_accepted");
  const Token started = *token;
  // The strong reference is dropped before the long start, which takes its own for short stretches
  // between waits.
  self.reset();
  runtime::Task<void> starting = startHostSession(weak, sessionID, std::move(ipadDeviceID), started, identity);
  co_await starting;
}

runtime::Task<void> HostSessionCoordinator::startHostSession(std::weak_ptr<HostSessionCoordinator> weak,
                                                             runtime::Uuid sessionID,
                                                             std::optional<std::string> ipadDeviceID, Token token,
                                                             DeviceIdentity::Shared identity) {
  // Shared with the fetching task, which writes its result here. An empty outer optional after the
  // join means the fetch ended without a result and is treated as a cancellation; otherwise the
  // inner value holds the credentials or the cloud error.
  auto turn = std::make_shared<std::optional<CloudResult<TURNResponse>>>();
  TaskHandle turnTask;
  runtime::Task<runtime::Result<bool, HostSessionFailure>> preparing;
  {
    auto self = weak.lock();
    if (!self) co_return;
    // The relay credentials are fetched beside the display preparation.
    VeskAPIClient* api = &self->model_.api();
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement.
    turnTask = TaskHandle::start(
        [](VeskAPIClient* client, runtime::Uuid id,
           std::shared_ptr<std::optional<CloudResult<TURNResponse>>> out) -> runtime::Task<void> {
          runtime::Task<CloudResult<TURNResponse>> request = client->requestTURNCredentials(id, kTURNTimeoutSeconds);
          *out = co_await request;
        }(api, sessionID, turn),
        self->executor_);
    std::weak_ptr<HostSessionCoordinator> predicateOwner = weak;
    // Gives the driver a way to ask, during the preparation, whether the session still stands; it
    // answers no once the coordinator is gone.
    preparing = self->driver_.prepareDisplay([predicateOwner, token, sessionID] {
      auto owner = predicateOwner.lock();
      return owner && owner->isCurrentSession(token, sessionID);
    });
  }
  const std::stop_token stop = co_await runtime::currentStopToken();
  // The fetch is a task of its own, so cancelling this one would not reach it. The callback passes
  // the request on, and runs at once if the stop had already been requested.
  std::stop_callback cancelTurn(stop, [turnTask] { turnTask.cancel(); });

  const runtime::Result<bool, HostSessionFailure> display = co_await preparing;
  if (!display) {
    // Without a display the credentials are of no use; the fetch is cancelled and joined so it is
    // over before the session is ended.
    turnTask.cancel();
    co_await turnTask.join();
    HostSessionFailure failure = display.error();
    runtime::Task<void> failing = startFailure(weak, sessionID, token, std::move(failure));
    co_await failing;
    co_return;
  }
  co_await turnTask.join();
  if (!turn->has_value() || !**turn) {
    HostSessionFailure failure = turn->has_value() ? fromCloud((**turn).error()) : HostSessionFailure::cancellation();
    runtime::Task<void> failing = startFailure(weak, sessionID, token, std::move(failure));
    co_await failing;
    co_return;
  }

  runtime::Task<runtime::Result<void, HostSessionFailure>> starting;
  {
    auto self = weak.lock();
    // The session may have ended or been replaced during the waits. Leaving here keeps the message
    // and the hooks below from touching a later one.
    if (!self || !self->isCurrentSession(token, sessionID)) co_return;
    HostAppModel& model = self->model_;
    // A successful result can still say false: no display is available. It gets its own text and
    // ends the session directly, because `startFailure` would replace that text with the general
    // one.
    if (!*display) {
      model.pairingError.set(std::string(kDisplayUnavailableText));
      model.presenceLogger().error("presence_invitation_display_unavailable");
      self.reset();
      runtime::Task<void> ending = endAndWait(weak, sessionID, token);
      co_await ending;
      co_return;
    }
    const std::string path = "/v1/sessions/" + sessionID.uppercaseString() + "/ws";
    CloudResult<platform::http::HttpRequest> built = model.api().webSocketRequest(path);
    if (!built) {
      HostSessionFailure failure = fromCloud(built.error());
      self.reset();
      runtime::Task<void> failing = startFailure(weak, sessionID, token, std::move(failure));
      co_await failing;
      co_return;
    }
    if (!self->isCurrentSession(token, sessionID)) co_return;

    // The hooks are in place before `start`, so states reported while it runs are not missed. Each
    // carries the token and session ID, by which the handlers drop events of an earlier session.
    std::weak_ptr<HostSessionCoordinator> hookOwner = weak;
    self->driver_.onConnectionState = [hookOwner, token, sessionID, ipadDeviceID](HostConnectionState state) {
      if (auto owner = hookOwner.lock()) owner->handleSessionState(state, token, sessionID, ipadDeviceID);
    };
    self->driver_.onCompatibilityIssue = [hookOwner, token, sessionID](wire::VeskPeerReleaseDecision decision) {
      if (auto owner = hookOwner.lock()) owner->handleCompatibilityIssue(decision, token, sessionID);
    };
    HostSessionStart request{sessionID,
                             (**turn).value().iceServers,
                             session::WebSocketRequest{built->url, built->headers, built->timeout},
                             identity,
                             model.fusionFeatures.get(),
                             model.minimumPadBuild.get()};
    starting = self->driver_.start(std::move(request));
  }
  const runtime::Result<void, HostSessionFailure> started = co_await starting;
  if (!started) {
    HostSessionFailure failure = started.error();
    runtime::Task<void> failing = startFailure(weak, sessionID, token, std::move(failure));
    co_await failing;
    co_return;
  }
  // A successful start does not yet mean connected: the phase and device name change only when the
  // driver reports that state.
  if (auto self = weak.lock()) self->model_.evaluatePresence(Trigger::stateChanged);
}

runtime::Task<void> HostSessionCoordinator::startFailure(std::weak_ptr<HostSessionCoordinator> weak,
                                                         runtime::Uuid sessionID, Token token,
                                                         HostSessionFailure failure) {
  {
    auto self = weak.lock();
    if (!self) co_return;
    HostAppModel& model = self->model_;
    // A cancelled start shows the user nothing and skips the currency check; `endSession` still
    // ignores it if the session has moved on. A real failure shows its text only while the session
    // is current, so it cannot appear over a newer one.
    if (failure.isCancellation()) {
      model.presenceLogger().info("presence_invitation_start_cancelled");
    } else {
      if (!self->isCurrentSession(token, sessionID)) co_return;
      model.pairingError.set(std::string(kStartFailedText));
      model.presenceLogger().error("presence_invitation_start_failed");
    }
  }
  runtime::Task<void> ending = endAndWait(weak, sessionID, token);
  co_await ending;
}

runtime::Task<void> HostSessionCoordinator::endAndWait(std::weak_ptr<HostSessionCoordinator> weak,
                                                       runtime::Uuid sessionID, Token token) {
  TaskHandle teardown;
  {
    auto self = weak.lock();
    if (!self) co_return;
    // `endSession` returns at once and leaves its task in the model, so the handle read next is
    // the teardown to wait for. If the call changed nothing because a teardown is already running,
    // that one is joined instead.
    self->endSession(sessionID, token, false);
    teardown = self->model_.sessionTeardownTask.get();
  }
  // The holder stays busy, and new invitations are dropped, until the teardown is done.
  if (teardown) co_await teardown.join();
}

void HostSessionCoordinator::scheduleConnectionCheckDeadline(runtime::Uuid sessionID, Token token,
                                                             std::optional<std::int64_t> expiresAt) {
  // The previous deadline is dropped first, also when the new session is no connection check and
  // gets none.
  connectionCheckDeadlineTask.cancel();
  connectionCheckDeadlineTask = {};
  if (!model_.isConnectionCheck.get()) return;
  double delaySeconds = static_cast<double>(kConnectionCheckLimit.count());
  // With an expiry of 1000 and a clock at 970.25 the delay is 29.75 seconds, or 29,750,000
  // microseconds below, unless the limit is shorter. An expiry already past gives 0, so the
  // session ends as soon as the task runs.
  if (expiresAt) delaySeconds = std::max(0.0, static_cast<double>(*expiresAt) - unixNow_());
  delaySeconds = std::min(delaySeconds, static_cast<double>(kConnectionCheckLimit.count()));
  const auto delay = std::chrono::microseconds(static_cast<std::int64_t>(std::llround(delaySeconds * 1e6)));
  connectionCheckDeadlineTask =
      TaskHandle::start(runDeadline(weak_from_this(), sessionID, token, delay), executor_);
}

runtime::Task<void> HostSessionCoordinator::runDeadline(std::weak_ptr<HostSessionCoordinator> weak,
                                                        runtime::Uuid sessionID, Token token,
                                                        std::chrono::microseconds delay) {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  runtime::Executor* executor = nullptr;
  // Only the executor's address is kept across the sleep, so a pending deadline does not hold the
  // coordinator.
  if (auto self = weak.lock()) executor = &self->executor_;
  if (!executor) co_return;
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(*executor, delay);
  if (slept != runtime::SleepOutcome::elapsed) co_return;
  // Catches a cancellation that came after the sleep had elapsed but before this task went on.
  if (stopToken.stop_requested()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  if (self->model_.activeSessionID.get() == sessionID && self->model_.sessionLifecycle.get().generation() ==
                                                             token.generation) {
    // Ending the session also cancels this very task through its handle; nothing is awaited
    // afterwards, so the call still completes.
    self->endSession(sessionID, token, false);
  }
}

void HostSessionCoordinator::handleSessionState(HostConnectionState state, Token token, const runtime::Uuid& sessionID,
                                                const std::optional<std::string>& ipadDeviceID) {
  // Drops events from a session that is over or replaced. The driver's hooks are cleared only at
  // the end of a teardown, so late ones can arrive.
  if (model_.sessionLifecycle.get().generation() != token.generation || model_.activeSessionID.get() != sessionID) {
    return;
  }
  switch (state) {
    case HostConnectionState::disconnected:
    case HostConnectionState::failed: {
      Lifecycle lifecycle = model_.sessionLifecycle.get();
      // Only an active session enters recovery in the lifecycle. A drop before the first
      // connection leaves the lifecycle alone, though the phase shown is recovering in both cases.
      // The session itself is kept; only `closed` ends it here.
      if (lifecycle.phase() == Lifecycle::Phase::active && lifecycle.beginRecovery(token)) {
        model_.sessionLifecycle.set(lifecycle);
      }
      model_.phase.set(HostAppPhase::recovering);
      return;
    }
    case HostConnectionState::closed:
      endSession(sessionID, token, false);
      return;
    case HostConnectionState::connected: {
      Lifecycle lifecycle = model_.sessionLifecycle.get();
      // If the lifecycle refuses the step, the name and phase stay unchanged, so the display does
      // not claim a connection the lifecycle does not hold.
      if (!lifecycle.markActive(token)) return;
      model_.sessionLifecycle.set(lifecycle);
      model_.connectedDeviceName.set(connectedDeviceName(ipadDeviceID));
      model_.phase.set(HostAppPhase::connected);
      return;
    }
    case HostConnectionState::new_:
    case HostConnectionState::connecting:
      return;
  }
}

void HostSessionCoordinator::handleCompatibilityIssue(wire::VeskPeerReleaseDecision decision, Token token,
                                                      const runtime::Uuid& sessionID) {
  if (model_.sessionLifecycle.get().generation() != token.generation || model_.activeSessionID.get() != sessionID) {
    return;
  }
  // Only when this host is the side that must update are findings shown; any other decision just
  // ends the session.
  if (decision.decision == wire::VeskPeerReleaseDecision::Case::updateLocal &&
      decision.kind == wire::VeskEndpointKind::host) {
    // No probe is run: the other checks are filled in as passed so that the version is the only
    // one the engine sees failing.
    session::DoctorProbeSnapshot snapshot;
    snapshot.screenCapturePreflight = true;
    snapshot.captureProducedNonBlankFrame = true;
    snapshot.accessibilityPreflight = true;
    snapshot.inputInjectionVerified = true;
    snapshot.hasActiveDisplay = true;
    snapshot.hasJapaneseInputSource = true;
    snapshot.signalingReachable = true;
    snapshot.serviceAvailable = true;
    snapshot.versionCompatible = false;
    model_.findings.set(session::DoctorEngine::evaluate(snapshot));
    model_.phase.set(HostAppPhase::actionRequired);
  }
  endSession(sessionID, token, false);
}

// Entry point for the user's own disconnect. It builds the token from the current generation, and
// the true flag makes the teardown tell the other side first.
void HostSessionCoordinator::endConnection() {
  const std::optional<runtime::Uuid> active = model_.activeSessionID.get();
  if (!active) return;
  const std::uint64_t generation = model_.sessionLifecycle.get().generation();
  if (generation == 0) return;
  endSession(*active, Token{generation}, true);
}

void HostSessionCoordinator::endSession(runtime::Uuid sessionID, Token token, bool userInitiated) {
  if (model_.activeSessionID.get() != sessionID) return;
  Lifecycle lifecycle = model_.sessionLifecycle.get();
  // A refused stop returns before anything is changed, so no second teardown is started. The token
  // returned here, not the session's own, is what `finishStop` is given later.
  const std::optional<Token> stopToken = lifecycle.beginStop(token);
  if (!stopToken) return;
  model_.sessionLifecycle.set(lifecycle);
  model_.isEndingConnection.set(true);
  connectionCheckDeadlineTask.cancel();
  connectionCheckDeadlineTask = {};
  invitations_.cancel();
  model_.evaluatePresence(Trigger::stateChanged);
  // `activeSessionID` stays set while this task runs, which keeps new invitations out; the handle
  // is stored so that `endAndWait` can join it.
  model_.sessionTeardownTask.set(
      TaskHandle::start(runSessionTeardown(weak_from_this(), sessionID, userInitiated, *stopToken), executor_));
}

runtime::Task<void> HostSessionCoordinator::runSessionTeardown(std::weak_ptr<HostSessionCoordinator> weak,
                                                               runtime::Uuid sessionID, bool userInitiated,
                                                               Token stopToken) {
  // From here on the teardown keeps the coordinator until it is done.
  auto self = weak.lock();
  if (!self) co_return;
  // The notice goes out before `stop`, while the driver has not yet been told to shut down, and is
  // skipped when it is already stopping.
  if (userInitiated && !self->driver_.isStopping()) {
    runtime::Task<void> telling = self->driver_.disconnectByHost();
    co_await telling;
  }
  runtime::Task<void> stopping = self->driver_.stop();
  co_await stopping;
  self->finishSessionTeardown(sessionID, stopToken);
}

void HostSessionCoordinator::finishSessionTeardown(const runtime::Uuid& sessionID, Token stopToken) {
  if (model_.activeSessionID.get() != sessionID) return;
  Lifecycle lifecycle = model_.sessionLifecycle.get();
  // Resets the model only if the lifecycle accepts the stop token; otherwise the state is left
  // untouched.
  if (!lifecycle.finishStop(stopToken)) return;
  model_.sessionLifecycle.set(lifecycle);
  driver_.onConnectionState = nullptr;
  driver_.onCompatibilityIssue = nullptr;
  model_.connectedDeviceName.set(std::nullopt);
  model_.activeSessionID.set(std::nullopt);
  model_.isConnectionCheck.set(false);
  model_.isEndingConnection.set(false);
  model_.phase.set(HostAppPhase::ready);
  // This task's own handle: letting go of it here lets the teardown run on to its end.
  model_.sessionTeardownTask.set({});
  // The flag is cleared before the new run starts, so one interrupted readiness run leads to one
  // repeat, begun after the session state has been reset.
  if (readinessCancelled_) {
    readinessCancelled_ = false;
    readinessAfterSessionTask.replace(TaskHandle::start(model_.runReadinessCheck(), executor_));
  }
  // Comes last so that presence is judged on the cleared session and the ready phase.
  model_.evaluatePresence(Trigger::stateChanged);
}

}  // namespace vesk::host
