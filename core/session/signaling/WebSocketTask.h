#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::session {

// The request that opens a WebSocket: a ws or wss URL, headers with lower-case names, and the
// time the opening handshake may take. The headers may carry a bearer token: never log them.
struct WebSocketRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{20000};
};

// One received message, text or binary, as the peer sent it.
struct WebSocketMessage {
  enum class Kind { text, data };
  Kind kind = Kind::text;
  std::string text;                // for `text`: the frame's UTF-8 text
  std::vector<std::uint8_t> data;  // for `data`

  static WebSocketMessage makeText(std::string text) { return {Kind::text, std::move(text), {}}; }
  static WebSocketMessage makeData(std::vector<std::uint8_t> data) { return {Kind::data, {}, std::move(data)}; }

  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// A failure of the WebSocket itself, handed to callers unchanged. `description` is for logs and
// never holds message content or headers.
struct WebSocketFailure {
  enum class Kind {
    cancelled,         // this side cancelled the connection
    timedOut,          // the opening handshake took longer than the request allows
    connectionFailed,  // no connection: refused, unreachable, TLS failure
    handshakeRefused,  // the server answered the upgrade with another HTTP status
    closed,            // the connection ended (closed by the peer or dropped)
    messageTooLarge,   // the peer sent more than the socket accepts in one message
    other,
  };
  Kind kind = Kind::other;
  std::string description;

  friend bool operator==(const WebSocketFailure&, const WebSocketFailure&) = default;
};

using WebSocketSendCompletion = std::function<void(std::optional<WebSocketFailure>)>;
using WebSocketReceiveCompletion = std::function<void(runtime::Result<WebSocketMessage, WebSocketFailure>)>;

// One client WebSocket connection, made by a `WebSocketSession` and started with `resume`.
// All calls and every completion happen on the thread that owns the task; each completion is
// called exactly once (possibly inside the call that was given it). Sends made before the
// handshake has finished wait for it. Receives complete in the order they were asked for, each
// with the next message; a message that arrives while no receive waits is kept for the next.
class WebSocketTask {
 public:
  virtual ~WebSocketTask() = default;

  virtual void resume() = 0;
  // Sends `text` as one text frame.
  virtual void send(std::string text, WebSocketSendCompletion completion) = 0;
  virtual void receive(WebSocketReceiveCompletion completion) = 0;
  // Ends the connection without a close frame; waiting operations fail with `cancelled`.
  virtual void cancel() = 0;
  // Ends the connection with a close frame carrying `closeCode` and no reason; waiting
  // operations fail with `cancelled`.
  virtual void cancel(std::uint16_t closeCode) = 0;
  // The close code the peer sent, 0 while it has sent none.
  virtual std::int64_t closeCode() const = 0;
  // The HTTP status of the opening handshake's response (101 once open), none while there is
  // no response or when the connection failed before an HTTP response arrived.
  virtual std::optional<std::int64_t> responseStatus() const = 0;
};

// Makes WebSocket tasks; the counterpart of an HTTP session.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  virtual std::shared_ptr<WebSocketTask> makeTask(const WebSocketRequest& request) = 0;
};

}  // namespace vesk::session
