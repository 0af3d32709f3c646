#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Vesk_Desktop_Host/cloud/SignalingEvent.h"
#include "Vesk_Desktop_Host/cloud/SignalingFailure.h"
#include "Vesk_Desktop_Host/cloud/SignalingICECandidate.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/session/signaling/SessionSignalingSocket.h"
#include "core/session/signaling/SignalingIntegrity.h"
#include "core/session/signaling/WebSocketTask.h"
#include "platform/http/HttpRequest.h"

namespace vesk::host {

// The host's client of a session's signaling channel: one JSON object per text frame, each
// naming its kind in "type". Received frames become `SignalingEvent`s; offers and ICE candidates
// are encoded into frames. The connection, its close codes and the service's final refusals
// belong to the transport, a `SessionSignalingSocket` made at creation and never replaced.
//
// Thread: the thread of the executor its tasks run on (the main thread). A send may run while
// the receive loop waits; frames are delivered in the order the transport receives them.
class SignalingSocket {
 public:
  template <class T>
  using Outcome = runtime::Result<T, SignalingFailure>;

  // `session` is borrowed and outlives the client.
  explicit SignalingSocket(session::WebSocketSession& session);
  SignalingSocket(const SignalingSocket&) = delete;
  SignalingSocket& operator=(const SignalingSocket&) = delete;

  // Opens the signaling WebSocket with the request the API client made for
  // "/v1/sessions/<session UUID>/ws" (URL, bearer header, 20 s), replacing any earlier one.
  void connect(const platform::http::HttpRequest& request);
  // Waits for the next frame and decodes it.
  runtime::Task<Outcome<SignalingEvent>> receive();
  runtime::Task<Outcome<void>> send(session::SignedSessionDescription description);
  runtime::Task<Outcome<void>> send(SignalingICECandidate candidate);
  // Closes the connection normally (close code 1000).
  void close();

  session::SessionSignalingSocket& transport() { return transport_; }

  // The event a text frame stands for (exposed for tests and tools).
  static Outcome<SignalingEvent> decodeFrame(const std::string& text);

 private:
  runtime::Task<Outcome<void>> sendJSON(std::string text);
  // The frame's text, or invalidMessage when the JSON does not encode as UTF-8.
  static Outcome<std::string> encodeFrame(const nlohmann::json& json);

  session::SessionSignalingSocket transport_;
};

}  // namespace vesk::host
