#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/session/signaling/SessionSignalingError.h"
#include "core/session/signaling/SessionSignalingTermination.h"
#include "core/session/signaling/WebSocketTask.h"

namespace vesk::session {

// The transport of a session's signaling channel: one WebSocket to the service's per-session
// signaling endpoint. It sends one text frame or receives one message per call and tells a
// transient failure (passed on unchanged) from the service's final refusal, which it records as
// a `SessionSignalingTermination` and reports on every later call, without touching the socket,
// until `connect` or `close`.
//
// Thread: confined to the thread of the executor its tasks run on. Receive and send give the
// thread up while they wait, so `connect` or `close` may run meanwhile; a call that was
// overtaken that way ends with `cancelled` instead of reporting the old connection's failure or
// recording a termination against the new one. Sends need no keep-alive pings here, and no size
// limit of the socket's own applies beyond the WebSocket backend's.
class SessionSignalingSocket {
 public:
  template <class T>
  using Outcome = runtime::Result<T, SessionSignalingError>;

  // `session` is borrowed and outlives the socket.
  explicit SessionSignalingSocket(WebSocketSession& session);
  SessionSignalingSocket(const SessionSignalingSocket&) = delete;
  SessionSignalingSocket& operator=(const SessionSignalingSocket&) = delete;
  ~SessionSignalingSocket();

  // Replaces the connection: an existing one is closed with 1001 (going away), the recorded
  // termination is cleared, and a new WebSocket is opened with `request`. Never fails; a failure
  // to connect shows on the next receive or send.
  void connect(const WebSocketRequest& request);
  // The next message, text or data.
  runtime::Task<Outcome<WebSocketMessage>> receive();
  // `text` as one text frame.
  runtime::Task<Outcome<void>> send(std::string text);
  // The recorded termination, or the one the current connection's close code and handshake
  // status stand for (without recording it); none without a connection.
  std::optional<SessionSignalingTermination> terminationReason() const;
  // Ends the connection: with `abort`, without a close frame; otherwise with 1000 (normal
  // closure). Clears the recorded termination. Never fails.
  void close(bool abort);

  bool isConnected() const { return task_ != nullptr; }

 private:
  // Steps 1 to 3 of every call: a failure before the socket is touched, or none.
  std::optional<SessionSignalingError> precheck(bool callerCancelled) const;
  // After the wait succeeded: cancelled or stale call, or a recorded termination.
  std::optional<SessionSignalingError> recheck(bool callerCancelled, const WebSocketTask* taken) const;
  // After the wait failed with `failure` (or the completion was dropped).
  SessionSignalingError classifyFailure(bool callerCancelled, const std::shared_ptr<WebSocketTask>& taken,
                                        WebSocketFailure failure);

  WebSocketSession& session_;
  std::shared_ptr<WebSocketTask> task_;
  std::optional<SessionSignalingTermination> termination_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::session
