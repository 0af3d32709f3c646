#pragma once

#include <string>

#include "Vesk_Desktop_Host/cloud/SignalingError.h"
#include "core/session/common/DecodingError.h"
#include "core/session/signaling/SessionSignalingError.h"

namespace vesk::host {

// Why a receive or send of the signaling client failed: the socket's own failure (a
// termination among them), a signaling-protocol error, or a frame that did not decode. A frame
// that fails is consumed either way; the next receive reads the next frame.
struct SignalingFailure {
  enum class Kind { socket, signaling, decoding };

  Kind kind = Kind::socket;
  session::SessionSignalingError socket;                     // for `socket`
  SignalingError signaling = SignalingError::invalidMessage;  // for `signaling`
  session::DecodingError decoding;                           // for `decoding`

  static SignalingFailure fromSocket(session::SessionSignalingError error) {
    return {Kind::socket, std::move(error), {}, {}};
  }
  static SignalingFailure fromSignaling(SignalingError error) { return {Kind::signaling, {}, error, {}}; }
  static SignalingFailure fromDecoding(session::DecodingError error) {
    return {Kind::decoding, {}, {}, std::move(error)};
  }

  // The service ended the session's signaling for good: stop the session, do not reconnect.
  bool isTermination() const { return kind == Kind::socket && socket.isTermination(); }
  bool isCancellation() const {
    return kind == Kind::socket && socket.kind == session::SessionSignalingError::Kind::cancelled;
  }

  std::string describe() const {
    switch (kind) {
      case Kind::socket: return session::describe(socket);
      case Kind::signaling: return std::string(signalingErrorName(signaling));
      case Kind::decoding: return "decoding " + decoding.key + ": " + decoding.description;
    }
    return "unknown";
  }

  friend bool operator==(const SignalingFailure& a, const SignalingFailure& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::socket: return a.socket == b.socket;
      case Kind::signaling: return a.signaling == b.signaling;
      case Kind::decoding: return a.decoding == b.decoding;
    }
    return false;
  }
};

}  // namespace vesk::host
