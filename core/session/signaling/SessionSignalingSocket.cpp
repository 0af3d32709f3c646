/*
 * Runs signaling over one WebSocket task at a time and sorts each failure by what the caller can
 * do next. A receive or send takes a shared reference to the current task, checks the state,
 * starts the operation and suspends. Meanwhile the task may be replaced or dropped, so the state
 * is checked again before the outcome is reported. A termination derived from a failed operation
 * is stored in termination_ and answers later calls until a connect or close clears it.
 */
#include "core/session/signaling/SessionSignalingSocket.h"

#include <utility>

#include "core/runtime/Completion.h"
#include "core/runtime/Logger.h"

namespace vesk::session {
namespace {

using runtime::Completion;

const runtime::Logger& log() {
  static const runtime::Logger logger("SignalingSocket");
  return logger;
}

constexpr std::uint16_t kCloseGoingAway = 1001;
constexpr std::uint16_t kCloseNormal = 1000;

// A completion the platform dropped without calling counts as a cancelled connection.
WebSocketFailure droppedCompletion() {
  return {WebSocketFailure::Kind::cancelled, "the WebSocket dropped a waiting operation"};
}

}  // namespace

std::string describe(const SessionSignalingError& error) {
  switch (error.kind) {
    case SessionSignalingError::Kind::notConnectedToInternet: return "not_connected";
    case SessionSignalingError::Kind::cancelled: return "cancelled";
    case SessionSignalingError::Kind::terminated: return "terminated " + std::string(rawValue(error.termination));
    case SessionSignalingError::Kind::transport: return "transport " + error.failure.description;
  }
  return "unknown";
}

SessionSignalingSocket::SessionSignalingSocket(WebSocketSession& session) : session_(session) {}

SessionSignalingSocket::~SessionSignalingSocket() {
  // A socket that goes away leaves no connection behind; its peer sees "going away".
  if (task_) task_->cancel(kCloseGoingAway);
}

void SessionSignalingSocket::connect(const WebSocketRequest& request) {
  thread_.check();
  if (task_) task_->cancel(kCloseGoingAway);
  // A reason left from the previous connection would make every call on the new one fail as
  // terminated.
  termination_.reset();
  task_ = session_.makeTask(request);
  task_->resume();
}

// The order decides which error wins: a cancelled caller with no task gets notConnectedToInternet,
// and a cancelled caller on a terminated connection gets cancelled.
std::optional<SessionSignalingError> SessionSignalingSocket::precheck(bool callerCancelled) const {
  if (!task_) return SessionSignalingError::notConnectedToInternet();
  if (callerCancelled) return SessionSignalingError::cancelled();
  if (termination_) return SessionSignalingError::terminated(*termination_);
  return std::nullopt;
}

// Applied to operations that succeeded: a message from a replaced connection is dropped and
// reported as cancelled, so it cannot pass for one from the current connection.
std::optional<SessionSignalingError> SessionSignalingSocket::recheck(bool callerCancelled,
                                                                     const WebSocketTask* taken) const {
  if (callerCancelled || task_.get() != taken) return SessionSignalingError::cancelled();
  if (termination_) return SessionSignalingError::terminated(*termination_);
  return std::nullopt;
}

// Cancellation and replacement come first, since the old task's failure says nothing about the
// current connection. Next comes a stored termination, and only then are the task's close code and
// HTTP status examined. If neither means a termination, the failure is passed on as transport.
SessionSignalingError SessionSignalingSocket::classifyFailure(bool callerCancelled,
                                                              const std::shared_ptr<WebSocketTask>& taken,
                                                              WebSocketFailure failure) {
  if (callerCancelled || task_ != taken) return SessionSignalingError::cancelled();
  if (termination_) return SessionSignalingError::terminated(*termination_);
  const std::optional<SessionSignalingTermination> derived =
      sessionSignalingTermination(taken->closeCode(), taken->responseStatus());
  if (!derived) return SessionSignalingError::transport(std::move(failure));
  log().notice("signaling_terminated reason=%{public}s close_code=%ld http_status=%ld",
               std::string(rawValue(*derived)).c_str(), static_cast<long>(taken->closeCode()),
               static_cast<long>(taken->responseStatus().value_or(0)));
  // Stored before the cancel, which can fail other waiting operations. A send waiting beside the
  // failed receive then finds the reason here and reports the same termination, not a plain
  // transport failure.
  termination_ = *derived;
  taken->cancel();
  return SessionSignalingError::terminated(*derived);
}

runtime::Task<SessionSignalingSocket::Outcome<WebSocketMessage>> SessionSignalingSocket::receive() {
  thread_.check();
  // Holding the task keeps it (and its address) alive, so the identity check below is sound.
  std::shared_ptr<WebSocketTask> taken = task_;
  std::stop_token stop = co_await runtime::currentStopToken();
  if (auto early = precheck(stop.stop_requested())) co_return runtime::fail(std::move(*early));

  using Received = runtime::Result<WebSocketMessage, WebSocketFailure>;
  std::optional<Received> received = co_await runtime::awaitCompletion<Received>(
      [&taken](Completion<Received> done) { taken->receive([done](Received outcome) { done(std::move(outcome)); }); });
  // The coroutine was suspended, so the thread is checked again before task_ and termination_ are
  // read.
  thread_.check();

  // An empty optional means the completion was never called; otherwise it holds the message or the
  // failure.
  if (received && received->ok()) {
    if (auto late = recheck(stop.stop_requested(), taken.get())) co_return runtime::fail(std::move(*late));
    co_return std::move(*received).value();
  }
  WebSocketFailure failure = received ? received->error() : droppedCompletion();
  co_return runtime::fail(classifyFailure(stop.stop_requested(), taken, std::move(failure)));
}

runtime::Task<SessionSignalingSocket::Outcome<void>> SessionSignalingSocket::send(std::string text) {
  thread_.check();
  std::shared_ptr<WebSocketTask> taken = task_;
  std::stop_token stop = co_await runtime::currentStopToken();
  if (auto early = precheck(stop.stop_requested())) co_return runtime::fail(std::move(*early));

  using Sent = std::optional<WebSocketFailure>;
  std::optional<Sent> sent = co_await runtime::awaitCompletion<Sent>([&taken, &text](Completion<Sent> done) {
    taken->send(std::move(text), [done](Sent outcome) { done(std::move(outcome)); });
  });
  thread_.check();

  // Two optionals are nested: an empty outer one means a dropped completion, an empty inner one a
  // successful send, and a filled inner one the failure.
  if (sent && !sent->has_value()) {
    if (auto late = recheck(stop.stop_requested(), taken.get())) co_return runtime::fail(std::move(*late));
    co_return Outcome<void>();
  }
  WebSocketFailure failure = sent ? std::move(**sent) : droppedCompletion();
  co_return runtime::fail(classifyFailure(stop.stop_requested(), taken, std::move(failure)));
}

// Without a stored reason, this derives one from the current task but neither stores it nor
// cancels the task. It can therefore answer before any receive or send has reported the failure.
std::optional<SessionSignalingTermination> SessionSignalingSocket::terminationReason() const {
  if (termination_) return termination_;
  if (!task_) return std::nullopt;
  return sessionSignalingTermination(task_->closeCode(), task_->responseStatus());
}

void SessionSignalingSocket::close(bool abort) {
  thread_.check();
  if (task_) {
    // An abort cancels without a close code; otherwise the task is given 1000.
    if (abort) {
      task_->cancel();
    } else {
      task_->cancel(kCloseNormal);
    }
  }
  // With no task, later calls fail as notConnectedToInternet and terminationReason has nothing to
  // report.
  task_.reset();
  termination_.reset();
}

}  // namespace vesk::session
