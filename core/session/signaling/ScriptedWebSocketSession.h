#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session/signaling/WebSocketTask.h"

namespace vesk::session {

// A WebSocket task for tests that behaves like a real connection: received messages and
// failures are queued by the test and handed to receives in order; sends are recorded and
// complete at once unless the test holds them; cancelling fails every waiting operation with
// `cancelled` and records the close code it was given.
class ScriptedWebSocketTask final : public WebSocketTask {
 public:
  explicit ScriptedWebSocketTask(WebSocketRequest request) : request_(std::move(request)) {}

  // WebSocketTask
  void resume() override { ++resumeCount_; }
  void send(std::string text, WebSocketSendCompletion completion) override;
  void receive(WebSocketReceiveCompletion completion) override;
  void cancel() override;
  void cancel(std::uint16_t closeCode) override;
  std::int64_t closeCode() const override { return closeCode_; }
  std::optional<std::int64_t> responseStatus() const override { return responseStatus_; }

  // --- Driving the connection ---
  // The next receive (a waiting one first) gets `message`.
  void deliver(WebSocketMessage message);
  void deliverText(std::string text) { deliver(WebSocketMessage::makeText(std::move(text))); }
  // The connection fails: every waiting receive and send, and every later one, fails with
  // `failure`. `closeCode` and `status` are what the peer's close frame and the handshake's
  // response said (0 and none: nothing).
  void fail(WebSocketFailure failure, std::int64_t closeCode = 0, std::optional<std::int64_t> status = std::nullopt);
  void setResponseStatus(std::optional<std::int64_t> status) { responseStatus_ = status; }
  // While held, sends wait until `completeHeldSends`.
  void holdSends(bool hold) { holdSends_ = hold; }
  void completeHeldSends(std::optional<WebSocketFailure> outcome = std::nullopt);

  // --- What happened ---
  const WebSocketRequest& request() const { return request_; }
  int resumeCount() const { return resumeCount_; }
  const std::vector<std::string>& sentTexts() const { return sent_; }
  bool cancelled() const { return cancelled_; }
  // The close code of a cancel with a close frame; none for a cancel without one, or no cancel.
  std::optional<std::uint16_t> sentCloseCode() const { return sentCloseCode_; }
  int cancelCount() const { return cancelCount_; }
  std::size_t waitingReceives() const { return receivers_.size(); }

 private:
  void cancelWith(std::optional<std::uint16_t> closeCode);
  void failWaiting(const WebSocketFailure& failure);

  WebSocketRequest request_;
  int resumeCount_ = 0;
  std::deque<WebSocketMessage> inbox_;
  std::deque<WebSocketReceiveCompletion> receivers_;
  std::deque<WebSocketSendCompletion> heldSends_;
  std::optional<WebSocketFailure> failure_;
  std::vector<std::string> sent_;
  bool holdSends_ = false;
  bool cancelled_ = false;
  int cancelCount_ = 0;
  std::optional<std::uint16_t> sentCloseCode_;
  std::int64_t closeCode_ = 0;
  std::optional<std::int64_t> responseStatus_;
};

// Makes scripted tasks and keeps every one it made, newest last.
class ScriptedWebSocketSession final : public WebSocketSession {
 public:
  std::shared_ptr<WebSocketTask> makeTask(const WebSocketRequest& request) override;

  const std::vector<std::shared_ptr<ScriptedWebSocketTask>>& tasks() const { return tasks_; }
  ScriptedWebSocketTask& last() { return *tasks_.back(); }

 private:
  std::vector<std::shared_ptr<ScriptedWebSocketTask>> tasks_;
};

}  // namespace vesk::session
