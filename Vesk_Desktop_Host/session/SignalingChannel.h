#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/session/P256PublicJWK.h"
#include "core/session/SessionSignalingTermination.h"
#include "core/session/SignalingIntegrity.h"
#include "core/session/WebSocketTask.h"

namespace vesk::host {

// "signaling_ready": the tablet is on the channel; its P-256 key verifies its answers.
struct SignalingReady {
  std::string type;
  std::string role;
  std::optional<bool> peerConnected;
  session::P256PublicJWK peerPublicKeyJWK;
};

// One ICE candidate as it travels through the signaling channel ("ice").
struct SignalingICECandidate {
  std::string type = "ice";
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::int32_t sdpMLineIndex = 0;

  friend bool operator==(const SignalingICECandidate&, const SignalingICECandidate&) = default;
};

// One decoded message of the session's signaling channel. "offer" and "answer" both arrive as a
// description; the receiver looks at its `type`.
struct SignalingEvent {
  struct IceRestart {};
  struct Renegotiate {};
  struct SessionEnd {};
  std::variant<SignalingReady, session::SignedSessionDescription, SignalingICECandidate, IceRestart, Renegotiate,
               SessionEnd>
      value;
};

// Failures of the signaling exchange, by what the session does next: a termination ends the
// session; anything else (`failed`) ends the receive loop and asks for recovery.
struct SignalingFailure {
  enum class Kind {
    terminated,          // the service ended the session for good
    cancelled,           // the call was overtaken (the caller was cancelled, the socket replaced)
    notConnected,        // SignalingError.notConnected
    invalidMessage,      // SignalingError.invalidMessage: not text, undecodable, unknown type
    missingFingerprint,  // SignalingError.missingFingerprint
    failed,              // transport, stack or signing failure, described for logs
  };
  Kind kind = Kind::failed;
  session::SessionSignalingTermination termination = session::SessionSignalingTermination::expired;
  std::string description;

  static SignalingFailure terminatedBy(session::SessionSignalingTermination t) { return {Kind::terminated, t, {}}; }
  static SignalingFailure of(Kind kind, std::string description = {}) { return {kind, {}, std::move(description)}; }

  friend bool operator==(const SignalingFailure&, const SignalingFailure&) = default;
};

// The session's signaling client: one WebSocket per session to the service's signaling endpoint,
// speaking JSON text frames. Confined to the main executor's thread; receive and send are tasks
// awaited there and give the thread up while they wait.
class SignalingChannel {
 public:
  template <class T>
  using Outcome = runtime::Result<T, SignalingFailure>;

  virtual ~SignalingChannel() = default;

  // Replaces the connection (the old one is closed with 1001) and opens a new one with
  // `request`. Does not wait for the handshake; a failure shows on the next receive or send.
  virtual void connect(const session::WebSocketRequest& request) = 0;
  // Closes the connection: `abort` without a close frame, otherwise with 1000. Never fails.
  virtual void close(bool abort) = 0;
  // The next decoded event.
  virtual runtime::Task<Outcome<SignalingEvent>> receive() = 0;
  virtual runtime::Task<Outcome<void>> sendSessionDescription(session::SignedSessionDescription description) = 0;
  virtual runtime::Task<Outcome<void>> sendICECandidate(SignalingICECandidate candidate) = 0;
};

}  // namespace vesk::host
