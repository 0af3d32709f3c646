#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/session/signaling/WebSocketTask.h"

namespace vesk::host {

// WebSocket tasks over QWebSocket, on the thread that makes them (the main thread, whose Qt
// event loop runs them); every completion is called on that thread.
//
// Each connection accepts frames and messages of up to 1 MiB (a larger one closes it with
// `messageTooLarge`), bounds what it holds (see below), sends no pings of its own, and gives the whole opening handshake the
// request's time-out. A refused upgrade's HTTP status is reported as the
// response status, and the close code the service sent as the close code, so that callers can
// tell the service's final refusals from network failures. TLS is verified as Qt does by default;
// plain ws is used only for the host "localhost".
class QtWebSocketSession final : public session::WebSocketSession {
 public:
  static constexpr std::int64_t kMaximumIncomingMessageSize = 1024 * 1024;
  // What a connection may hold before it ends as a failed one: bytes waiting to be written
  // (automatic pongs included), and messages received while nobody asked for one.
  static constexpr std::int64_t kMaximumQueuedOutgoingBytes = 4 * 1024 * 1024;
  static constexpr std::int64_t kMaximumHeldMessageBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaximumHeldMessages = 4096;

  std::shared_ptr<session::WebSocketTask> makeTask(const session::WebSocketRequest& request) override;

  // The status of a refused upgrade, read from the socket's error text (QWebSocket reports the
  // status only there) by the same translated template the socket made it from, so that the
  // language of the application does not matter; none when the text is not that message.
  static std::optional<std::int64_t> refusedUpgradeStatus(std::string_view errorText);
};

}  // namespace vesk::host
