/*
 * Drives the signaling client over a scripted WebSocket, with no network and no event loop, to pin
 * down how frames become events, values become frames, and socket failures reach the caller. The
 * test plays the far end: it starts a receive or send, lets the manual executor run until idle,
 * delivers or fails something on the latest scripted task, and runs the executor again. One client
 * and one connection serve a whole test, so later steps see the state left by earlier ones. The
 * last test stands apart and checks how a refused upgrade's status is read from Qt's error text.
 */
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "core/runtime/ManualExecutor.h"
#include "core/session/signaling/ScriptedWebSocketSession.h"

namespace vesk::host {
namespace {

using runtime::Task;
using session::DecodingError;
using session::ScriptedWebSocketSession;
using session::WebSocketMessage;
using Received = SignalingSocket::Outcome<SignalingEvent>;
using Sent = SignalingSocket::Outcome<void>;

// The coordinates are two characters long, while a real P-256 coordinate takes 43 in base64url.
// Frames with this key still have to decode, so decoding checks the fields and not whether they
// form a usable key.
const char* const kJWK = R"({"kty":"EC","crv":"P-256","x":"eA","y":"eQ"})";

// Tasks move only when a test calls runUntilIdle, so each step happens at a known point. The
// client is built from session and declared after it, and is therefore destroyed first.
class SignalingSocketTest : public ::testing::Test {
 protected:
  // Connecting here gives session.last() a task to refer to in each test.
  void SetUp() override {
    platform::http::HttpRequest request;
    request.url = "ws://localhost:8080/v1/sessions/0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36/ws";
    request.setHeader("authorization", "Bearer access");
    request.timeout = std::chrono::milliseconds(20000);
    client.connect(request);
  }
  // Receives one frame holding `text` (or the given message).
  Received receiveMessage(WebSocketMessage message) {
    // The order puts the receive in a waiting state before the frame arrives: start it, run until
    // it can go no further, deliver, then run again to let it finish. AFrameThatFailsIsConsumed
    // covers the opposite order, with frames queued first.
    Task<Received> task = client.receive();
    task.start(executor);
    executor.runUntilIdle();
    session.last().deliver(std::move(message));
    executor.runUntilIdle();
    EXPECT_TRUE(task.done());
    // An unfinished task has no result to move out, so a default failure is returned after the
    // expectation has been recorded.
    return task.done() ? std::move(task.result()) : Received(runtime::fail(SignalingFailure{}));
  }
  Received receiveText(const std::string& text) { return receiveMessage(WebSocketMessage::makeText(text)); }
  // Sending needs nothing from the far end, so one run of the executor has to finish it.
  Sent runSend(Task<Sent> task) {
    task.start(executor);
    executor.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.done() ? std::move(task.result()) : Sent(runtime::fail(SignalingFailure{}));
  }
  // Checks that the failure came from decoding before reading its kind. If the frame decoded after
  // all, the failed expectation is recorded and the returned value only lets the test continue.
  static DecodingError::Kind decodingKind(const Received& received) {
    EXPECT_FALSE(received.ok());
    if (received.ok()) return DecodingError::Kind::dataCorrupted;
    EXPECT_EQ(received.error().kind, SignalingFailure::Kind::decoding) << received.error().describe();
    return received.error().decoding.kind;
  }

  runtime::ManualExecutor executor;
  ScriptedWebSocketSession session;
  SignalingSocket client{session};
};

// The whole header list is compared, so a header added on the way would fail as well as a lost
// one. A plain close then leaves code 1000 at the scripted socket.
TEST_F(SignalingSocketTest, ConnectOpensTheRequestAsGiven) {
  const auto& request = session.last().request();
  EXPECT_EQ(request.url, "ws://localhost:8080/v1/sessions/0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36/ws");
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer access"}}));
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(20000));
  client.close();
  EXPECT_EQ(session.last().sentCloseCode(), 1000);
}

TEST_F(SignalingSocketTest, DecodesEveryKindTheHostReceives) {
  Received end = receiveText(R"({"type":"session_end"})");
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), SignalingEvent::sessionEnd());
  // Unknown members are ignored whatever their type, so a peer may add fields without breaking
  // this client.
  EXPECT_EQ(receiveText(R"({"type":"session_end","reason":"x","n":[1]})").value(), SignalingEvent::sessionEnd());
  EXPECT_EQ(receiveText(R"({"type":"ice_restart"})").value(), SignalingEvent::iceRestart());
  EXPECT_EQ(receiveText(R"({"type":"renegotiate"})").value(), SignalingEvent::renegotiate());

  Received ready = receiveText(std::string(R"({"type":"signaling_ready","role":"host","peerPublicKeyJWK":)") + kJWK +
                               "}");
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->kind, SignalingEvent::Kind::ready);
  // An absent peerConnected stays empty and is not turned into false; the next frame sends false
  // and has to read back as false.
  EXPECT_EQ(ready->readyValue().peerConnected, std::nullopt);
  EXPECT_EQ(ready->readyValue().peerPublicKeyJWK, session::P256PublicJWK::make("eA", "eQ"));
  Received waiting = receiveText(
      std::string(R"({"type":"signaling_ready","role":"host","peerConnected":false,"peerPublicKeyJWK":)") + kJWK + "}");
  ASSERT_TRUE(waiting.ok());
  EXPECT_EQ(waiting->readyValue().peerConnected, false);

  Received offer = receiveText(
      R"({"type":"offer","sessionID":"s","sdp":"v=0","sdpHash":"h","dtlsFingerprint":"f","signature":"g"})");
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer->kind, SignalingEvent::Kind::description);
  EXPECT_EQ(offer->descriptionValue(), (session::SignedSessionDescription{"offer", "s", "v=0", "h", "f", "g"}));

  Received ice = receiveText(R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMLineIndex":0})");
  ASSERT_TRUE(ice.ok());
  EXPECT_EQ(ice->iceValue().sdpMid, std::nullopt);
  EXPECT_EQ(ice->iceValue().sdpMLineIndex, 0);
  // This is the smallest 32-bit value and has to be accepted; the decoding error cases hold the
  // first value past the other end, 2147483648.
  Received withMid = receiveText(R"({"type":"ice","candidate":"c","sdpMid":"0","sdpMLineIndex":-2147483648})");
  ASSERT_TRUE(withMid.ok());
  EXPECT_EQ(withMid->iceValue().sdpMid, "0");
  // Written as a subtraction because C++ has no negative literals: 2147483648 would be read first,
  // and it does not fit an int.
  EXPECT_EQ(withMid->iceValue().sdpMLineIndex, -2147483647 - 1);
}

// Verify that frames the protocol does not know are invalid messages, while frames of a known
// kind that do not decode report the decoder's error.
TEST_F(SignalingSocketTest, TellsInvalidMessagesFromDecodingErrors) {
  // Each frame is valid JSON with a string type, so only the name is at fault. Names match
  // exactly, including case, and an empty name counts as unknown, not as missing.
  for (const char* type : {"Session_End", "ANSWER", "Offer", "ping", ""}) {
    SCOPED_TRACE(type);
    Received received = receiveText(std::string(R"({"type":")") + type + "\"}");
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  }
  // The bytes spell a valid ice_restart message, so the refusal rests on the frame being binary
  // and not on its content.
  Received data = receiveMessage(WebSocketMessage::makeData({'{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'i', 'c', 'e',
                                                             '_', 'r', 'e', 's', 't', 'a', 'r', 't', '"', '}'}));
  EXPECT_EQ(data.error(), SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The fault sits in an extra
  // member that would otherwise be ignored, so the whole text is checked, not just the fields in
  // use.
  Received notUTF8 = receiveText("{\"type\":\"session_end\",\"x\":\"\xC3\x28\"}");
  EXPECT_EQ(notUTF8.error(), SignalingFailure::fromSignaling(SignalingError::invalidMessage));

  using K = DecodingError::Kind;
  // key names the member at fault, and is empty when the frame as a whole is. For a nested object
  // it is the inner name: a JWK without its last coordinate reports "y".
  struct Case {
    std::string frame;
    K kind;
    std::string key;
  };
  // A missing member, a null and a wrong type are three different errors. For sdpMLineIndex, the
  // string "0" is a type mismatch, while 1.5 and 2147483648, one above the 32-bit maximum, are
  // numbers that cannot be held and count as corrupted data. The 30000 nested arrays are balanced,
  // so they are refused for their depth.
  const Case cases[] = {
      {"not json", K::dataCorrupted, ""},
      {R"({"type":"session_end","x":)" + std::string(30000, '[') + std::string(30000, ']') + "}", K::dataCorrupted, ""},
      {R"(["type"])", K::typeMismatch, ""},
      {R"({"kind":"ice"})", K::keyNotFound, "type"},
      {R"({"type":7})", K::typeMismatch, "type"},
      {R"({"type":null})", K::valueNotFound, "type"},
      {R"({"type":"signaling_ready","role":"host"})", K::keyNotFound, "peerPublicKeyJWK"},
      {std::string(R"({"type":"signaling_ready","peerPublicKeyJWK":)") + kJWK + "}", K::keyNotFound, "role"},
      {std::string(R"({"type":"signaling_ready","role":"host","peerConnected":"yes","peerPublicKeyJWK":)") + kJWK + "}",
       K::typeMismatch, "peerConnected"},
      {R"({"type":"signaling_ready","role":"host","peerPublicKeyJWK":{"kty":"EC","crv":"P-256","x":"eA"}})",
       K::keyNotFound, "y"},
      {R"({"type":"ice","candidate":"c","sdpMLineIndex":"0"})", K::typeMismatch, "sdpMLineIndex"},
      {R"({"type":"ice","candidate":"c","sdpMLineIndex":2147483648})", K::dataCorrupted, "sdpMLineIndex"},
      {R"({"type":"ice","candidate":"c","sdpMLineIndex":1.5})", K::dataCorrupted, "sdpMLineIndex"},
      {R"({"type":"ice","sdpMLineIndex":0})", K::keyNotFound, "candidate"},
      {R"({"type":"answer","sessionID":"s","sdp":"v=0","sdpHash":"h","dtlsFingerprint":"f"})", K::keyNotFound,
       "signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Received received = receiveText(c.frame);
    EXPECT_EQ(decodingKind(received), c.kind);
    // decodingKind has already recorded an unexpected success; there would be no error to read the
    // key from.
    if (!received.ok()) {
      EXPECT_EQ(received.error().decoding.key, c.key);
    }
  }
}

// Both frames are waiting before the first receive starts. If the bad one stayed in the queue, the
// second receive would fail on it again and the client could never get past it.
TEST_F(SignalingSocketTest, AFrameThatFailsIsConsumed) {
  session.last().deliverText(R"({"type":"bogus"})");
  session.last().deliverText(R"({"type":"renegotiate"})");
  Task<Received> first = client.receive();
  first.start(executor);
  executor.runUntilIdle();
  EXPECT_FALSE(first.result().ok());
  Task<Received> second = client.receive();
  second.start(executor);
  executor.runUntilIdle();
  EXPECT_EQ(second.result().value(), SignalingEvent::renegotiate());
}

// The frames are parsed before they are compared, so member order and spacing are free, while an
// extra or missing member still fails.
TEST_F(SignalingSocketTest, EncodesOffersAndCandidatesAsOneFrameEach) {
  const session::SignedSessionDescription offer{"offer", "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36", "v=0\r\n", "hash",
                                                "AB:CD", "sig"};
  ASSERT_TRUE(runSend(client.send(offer)).ok());
  ASSERT_TRUE(runSend(client.send(SignalingICECandidate{"ice", "candidate:1", std::nullopt, 1})).ok());
  ASSERT_TRUE(runSend(client.send(SignalingICECandidate{"ice", "candidate:2", "audio", 0})).ok());
  const auto& sent = session.last().sentTexts();
  ASSERT_EQ(sent.size(), 3u);

  const nlohmann::json offerFrame = nlohmann::json::parse(sent[0]);
  EXPECT_EQ(offerFrame, (nlohmann::json{{"type", "offer"},
                                        {"sessionID", "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"},
                                        {"sdp", "v=0\r\n"},
                                        {"sdpHash", "hash"},
                                        {"dtlsFingerprint", "AB:CD"},
                                        {"signature", "sig"}}));
  const nlohmann::json withoutMid = nlohmann::json::parse(sent[1]);
  // An empty sdpMid is left out altogether, not sent as null. The index beside it has to be a JSON
  // integer, since the decoding cases refuse a string.
  EXPECT_FALSE(withoutMid.contains("sdpMid"));
  EXPECT_TRUE(withoutMid["sdpMLineIndex"].is_number_integer());
  EXPECT_EQ(withoutMid, (nlohmann::json{{"type", "ice"}, {"candidate", "candidate:1"}, {"sdpMLineIndex", 1}}));
  EXPECT_EQ(nlohmann::json::parse(sent[2])["sdpMid"], "audio");
  // What the host sends decodes back to the same value.
  EXPECT_EQ(SignalingSocket::decodeFrame(sent[0]).value().descriptionValue(), offer);

  // 0xFF and 0xFE never occur in UTF-8, so this text cannot be put into a text frame. The send has
  // to end as an invalid message instead of letting an exception from the JSON library escape.
  const session::SignedSessionDescription broken{"offer", "s", "\xFF\xFE", "h", "f", "g"};
  Sent refused = runSend(client.send(broken));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), SignalingFailure::fromSignaling(SignalingError::invalidMessage));
  // Still the three frames from before: the refusal comes before anything reaches the socket.
  EXPECT_EQ(session.last().sentTexts().size(), 3u);
}

// A cancelled receive ends only itself: the next receive waits on the same connection and is the
// one that sees it fail.
TEST_F(SignalingSocketTest, SocketFailuresPassThrough) {
  Task<Received> cancelled = client.receive();
  cancelled.start(executor);
  executor.runUntilIdle();
  cancelled.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(cancelled.done());
  EXPECT_TRUE(cancelled.result().error().isCancellation());

  Task<Received> ended = client.receive();
  ended.start(executor);
  executor.runUntilIdle();
  // The failure kind says only that the socket closed; the termination comes from the code beside
  // it, where 4000 means expired.
  session.last().fail({session::WebSocketFailure::Kind::closed, "closed"}, 4000);
  executor.runUntilIdle();
  ASSERT_TRUE(ended.done());
  EXPECT_TRUE(ended.result().error().isTermination());
  EXPECT_EQ(ended.result().error().socket.termination, session::SessionSignalingTermination::expired);

  // Once the client is closed, a send reports that there is no connection, and no longer the
  // termination recorded just before.
  client.close();
  Sent afterClose = runSend(client.send(SignalingICECandidate{"ice", "c", std::nullopt, 0}));
  EXPECT_EQ(afterClose.error(),
            SignalingFailure::fromSocket(session::SessionSignalingError::notConnectedToInternet()));
}

// The status is taken from the text of Qt's error message, so this table is tied to that wording.
// If a Qt update changes it, a refused upgrade would no longer yield its status, and these cases
// show it.
TEST(QtWebSocketSessionTest, ReadsTheRefusedUpgradeStatusFromTheErrorText) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> status;
  };
  // The number counts only when the message begins with Qt's own prefix and the code has the
  // expected length: 4011 gives nothing, not 401 with a digit cut off. An empty reason, as in "500
  // ()", is accepted.
  const Case cases[] = {
      {"QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).", 401},
      {"QWebSocketPrivate::processHandshake: Unhandled http status code: 410 (Gone).", 410},
      {"QWebSocketPrivate::processHandshake: Unhandled http status code: 500 ().", 500},
      {"QWebSocketPrivate::processHandshake: Unhandled http status code: 4011 (x).", std::nullopt},
      // Only where the template puts it: not in a reason phrase, not in another message.
      {"Connection refused (Unhandled http status code: 403 (x).)", std::nullopt},
      {"Unhandled http status code: 403 (Forbidden).", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QtWebSocketSession::refusedUpgradeStatus(c.text), c.status);
  }
}

}  // namespace
}  // namespace vesk::host
