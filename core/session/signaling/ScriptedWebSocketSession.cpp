/*
 * Plays a WebSocket connection in memory, with the test acting as the peer. A message goes to the
 * oldest waiting receive or else into the inbox, so the two queues are never both filled.
 * Completions run inside the call that settles them. The first failure or cancellation is kept in
 * failure_ and settles later operations.
 */
#include "core/session/signaling/ScriptedWebSocketSession.h"

#include <utility>

namespace vesk::session {

void ScriptedWebSocketTask::send(std::string text, WebSocketSendCompletion completion) {
  // A send after a failure is not recorded in sent_.
  if (failure_) {
    completion(*failure_);
    return;
  }
  sent_.push_back(std::move(text));
  if (holdSends_) {
    heldSends_.push_back(std::move(completion));
    return;
  }
  completion(std::nullopt);
}

void ScriptedWebSocketTask::receive(WebSocketReceiveCompletion completion) {
  // The inbox is read before failure_, so messages that arrived before the failure are still
  // handed out.
  if (!inbox_.empty()) {
    WebSocketMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    completion(std::move(message));
    return;
  }
  if (failure_) {
    completion(runtime::fail(*failure_));
    return;
  }
  receivers_.push_back(std::move(completion));
}

void ScriptedWebSocketTask::deliver(WebSocketMessage message) {
  if (cancelled_ || failure_) return;  // a closed connection receives nothing more
  if (!receivers_.empty()) {
    WebSocketReceiveCompletion completion = std::move(receivers_.front());
    receivers_.pop_front();
    completion(std::move(message));
    return;
  }
  inbox_.push_back(std::move(message));
}

void ScriptedWebSocketTask::fail(WebSocketFailure failure, std::int64_t closeCode, std::optional<std::int64_t> status) {
  if (failure_) return;
  closeCode_ = closeCode;
  if (status) responseStatus_ = status;
  failure_ = failure;
  failWaiting(failure);
}

void ScriptedWebSocketTask::completeHeldSends(std::optional<WebSocketFailure> outcome) {
  // The queue is detached first because a completion may send again; while sends are held, that
  // new one waits for the next call.
  std::deque<WebSocketSendCompletion> held = std::move(heldSends_);
  heldSends_.clear();
  for (auto& completion : held) completion(outcome);
}

void ScriptedWebSocketTask::cancel() { cancelWith(std::nullopt); }

void ScriptedWebSocketTask::cancel(std::uint16_t closeCode) { cancelWith(closeCode); }

void ScriptedWebSocketTask::cancelWith(std::optional<std::uint16_t> closeCode) {
  ++cancelCount_;
  // A repeated cancel is counted, but the first close code stays.
  if (cancelled_) return;
  cancelled_ = true;
  sentCloseCode_ = closeCode;
  if (!failure_) failure_ = WebSocketFailure{WebSocketFailure::Kind::cancelled, "cancelled"};
  failWaiting(*failure_);
}

// Callers set failure_ first, so a completion that starts another operation from here gets the
// failure at once instead of joining a queue.
void ScriptedWebSocketTask::failWaiting(const WebSocketFailure& failure) {
  std::deque<WebSocketReceiveCompletion> receivers = std::move(receivers_);
  receivers_.clear();
  std::deque<WebSocketSendCompletion> sends = std::move(heldSends_);
  heldSends_.clear();
  for (auto& completion : receivers) completion(runtime::fail(failure));
  for (auto& completion : sends) completion(failure);
}

std::shared_ptr<WebSocketTask> ScriptedWebSocketSession::makeTask(const WebSocketRequest& request) {
  tasks_.push_back(std::make_shared<ScriptedWebSocketTask>(request));
  return tasks_.back();
}

}  // namespace vesk::session
