// The signaling client against the fake service over real WebSockets on 127.0.0.1: refusals,
// close codes, frames, connection endings, and a signed offer and answer between the host and a
// simulated tablet.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"
#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "core/runtime/Task.h"
#include "core/session/signaling/SignalingIntegrity.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "platform/secrets/MemorySecretStore.h"
#include "tools/fake-cloud/FakeCloudServer.h"
#include "tools/fake-cloud/FakeSignalingService.h"

namespace vesk::host {
namespace {

using fakecloud::FakeSignalingService;
using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;
using runtime::Task;
using session::SessionSignalingError;
using session::SessionSignalingTermination;
using session::WebSocketFailure;
using Role = FakeSignalingService::Role;
using Received = SignalingSocket::Outcome<SignalingEvent>;
using Sent = SignalingSocket::Outcome<void>;

// The tokens are issued for the host and tablet ids, and all three ids are registered together in
// SetUp. They are written in upper case; the signed exchange sends the session id back in lower
// case, so a comparison has to go through a parsed Uuid rather than the text.
const QString kHost = "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10";
const QString kPad = "9D2E4F60-1A2B-4C3D-8E9F-A0B1C2D3E4F5";
const QString kSession = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

// The hash, the signature and the comparison at the tablet are all taken over this exact text,
// including its "\r\n" line ends. The fingerprint is read back out of it with dtlsFingerprint, so
// it is written only here.
const std::string kOfferSDP =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=fingerprint:sha-256 "
    "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:3F:1A:9F:3C:28:48:34:4A:B7:27:0E:75\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";
// The lower-case fingerprint is deliberate input: the answer is signed over it as written. The
// signed exchange test spells the same value out again as answerFingerprint, so the two have to
// change together.
const std::string kAnswerSDP =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=fingerprint:sha-256 "
    "0b:1c:2d:3e:4f:50:61:72:83:94:a5:b6:c7:d8:e9:fa:0b:1c:2d:3e:4f:50:61:72:83:94:a5:b6:c7:d8:e9:fa\r\n"
    "a=setup:active\r\na=mid:0\r\na=sctp-port:5000\r\n";

// Qt WebSocket tasks, watched: the service counts a connection open once it has answered the
// upgrade, but the host may not have read that answer yet, and until it has, no close frame can
// be sent on it.
class WatchedWebSocketSession final : public session::WebSocketSession {
 public:
  // Creation is left to the real Qt session; this only remembers the result. The caller receives
  // the owning pointer, and a newer task takes the older one's place in latest_.
  std::shared_ptr<session::WebSocketTask> makeTask(const session::WebSocketRequest& request) override {
    std::shared_ptr<session::WebSocketTask> task = sockets_.makeTask(request);
    latest_ = task;
    return task;
  }
  // The latest connection finished its opening handshake on the host's side.
  bool latestOpen() const {
    // The lock fails before the first makeTask and after the connection has been freed, and both
    // count as not open. Status 101 is HTTP's "Switching Protocols", the answer that completes a
    // WebSocket upgrade.
    const std::shared_ptr<session::WebSocketTask> task = latest_.lock();
    return task && task->responseStatus() == 101;
  }

 private:
  QtWebSocketSession sockets_;
  // Held weakly so that watching never keeps a connection alive after the socket has let it go,
  // which would change the endings these tests observe.
  std::weak_ptr<session::WebSocketTask> latest_;
};

// Runs the client and the fake service in one process, on one Qt event loop. Member order matters:
// the application comes first so that Qt is ready for the servers and sockets, and signaling and
// host are declared after the objects they are built from, so they are also destroyed before them.
class SignalingOverFakeCloudTest : public ::testing::Test {
 protected:
  // The server has to listen before a request can name its port. A fatal failure here makes
  // GoogleTest skip the test body. No connection is opened yet, so the service's upgrade count
  // starts at zero in each test.
  void SetUp() override {
    ASSERT_TRUE(server.listen());
    hostToken = server.state().issueTokens(kHost).accessToken;
    padToken = server.state().issueTokens(kPad).accessToken;
    signaling.addSession(kSession, kHost, kPad);
  }

  // The request the API client makes for the session's signaling path.
  platform::http::HttpRequest request(const QString& token, const QString& session = kSession) const {
    platform::http::HttpRequest out;
    out.url = QString("ws://localhost:%1/v1/sessions/%2/ws").arg(server.port()).arg(session).toStdString();
    out.setHeader("authorization", "Bearer " + token.toStdString());
    out.timeout = std::chrono::milliseconds(20000);
    return out;
  }

  // Starts the task and then turns the Qt event loop until it is done: sockets, timers and the
  // service make progress only while that loop runs, so blocking on the task would wait forever.
  // The task is taken by value and its result is moved out before it is destroyed.
  template <class T>
  T run(Task<T> task) {
    task.start(executor);
    EXPECT_TRUE(runEventsUntil([&] { return task.done(); }));
    if (!task.done()) ADD_FAILURE() << "the task did not finish";
    return std::move(task.result());
  }
  // Needed before a test acts from the service's side or ends the connection, since connect
  // returns before the handshake is over. Tests that expect a refusal call host.connect directly,
  // because this wait would never be satisfied for them.
  void connectHost() {
    host.connect(request(hostToken));
    waitUntilHostOpen();
  }
  // Both ends have finished the opening handshake of the host's latest connection.
  void waitUntilHostOpen() {
    // The second condition looks at the newest task only, so after a reconnect an older connection
    // that was already open cannot satisfy it. A failed ASSERT returns from this helper alone; the
    // test that called it carries on with the failure recorded.
    ASSERT_TRUE(runEventsUntil([&] { return signaling.isOpen(kSession, Role::host) && hostSockets.latestOpen(); }));
  }
  // Unwraps a receive that is expected to fail in the socket and not in decoding or signaling. An
  // unexpected success has no error to read, so the failure is recorded and cancelled() is
  // returned to let the test go on.
  static SessionSignalingError socketError(const Received& received) {
    EXPECT_FALSE(received.ok());
    if (received.ok()) return SessionSignalingError::cancelled();
    EXPECT_EQ(received.error().kind, SignalingFailure::Kind::socket) << received.error().describe();
    return received.error().socket;
  }

  QCoreApplication& app = application();
  platform::qt::QtExecutor executor;
  fakecloud::FakeCloudServer server;
  FakeSignalingService signaling{server};
  // Carries the tablet's connection. It is separate from hostSockets so that latestOpen() speaks
  // of the host alone.
  QtWebSocketSession sockets;
  WatchedWebSocketSession hostSockets;
  SignalingSocket host{hostSockets};
  QString hostToken;
  QString padToken;
};

// connect itself reports nothing here; the refusal comes out of the receive that follows. One host
// socket is used for the whole table, so each connect also has to start afresh from the outcome
// before it.
TEST_F(SignalingOverFakeCloudTest, RefusedUpgradesEndAsTerminationsOrPassThrough) {
  struct Case {
    int status;
    std::optional<SessionSignalingTermination> termination;
  };
  // The order matters: 402 comes right after 410, which ends as expired, and still expects no
  // termination reason. That shows that connect clears a recorded termination instead of carrying
  // it into the next connection.
  const Case cases[] = {{401, SessionSignalingTermination::revoked}, {403, SessionSignalingTermination::revoked},
                        {404, SessionSignalingTermination::expired}, {410, SessionSignalingTermination::expired},
                        {402, std::nullopt},                         {405, std::nullopt},
                        {500, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    signaling.refuseNextUpgrade(c.status);
    host.connect(request(hostToken));
    const SessionSignalingError error = socketError(run(host.receive()));
    if (c.termination) {
      EXPECT_EQ(error, SessionSignalingError::terminated(*c.termination));
    } else {
      // Other statuses stay ordinary transport failures: the socket reports a refused handshake
      // but records no reason for the session to be over.
      EXPECT_EQ(error.kind, SessionSignalingError::Kind::transport);
      EXPECT_EQ(error.failure.kind, WebSocketFailure::Kind::handshakeRefused);
      EXPECT_EQ(host.transport().terminationReason(), std::nullopt);
    }
  }

  // The service's own refusals: a token it does not know, a session it does not know.
  host.connect(request("not-a-token"));
  // No status was set with refuseNextUpgrade here, so the service's own check decides. By the
  // table above, revoked is what 401 and 403 become, and expired is what 404 and 410 become.
  EXPECT_EQ(socketError(run(host.receive())), SessionSignalingError::terminated(SessionSignalingTermination::revoked));
  host.connect(request(hostToken, "11111111-2222-4333-8444-555555555555"));
  EXPECT_EQ(socketError(run(host.receive())), SessionSignalingError::terminated(SessionSignalingTermination::expired));
}

// Verify that once a termination is recorded, later calls answer at once without opening a new
// connection.
TEST_F(SignalingOverFakeCloudTest, AfterATerminationTheNextSendMakesNoConnection) {
  signaling.refuseNextUpgrade(403);
  host.connect(request(hostToken));
  EXPECT_EQ(socketError(run(host.receive())), SessionSignalingError::terminated(SessionSignalingTermination::revoked));
  // Counted after the refused upgrade, so that one more attempt made by send would show as a
  // difference.
  const int upgrades = signaling.upgradeRequests();
  Sent sent = run(host.send(SignalingICECandidate{"ice", "candidate:1", "0", 0}));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().isTermination());
  EXPECT_EQ(signaling.upgradeRequests(), upgrades);
  // A refused upgrade is counted as a request but never becomes a connection, so the list stays
  // empty.
  EXPECT_TRUE(signaling.connections().empty());
}

// Codes 4000, 4001 and 4003 each map to their own termination. 4002 lies between them and is still
// an ordinary transport error, so the mapping goes by single codes and not by a range; 1000 is no
// termination either.
TEST_F(SignalingOverFakeCloudTest, CloseCodesOfTheServiceEndTheSession) {
  struct Case {
    int code;
    std::optional<SessionSignalingTermination> termination;
  };
  for (const Case& c : {Case{4000, SessionSignalingTermination::expired}, Case{4001, SessionSignalingTermination::replaced},
                        Case{4003, SessionSignalingTermination::revoked}, Case{4002, std::nullopt},
                        Case{1000, std::nullopt}}) {
    SCOPED_TRACE(c.code);
    // A fresh connection is needed for each code, since the close ends it. The last two cases also
    // show that the termination left by 4003 does not carry over.
    connectHost();
    // The receive is started by hand instead of through run, because the service has to close
    // while it is pending; run would wait for a result before the close could be sent.
    Task<Received> receive = host.receive();
    receive.start(executor);
    ASSERT_TRUE(signaling.close(kSession, Role::host, c.code));
    ASSERT_TRUE(runEventsUntil([&] { return receive.done(); }));
    const SessionSignalingError error = socketError(receive.result());
    if (c.termination) {
      EXPECT_EQ(error, SessionSignalingError::terminated(*c.termination));
    } else {
      EXPECT_EQ(error.kind, SessionSignalingError::Kind::transport);
    }
  }
}

// The three frames are sent before the first receive and come out in order, one for each call. The
// binary frame holds valid JSON and is refused for its frame type alone; the second differs from a
// known type only in case. The last one decodes, so neither error ends the connection.
TEST_F(SignalingOverFakeCloudTest, DataFramesAndUnknownKindsAreInvalidMessages) {
  connectHost();
  ASSERT_TRUE(signaling.injectBinary(kSession, Role::host, R"({"type":"session_end"})"));
  ASSERT_TRUE(signaling.injectText(kSession, Role::host, R"({"type":"Session_End"})"));
  ASSERT_TRUE(signaling.injectText(kSession, Role::host, R"({"type":"session_end"})"));
  const SignalingFailure invalid = SignalingFailure::fromSignaling(SignalingError::invalidMessage);
  Received data = run(host.receive());
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error(), invalid);
  Received wrongCase = run(host.receive());
  ASSERT_FALSE(wrongCase.ok());
  EXPECT_EQ(wrongCase.error(), invalid);
  Received end = run(host.receive());
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), SignalingEvent::sessionEnd());
}

TEST_F(SignalingOverFakeCloudTest, MessagesUpToOneMebibyteAreAccepted) {
  connectHost();
  const std::string frame = R"({"type":"session_end","padding":")";
  const std::string tail = "\"}";
  // The JSON around the padding takes 33 + 2 bytes, so 1048576 - 35 = 1048541 letters bring the
  // frame to exactly one mebibyte. The text is plain ASCII, so the QString conversion leaves the
  // number of bytes sent unchanged.
  const std::string exact = frame + std::string(1024 * 1024 - frame.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 1024u * 1024u);
  ASSERT_TRUE(signaling.injectText(kSession, Role::host, QString::fromStdString(exact)));
  Received accepted = run(host.receive());
  ASSERT_TRUE(accepted.ok()) << accepted.error().describe();

  // One trailing space makes 1048577 bytes. JSON allows the space, so the size is the only reason
  // for this frame to fail, and it fails in the socket and not in the decoder.
  ASSERT_TRUE(signaling.injectText(kSession, Role::host, QString::fromStdString(exact + " ")));
  const SessionSignalingError tooLarge = socketError(run(host.receive()));
  EXPECT_EQ(tooLarge.kind, SessionSignalingError::Kind::transport);
  EXPECT_EQ(tooLarge.failure.kind, WebSocketFailure::Kind::messageTooLarge);
}

// Verify what the service sees of each way the host ends a connection: a reconnect says "going
// away", a close says "normal closure", an abort sends no close frame at all.
TEST_F(SignalingOverFakeCloudTest, ReconnectCloseAndAbortAsTheServiceSeesThem) {
  connectHost();
  host.connect(request(hostToken));
  // The service appends connections in order, so index 0 is the one replaced by the second
  // connect. Its close code can be read only once the service has seen it end.
  ASSERT_TRUE(runEventsUntil([&] { return signaling.connections().size() == 2 && signaling.connections()[0]->closed; }));
  EXPECT_EQ(signaling.connections()[0]->clientCloseCode, 1001);
  // Without this wait, host.close() could come before the host has read the upgrade answer, when
  // no close frame can be sent, and the service would not see code 1000.
  waitUntilHostOpen();

  host.close();
  ASSERT_TRUE(runEventsUntil([&] { return signaling.connections()[1]->closed; }));
  EXPECT_EQ(signaling.connections()[1]->clientCloseCode, 1000);

  connectHost();
  // Passing true drops the connection without a closing handshake. The size is checked first in
  // the wait below, so index 2 is read only once it exists.
  host.transport().close(true);
  ASSERT_TRUE(runEventsUntil([&] { return signaling.connections().size() == 3 && signaling.connections()[2]->closed; }));
  EXPECT_EQ(signaling.connections()[2]->clientCloseCode, std::nullopt);
}

// The listening socket lets the TCP connection succeed, but nothing reads the upgrade request or
// answers it. This tells a silent service from one that cannot be reached, which would be a
// connection failure.
TEST_F(SignalingOverFakeCloudTest, HandshakeThatNeverAnswersTimesOut) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  platform::http::HttpRequest slow = request(hostToken);
  slow.url = QString("ws://localhost:%1/v1/sessions/%2/ws").arg(silent.serverPort()).arg(kSession).toStdString();
  // Cut from the fixture's 20000 ms to 300 ms, so that the handshake limit given in the request is
  // what ends the wait.
  slow.timeout = std::chrono::milliseconds(300);
  host.connect(slow);
  const SessionSignalingError error = socketError(run(host.receive()));
  EXPECT_EQ(error.kind, SessionSignalingError::Kind::transport);
  EXPECT_EQ(error.failure.kind, WebSocketFailure::Kind::timedOut);
}

// Verify that an unencrypted WebSocket is opened only to "localhost": the same service named by
// its address is refused before any connection is made.
TEST_F(SignalingOverFakeCloudTest, PlainWebSocketOnlyToLocalhost) {
  // Token, port and path are those of a valid request; only the host name differs, so nothing else
  // can explain the refusal.
  platform::http::HttpRequest byAddress = request(hostToken);
  byAddress.url = QString("ws://127.0.0.1:%1/v1/sessions/%2/ws").arg(server.port()).arg(kSession).toStdString();
  host.connect(byAddress);
  const SessionSignalingError error = socketError(run(host.receive()));
  EXPECT_EQ(error.kind, SessionSignalingError::Kind::transport);
  EXPECT_EQ(error.failure.kind, WebSocketFailure::Kind::connectionFailed);
  EXPECT_EQ(signaling.upgradeRequests(), 0);
}

// Verify the whole exchange of one session: the tablet announces its key, the host signs an offer
// that the tablet verifies, and the host accepts the tablet's signed answer but not a tampered one.
TEST_F(SignalingOverFakeCloudTest, SignedOfferAndAnswerBetweenHostAndTablet) {
  platform::crypto::OpenSslSignalingCrypto crypto;
  platform::secrets::MemorySecretStore store;
  auto identity = DeviceIdentity::loadOrCreateIdentity(store, DeviceIdentity::kHostAccountPrefix);
  ASSERT_TRUE(identity.ok());
  auto padKey = platform::crypto::P256SigningKey::generate();
  ASSERT_TRUE(padKey.ok());
  // The public key is sent as its x and y coordinates in base64url, the form a JWK uses. The host
  // later checks the answer with the key it reads from this message.
  const session::P256PublicJWK padJWK = session::P256PublicJWK::make(
      DeviceIdentity::base64URLEncode(padKey->publicKey().x()), DeviceIdentity::base64URLEncode(padKey->publicKey().y()));
  const runtime::Uuid sessionID = *runtime::Uuid::parse(kSession.toStdString());

  // The tablet is there first; the service holds its announcement until the host connects.
  SignalingSocket pad{sockets};
  pad.connect(request(padToken));
  // Sent as raw text through transport(), past the typed send calls. The fields are those the host
  // decodes as a ready event.
  const nlohmann::json ready = {
      {"type", "signaling_ready"}, {"role", "host"}, {"peerConnected", true}, {"peerPublicKeyJWK", padJWK.toJSON()}};
  ASSERT_TRUE(run(pad.transport().send(ready.dump())).ok());
  // The host may connect only after the service has this text. Otherwise the message could be
  // passed on live, and holding it for a peer that comes later would go untested.
  ASSERT_TRUE(runEventsUntil([&] { return !signaling.connections().empty() &&
                                          !signaling.connections()[0]->receivedTexts.empty(); }));
  connectHost();

  Received announced = run(host.receive());
  ASSERT_TRUE(announced.ok()) << announced.error().describe();
  ASSERT_EQ(announced->kind, SignalingEvent::Kind::ready);
  // Kept as a copy for verifyAnswer, so the answer is checked against the key that came over the
  // connection and not against the tablet's local one.
  const session::P256PublicJWK learned = announced->readyValue().peerPublicKeyJWK;
  EXPECT_EQ(learned, padJWK);

  // The host's signed offer.
  const std::string hash = session::SignalingIntegrity::sdpHash(crypto, kOfferSDP);
  const std::string fingerprint = *session::SignalingIntegrity::dtlsFingerprint(kOfferSDP);
  // The signature covers the session id, the hash and the fingerprint; the SDP text is bound to it
  // through its hash. The tablet repeats the check with the values it received.
  auto signature = identity.value()->signChallenge(sessionID, hash, fingerprint);
  ASSERT_TRUE(signature.ok());
  ASSERT_TRUE(run(host.send(session::SignedSessionDescription{"offer", sessionID.uppercaseString(), kOfferSDP, hash,
                                                               fingerprint, *signature}))
                  .ok());
  Received offer = run(pad.receive());
  ASSERT_TRUE(offer.ok()) << offer.error().describe();
  const session::SignedSessionDescription& got = offer->descriptionValue();
  EXPECT_EQ(got.type, "offer");
  EXPECT_EQ(got.sdp, kOfferSDP);
  EXPECT_TRUE(session::SignalingIntegrity::verify(crypto, sessionID, got.sdp, got.sdpHash, got.dtlsFingerprint,
                                                  got.signature, identity.value()->publicKeyJWK()));

  // The tablet's answer, signed with its fingerprint in lower case as it wrote it.
  const std::string answerHash = session::SignalingIntegrity::sdpHash(crypto, kAnswerSDP);
  const std::string answerFingerprint =
      "0b:1c:2d:3e:4f:50:61:72:83:94:a5:b6:c7:d8:e9:fa:0b:1c:2d:3e:4f:50:61:72:83:94:a5:b6:c7:d8:e9:fa";
  // Both sides must build the same string from the same three parts. The fingerprint goes in as
  // the tablet wrote it, in lower case, and the same spelling is sent in the answer.
  const std::string signedString = session::SignalingIntegrity::signedString(sessionID, answerHash, answerFingerprint);
  auto raw = padKey->signRaw(std::span(reinterpret_cast<const std::uint8_t*>(signedString.data()), signedString.size()));
  ASSERT_TRUE(raw.ok());
  session::SignedSessionDescription answer{"answer", kSession.toLower().toStdString(), kAnswerSDP, answerHash,
                                           answerFingerprint, DeviceIdentity::base64URLEncode(*raw)};
  session::SignedSessionDescription tampered = answer;
  // Both texts are 14 characters long, so only the content changes. The hash, fingerprint and
  // signature are kept from the real answer, so the altered SDP no longer matches its own hash.
  tampered.sdp.replace(tampered.sdp.find("a=setup:active"), 14, "a=setup:passiv");
  ASSERT_TRUE(run(pad.send(answer)).ok());
  ASSERT_TRUE(run(pad.send(tampered)).ok());

  // The claimed id is parsed before it is compared, so the tablet's "0e3b7c2a-..." equals the
  // host's "0E3B7C2A-...". An id that does not parse gives an empty optional, which equals no
  // session and fails the check.
  auto verifyAnswer = [&](const session::SignedSessionDescription& description) {
    const std::optional<runtime::Uuid> claimed = runtime::Uuid::parse(description.sessionID);
    return description.type == "answer" && claimed == sessionID &&
           session::SignalingIntegrity::verify(crypto, sessionID, description.sdp, description.sdpHash,
                                               description.dtlsFingerprint, description.signature, learned);
  };
  Received first = run(host.receive());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(verifyAnswer(first->descriptionValue()));
  // The tampered answer is still a well-formed frame, so receive succeeds. Only the signature
  // check tells it from the first, and a caller has to make that check itself.
  Received second = run(host.receive());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(verifyAnswer(second->descriptionValue()));
}

}  // namespace
}  // namespace vesk::host
