#pragma once

#include <string>
#include <utility>

#include "core/session/signaling/SessionSignalingTermination.h"
#include "core/session/signaling/WebSocketTask.h"

namespace vesk::session {

// What a receive or send on the session signaling socket can fail with, by what the caller does
// next: `terminated` ends the session; `cancelled` means the call was overtaken (its caller was
// cancelled, or the socket was reconnected or closed); `notConnectedToInternet` means there is
// no connection to use; `transport` is any other failure of the WebSocket, passed on unchanged,
// after which the caller may reconnect.
struct SessionSignalingError {
  enum class Kind { notConnectedToInternet, cancelled, terminated, transport };

  Kind kind = Kind::transport;
  SessionSignalingTermination termination = SessionSignalingTermination::expired;  // for `terminated`
  WebSocketFailure failure;                                                        // for `transport`

  static SessionSignalingError notConnectedToInternet() { return {Kind::notConnectedToInternet, {}, {}}; }
  static SessionSignalingError cancelled() { return {Kind::cancelled, {}, {}}; }
  static SessionSignalingError terminated(SessionSignalingTermination termination) {
    return {Kind::terminated, termination, {}};
  }
  static SessionSignalingError transport(WebSocketFailure failure) { return {Kind::transport, {}, std::move(failure)}; }

  bool isTermination() const { return kind == Kind::terminated; }

  friend bool operator==(const SessionSignalingError& a, const SessionSignalingError& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::terminated) return a.termination == b.termination;
    if (a.kind == Kind::transport) return a.failure == b.failure;
    return true;
  }
};

// A short text for logs: the kind, and the termination's raw value or the failure's description.
std::string describe(const SessionSignalingError& error);

}  // namespace vesk::session
