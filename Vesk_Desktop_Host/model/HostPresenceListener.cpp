/*
 * Each evaluation asks the authority for a transition, then starts a coroutine that opens a socket
 * and reads it, or cancels the current coroutine and closes its socket. The coroutine carries the
 * token of its start and checks it against the model's authority, so that one overtaken by a later
 * start ends by itself. Text messages pass from the read loop through decoding to the invitation
 * holder. A failure passes to the retry coroutine, which records that presence is not listening,
 * waits, and asks the model for a fresh evaluation.
 */
#include "Vesk_Desktop_Host/model/HostPresenceListener.h"

#include <utility>

#include "core/runtime/Completion.h"
#include "core/runtime/Sleep.h"
#include "core/session/service/PairingCredential.h"

namespace vesk::host {
namespace {

using session::PresenceListenerAuthority;
using session::WebSocketFailure;
using session::WebSocketMessage;
using ReceiveResult = runtime::Result<WebSocketMessage, WebSocketFailure>;

// The domain in a retry record tells where it failed: the socket's for a failed receive, the
// cloud's when the request could not be built.
constexpr std::string_view kSocketErrorDomain = "vesk.websocket";
constexpr std::string_view kCloudErrorDomain = "vesk.cloud";

// The code logged for a socket failure: the close code the service sent, else the status of a
// refused upgrade, else the kind of failure.
std::int64_t failureCode(const WebSocketFailure& failure, const session::WebSocketTask& socket) {
  // Zero counts as no close code. Close code 1008 is logged as 1008 whatever the status; close
  // code 0 with status 403 gives 403; close code 0 with status 101 gives the number of the
  // failure's kind.
  if (socket.closeCode() != 0) return socket.closeCode();
  // 101 is the status of a successful upgrade, so it would not explain a failure.
  if (auto status = socket.responseStatus(); status && *status != 101) return *status;
  return static_cast<std::int64_t>(failure.kind);
}

// Text that fails the format check never reaches the parser, and the caller drops the invitation.
std::optional<runtime::Uuid> uuidFromText(const std::string& text) {
  if (!session::isUUIDString(text)) return std::nullopt;
  return runtime::Uuid::parse(text);
}

}  // namespace

std::shared_ptr<HostPresenceListener> HostPresenceListener::make(HostAppModel& model, runtime::Executor& executor,
                                                                 session::WebSocketSession& sockets,
                                                                 std::shared_ptr<HostPresenceRecoveryObserver> recovery,
                                                                 HostInvitationTask& invitations) {
  // The constructor is private, so `make_shared` cannot reach it. A shared pointer must own the
  // object before `install` runs, as `weak_from_this` is empty until then.
  return std::shared_ptr<HostPresenceListener>(
      new HostPresenceListener(model, executor, sockets, std::move(recovery), invitations));
}

HostPresenceListener::HostPresenceListener(HostAppModel& model, runtime::Executor& executor,
                                           session::WebSocketSession& sockets,
                                           std::shared_ptr<HostPresenceRecoveryObserver> recovery,
                                           HostInvitationTask& invitations)
    : model_(model), executor_(executor), sockets_(sockets), recovery_(std::move(recovery)), invitations_(invitations) {}

HostPresenceListener::~HostPresenceListener() {
  model_.presenceEvaluationHook = nullptr;
  // The task handle lives in the model and would not be released with this object.
  stopPresence();
}

void HostPresenceListener::install() {
  std::weak_ptr<HostPresenceListener> weak = weak_from_this();
  // The hook is set before the observer starts, because a path report ends in a model evaluation
  // that needs the hook to get back here.
  model_.presenceEvaluationHook = [weak](Trigger trigger) {
    if (auto self = weak.lock()) self->evaluatePresence(trigger);
  };
  recovery_->start(
      [weak](bool satisfied) {
        if (auto self = weak.lock()) self->handlePresencePathChange(satisfied);
      },
      [weak](Trigger trigger) {
        // Goes through the model, not straight to this object, so that a re-arm takes the same
        // route as the other evaluations.
        if (auto self = weak.lock()) self->model_.evaluatePresence(trigger);
      });
}

bool HostPresenceListener::phaseAllowsListening() const {
  const HostAppPhase phase = model_.phase.get();
  if (phase == HostAppPhase::ready) return true;
  // A readiness run neither opens presence nor closes it: what it finds decides once it ends.
  // Closed for the run's length, the host would be unreachable although nothing found it unfit,
  // and an invitation the service sent meanwhile would go to a socket being closed; the service
  // cannot tell, as the host never answers on this socket.
  return phase == HostAppPhase::checking && model_.presenceAuthority.get().isListening();
}

bool HostPresenceListener::shouldListen() const {
  // The session ID and the lifecycle are both checked: a lifecycle that is not idle blocks
  // listening even when no session ID is set.
  return !model_.isShuttingDown.get() && model_.isPaired.get() && !model_.authenticationGeneration().isTransitioning() &&
         model_.sessionsEnabled.get() && model_.presenceNetworkAvailable.get() && phaseAllowsListening() &&
         !model_.activeSessionID.get().has_value() &&
         model_.sessionLifecycle.get().phase() == session::SessionLifecycleAuthority::Phase::idle;
}

bool HostPresenceListener::isCurrent(PresenceListenerAuthority::Token token) const {
  // Reads the authority as it is now, so a coroutine notices a transition made while it waited.
  return model_.presenceAuthority.get().isCurrent(token);
}

void HostPresenceListener::evaluatePresence(Trigger trigger) {
  if (refreshProcessActivities) refreshProcessActivities();
  // The transition is worked out on a copy, which is stored before it is acted on: the loop
  // started below compares its token with the stored authority and would end at once if that were
  // still the old one.
  PresenceListenerAuthority authority = model_.presenceAuthority.get();
  const PresenceListenerAuthority::Transition transition = authority.transition(shouldListen(), trigger);
  model_.presenceAuthority.set(authority);

  switch (transition.kind) {
    case PresenceListenerAuthority::Transition::Kind::none:
      return;
    case PresenceListenerAuthority::Transition::Kind::stop:
      // Logged only when there is something to stop.
      if (model_.presenceTask.get() || presenceSocket_) {
        model_.presenceLogger().info(
            "presence_stop paired=%{bool,public}d sessions=%{bool,public}d network=%{bool,public}d "
            "phase=%{public}s active_session=%{bool,public}d",
            model_.isPaired.get(), model_.sessionsEnabled.get(), model_.presenceNetworkAvailable.get(),
            rawValue(model_.phase.get()), model_.activeSessionID.get().has_value());
      }
      stopPresence();
      return;
    case PresenceListenerAuthority::Transition::Kind::start:
      if (transition.replacingExisting) {
        model_.presenceLogger().info("presence_rearm trigger=%{public}s", session::rawValue(trigger));
      } else {
        model_.presenceLogger().info("presence_start");
      }
      // A re-arm must let go of the old task and socket first, as the model keeps one task handle
      // and this object one socket.
      stopPresence();
      model_.presenceTask.set(TaskHandle::start(runPresenceLoop(weak_from_this(), transition.token), executor_));
      return;
  }
}

// The first report only settles the starting state, so it evaluates at once. A later satisfied
// report may mean a different network under an open socket, so it asks for a debounced re-arm.
// Reports of true, true, false, true thus evaluate, schedule a re-arm, cancel it and evaluate,
// then schedule again.
void HostPresenceListener::handlePresencePathChange(bool satisfied) {
  const bool observedBefore = model_.hasObservedPresencePath.get();
  model_.hasObservedPresencePath.set(true);
  // Set before any evaluation below, because `shouldListen` reads it.
  model_.presenceNetworkAvailable.set(satisfied);
  if (satisfied) {
    if (observedBefore) {
      recovery_->scheduleRearm(Trigger::networkChanged);
    } else {
      model_.evaluatePresence(Trigger::stateChanged);
    }
    return;
  }
  // A re-arm still waiting from an earlier report has no network to use now.
  recovery_->rearmTask.cancel();
  recovery_->rearmTask = {};
  model_.evaluatePresence(Trigger::stateChanged);
}

// Can be called repeatedly: an empty handle and an empty socket are skipped. The authority is left
// as it is; keeping it in step is the caller's part.
void HostPresenceListener::stopPresence() {
  if (const TaskHandle task = model_.presenceTask.get()) {
    task.cancel();
    model_.presenceTask.set({});
  }
  // The member is emptied before the cancel, so nothing that the cancel sets off finds the old
  // socket there.
  if (auto socket = std::exchange(presenceSocket_, nullptr)) socket->cancel(kGoingAway);
}

runtime::Task<void> HostPresenceListener::runPresenceLoop(std::weak_ptr<HostPresenceListener> weak,
                                                          PresenceListenerAuthority::Token token) {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  std::shared_ptr<session::WebSocketTask> socket;
  {
    // The strong reference ends with this block, so that waiting for messages does not keep the
    // listener alive.
    auto self = weak.lock();
    if (!self) co_return;
    CloudResult<platform::http::HttpRequest> built = self->model_.api().webSocketRequest(std::string(kPresencePath));
    if (!built) {
      const auto code = static_cast<std::int64_t>(built.error().kind);
      std::string domain(kCloudErrorDomain);
      runtime::Task<void> retrying = retry(weak, token, std::move(domain), code);
      // Released before the wait, or the retry pause would hold the listener for its whole length.
      self.reset();
      co_await retrying;
      co_return;
    }
    // The bearer token is on the request only when the client holds one.
    session::WebSocketRequest request{built->url, built->headers, built->timeout};
    request.headers.emplace_back(std::string(kConnectionCheckHeader), "1");
    // A task replaced before it first ran ends here without opening a socket.
    if (!self->isCurrent(token)) co_return;
    if (stopToken.stop_requested()) co_return;

    self->model_.presenceLogger().info("presence_opening");
    socket = self->sockets_.makeTask(request);
    // Stored before the socket is resumed, so that `stopPresence` can close it while it is still
    // connecting.
    self->presenceSocket_ = socket;
    socket->resume();
    if (stopToken.stop_requested()) {
      socket->cancel(kGoingAway);
      co_return;
    }
  }

  for (;;) {
    // Each round asks for one message. The closure shares ownership of the socket, which keeps it
    // alive until the receive is set up.
    std::function<void(runtime::Completion<ReceiveResult>)> receiving = [socket](runtime::Completion<ReceiveResult> done) {
      socket->receive([done](ReceiveResult result) { done(std::move(result)); });
    };
    std::optional<ReceiveResult> received = co_await runtime::awaitCompletion<ReceiveResult>(std::move(receiving));
    if (!received) {  // the task was cancelled while it waited
      socket->cancel(kGoingAway);
      co_return;
    }
    if (!received->ok()) {
      // Copied, since the failure is still needed for the code after the socket is closed.
      const WebSocketFailure failure = received->error();
      socket->cancel(kGoingAway);
      const std::int64_t code = failureCode(failure, *socket);
      std::string domain(kSocketErrorDomain);
      runtime::Task<void> retrying = retry(weak, token, std::move(domain), code);
      co_await retrying;
      co_return;
    }
    auto self = weak.lock();
    const bool stopped = stopToken.stop_requested();
    // A message that arrives after this loop was stopped or replaced is discarded, so an outdated
    // socket cannot deliver an invitation.
    if (!self || !self->isCurrent(token) || stopped) {
      socket->cancel(kGoingAway);
      co_return;
    }
    self->handleMessage(received->value());
    // Handling the message may itself have stopped presence; then no further receive is started.
    if (stopToken.stop_requested()) {
      socket->cancel(kGoingAway);
      co_return;
    }
  }
}

// Whatever is not understood is ignored: each early return leaves the socket open and the loop
// reading.
void HostPresenceListener::handleMessage(const WebSocketMessage& message) {
  if (message.kind != WebSocketMessage::Kind::text) return;
  const std::optional<PresenceEvent> event = PresenceEvent::decode(message.text);
  if (!event) return;
  if (event->type == "presence_ready") {
    model_.presenceLogger().info("presence_ready");
    return;
  }
  if (event->type != "session_invitation") return;
  const std::optional<runtime::Uuid> sessionID = event->sessionID ? uuidFromText(*event->sessionID) : std::nullopt;
  if (!sessionID) return;
  model_.presenceLogger().info("presence_invitation");
  // Checked before the operation is created, so none is made just to be dropped. Calling an empty
  // `std::function` would throw.
  if (invitations_.isBusy() || !acceptInvitation) return;
  invitations_.run(acceptInvitation(*sessionID, event->ipadDeviceID, event->purpose, event->expiresAt));
}

runtime::Task<void> HostPresenceListener::retry(std::weak_ptr<HostPresenceListener> weak,
                                                PresenceListenerAuthority::Token token, std::string domain,
                                                std::int64_t code) {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  if (stopToken.stop_requested()) co_return;
  runtime::Executor* executor = nullptr;
  {
    auto self = weak.lock();
    // Only the current loop may touch the shared state below; a stale one would clear the task and
    // socket of its successor.
    if (!self || !self->isCurrent(token)) co_return;
    HostAppModel& model = self->model_;
    model.presenceLogger().error("presence_retry domain=%{public}s code=%{public}ld", domain, code);
    // Cleared by hand instead of through `stopPresence`, which would cancel this very task and
    // with it the retry. The loop has already closed the socket if one was opened.
    self->presenceSocket_ = nullptr;
    // This task's own handle: letting go of it here lets the task run on to its end.
    model.presenceTask.set({});
    // The generation is kept and only listening is cleared. While the phase is checking, this also
    // makes `phaseAllowsListening` false, so a socket that fails during a readiness run is not
    // reopened before the phase is ready.
    model.presenceAuthority.set(
        PresenceListenerAuthority(model.presenceAuthority.get().generation(), /*isListening=*/false));
    executor = &self->executor_;
  }
  // Only the executor's address is held across the pause, not the listener. With the handle let
  // go, `stopPresence` no longer reaches this wait, and another evaluation may start presence
  // meanwhile; the one below then works from that state.
  co_await runtime::sleepFor(*executor, kRetryDelay);
  if (stopToken.stop_requested()) co_return;
  if (auto self = weak.lock()) self->model_.evaluatePresence(Trigger::stateChanged);
}

}  // namespace vesk::host
