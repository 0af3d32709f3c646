#pragma once

#include "Vesk_Desktop_Host/cloud/SignalingEvent.h"
#include "Vesk_Desktop_Host/cloud/SignalingFailure.h"
#include "Vesk_Desktop_Host/cloud/SignalingICECandidate.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/session/signaling/SignalingIntegrity.h"
#include "platform/http/HttpRequest.h"

namespace vesk::host {

// The session's signaling client: one WebSocket per session to the service's signaling endpoint,
// speaking JSON text frames. Confined to the main executor's thread; receive and send are tasks
// awaited there and give the thread up while they wait. `SignalingSocketChannel` is the product's.
class SignalingChannel {
 public:
  template <class T>
  using Outcome = runtime::Result<T, SignalingFailure>;

  virtual ~SignalingChannel() = default;

  // Replaces the connection (the old one is closed with 1001) and opens a new one with
  // `request`. Does not wait for the handshake; a failure shows on the next receive or send.
  virtual void connect(const platform::http::HttpRequest& request) = 0;
  // Closes the connection normally (1000). Never fails.
  virtual void close() = 0;
  // The next decoded event.
  virtual runtime::Task<Outcome<SignalingEvent>> receive() = 0;
  virtual runtime::Task<Outcome<void>> sendSessionDescription(session::SignedSessionDescription description) = 0;
  virtual runtime::Task<Outcome<void>> sendICECandidate(SignalingICECandidate candidate) = 0;
};

// Why a step of the session's signaling exchange failed, by what the session does next: a
// termination ends the session; a cancelled step was overtaken (its task cancelled, its session
// stopped, its socket replaced) and ends quietly; anything else asks for recovery.
struct SignalingStepFailure {
  enum class Kind { terminated, cancelled, failed };
  Kind kind = Kind::failed;
  std::string description;  // for logs; never message content

  static SignalingStepFailure failed(std::string description) { return {Kind::failed, std::move(description)}; }
  static SignalingStepFailure cancelled() { return {Kind::cancelled, {}}; }
  static SignalingStepFailure from(const SignalingFailure& failure) {
    if (failure.isTermination()) return {Kind::terminated, failure.describe()};
    if (failure.isCancellation()) return {Kind::cancelled, {}};
    return {Kind::failed, failure.describe()};
  }
  static SignalingStepFailure from(SignalingError error) { return failed(std::string(signalingErrorName(error))); }
};

template <class T>
using SignalingStep = runtime::Result<T, SignalingStepFailure>;

}  // namespace vesk::host
