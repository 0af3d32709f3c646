/*
 * Turns the text frames of a WebSocket channel into typed events, and typed messages into text
 * frames. On the way in, `receive` takes one message from the transport, drops it if its task was
 * cancelled, refuses binary data and passes text to `decodeFrame`, which picks a decoder by the
 * frame's "type". On the way out, both `send` overloads build JSON, turn it into text with
 * `encodeFrame` and share `sendJSON`. Socket, decoding and protocol errors are all folded into
 * `SignalingFailure`, so a caller handles one error type.
 */
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/SignedSessionDescriptionJSON.h"
#include "core/runtime/Logger.h"
#include "core/runtime/UTF8.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {
namespace {

using session::DecodingError;
using session::SessionSignalingError;

const runtime::Logger& log() {
  static const runtime::Logger logger("Signaling");
  return logger;
}

// Joins a member decoder to the event factory that takes its result. T is deduced from both
// arguments, so a decoder paired with a factory for another type does not compile.
template <class T>
SignalingSocket::Outcome<SignalingEvent> eventFrom(runtime::Result<T, DecodingError> decoded,
                                                   SignalingEvent (*make)(T)) {
  if (!decoded) return runtime::fail(SignalingFailure::fromDecoding(decoded.error()));
  return make(std::move(decoded).value());
}

}  // namespace

SignalingSocket::SignalingSocket(session::WebSocketSession& session) : transport_(session) {}

// Copies just the URL, headers and timeout; whatever else the HTTP request carries, such as a
// method or body, does not reach the transport.
void SignalingSocket::connect(const platform::http::HttpRequest& request) {
  session::WebSocketRequest webSocket;
  webSocket.url = request.url;
  webSocket.headers = request.headers;
  webSocket.timeout = request.timeout;
  transport_.connect(webSocket);
}

void SignalingSocket::close() { transport_.close(false); }

SignalingSocket::Outcome<SignalingEvent> SignalingSocket::decodeFrame(const std::string& text) {
  // Checked before parsing, so bytes that are not UTF-8 are reported as an invalid message and not
  // as a decoding error.
  if (!runtime::isValidUTF8(text)) {
    return runtime::fail(SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  }
  auto parsed = session::jsonmember::parseDocument(text);
  if (!parsed) return runtime::fail(SignalingFailure::fromDecoding(parsed.error()));
  const nlohmann::json& frame = *parsed;
  // The member lookup below relies on this: a frame such as [1] is valid JSON but has no "type" to
  // look up.
  auto root = session::jsonmember::requireObject(frame, "");
  if (!root) return runtime::fail(SignalingFailure::fromDecoding(root.error()));
  auto type = session::jsonmember::requiredString(frame, "type");
  if (!type) return runtime::fail(SignalingFailure::fromDecoding(type.error()));

  // Kinds compare exactly: a "type" in another letter case is not one of them.
  const std::string& kind = type.value();
  if (kind == "signaling_ready") return eventFrom(SignalingReady::decode(frame), &SignalingEvent::ready);
  // Both kinds share one event; the receiver tells them apart by the description's own `type`,
  // which is decoded from the same frame.
  if (kind == "offer" || kind == "answer") {
    return eventFrom(decodeSignedSessionDescription(frame), &SignalingEvent::description);
  }
  if (kind == "ice") return eventFrom(SignalingICECandidate::decode(frame), &SignalingEvent::ice);
  if (kind == "ice_restart") return SignalingEvent::iceRestart();
  if (kind == "renegotiate") return SignalingEvent::renegotiate();
  if (kind == "session_end") return SignalingEvent::sessionEnd();
  return runtime::fail(SignalingFailure::fromSignaling(SignalingError::invalidMessage));
}

runtime::Task<SignalingSocket::Outcome<SignalingEvent>> SignalingSocket::receive() {
  auto message = co_await transport_.receive();
  if (!message) co_return runtime::fail(SignalingFailure::fromSocket(message.error()));
  // The wait may end with a message although the task was cancelled meanwhile. That message is
  // discarded, so a cancelled caller gets a cancellation and no late event.
  std::stop_token stop = co_await runtime::currentStopToken();
  if (stop.stop_requested()) co_return runtime::fail(SignalingFailure::fromSocket(SessionSignalingError::cancelled()));
  if (message->kind != session::WebSocketMessage::Kind::text) {
    log().error("signaling_frame_refused kind=data bytes=%lu", static_cast<unsigned long>(message->data.size()));
    co_return runtime::fail(SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  }
  auto event = decodeFrame(message->text);
  if (!event) log().error("signaling_frame_refused reason=%{public}s", event.error().describe().c_str());
  // A refused frame ends this call with an error but does not close the connection here; the
  // caller decides whether to call `receive` again.
  co_return event;
}

SignalingSocket::Outcome<std::string> SignalingSocket::encodeFrame(const nlohmann::json& json) {
  try {
    // A strict dump throws on a string that is not UTF-8.
    return json.dump();
  } catch (const nlohmann::json::type_error&) {
    return runtime::fail(SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  }
}

// The text is made before the transport is involved, so a description that cannot be encoded puts
// nothing on the wire.
runtime::Task<SignalingSocket::Outcome<void>> SignalingSocket::send(session::SignedSessionDescription description) {
  auto text = encodeFrame(encodeSignedSessionDescription(description));
  if (!text) co_return runtime::fail(text.error());
  co_return co_await sendJSON(std::move(text).value());
}

runtime::Task<SignalingSocket::Outcome<void>> SignalingSocket::send(SignalingICECandidate candidate) {
  auto text = encodeFrame(candidate.toJSON());
  if (!text) co_return runtime::fail(text.error());
  co_return co_await sendJSON(std::move(text).value());
}

runtime::Task<SignalingSocket::Outcome<void>> SignalingSocket::sendJSON(std::string text) {
  auto sent = co_await transport_.send(std::move(text));
  if (!sent) co_return runtime::fail(SignalingFailure::fromSocket(sent.error()));
  co_return Outcome<void>();
}

}  // namespace vesk::host
