/*
 * Exercises how a running session answers what its signaling socket delivers: ready messages,
 * answers, ICE candidates, restart and end requests, and failures. A test pushes events into the
 * fake signaling client, then reads the effect from the fake peer connection, the recorded sends
 * and the session inspection. The usual path is ready, offer, answer: ready supplies the pad's
 * public key, and an answer without it is refused. Time moves only when a test advances the
 * executor, so the recovery delay can be checked to the millisecond. A second fixture adds a
 * connected peer and a negotiated H.264 level to check the video sender's limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::FakeRtpSender;
using platform::webrtc::MediaKind;


// The Opus fmtp line carries no stereo parameter, so finding stereo=1 in the sent offer proves
// that the session added it. The fingerprint stands before the first media section and therefore
// holds for both; its 32 bytes are the length of a SHA-256 digest.
constexpr const char* kOfferWithOpus =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
    "a=fingerprint:sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 H264/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10\r\n";

// Used both as a failure the receive loop gets and as the result of a failing send, so both paths
// are tested with the same cause.
SignalingFailure transportFailure() {
  return SignalingFailure::fromSocket(
      session::SessionSignalingError::transport({session::WebSocketFailure::Kind::closed, "reset"}));
}

std::string lowercase(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The helpers are public because the case tables call them through a SignalingTest reference, and
// a class derived by TEST_F may not reach protected base members that way.
class SignalingTest : public SessionTest {
 public:
  // A fatal failure here makes GoogleTest skip the test body, so tests can count on a started
  // session with one connect request made.
  void SetUp() override { ASSERT_TRUE(startSession().ok()); }

  // ready, then a verified answer.
  void connectWithPad() {
    // Counted relative to earlier sends, since a test may call this after a previous session has
    // already sent offers.
    const auto sent = signaling->sentDescriptions().size();
    pushReady(padKey->publicKeyJWK());
    // An ASSERT in a helper returns from the helper only; the calling test goes on with the
    // failure recorded.
    ASSERT_EQ(signaling->sentDescriptions().size(), sent + 1);
    pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
    ASSERT_TRUE(peer()->remoteDescription().has_value());
  }
  // Subtracts the connect made by SetUp. This is right only in a test that starts no further
  // session, because a second start would count as a reconnection.
  std::size_t recoveryReconnects() const { return signaling->connectRequests().size() - 1; }
  void pushCandidate(const std::string& line) {
    signaling->pushEvent(SignalingEvent::ice(SignalingICECandidate{"ice", line, "0", 0}));
    executor.runUntilIdle();
  }
  // Keeps the order in which the peer connection received the candidates, so comparing the result
  // checks order as well as content.
  std::vector<std::string> addedLines() const {
    std::vector<std::string> lines;
    for (const auto& candidate : peer()->addedCandidates()) lines.push_back(candidate.candidate);
    return lines;
  }
};

TEST_F(SignalingTest, ReadySendsOneSignedOfferOverTheRewrittenSDP) {
  // Must come before ready, because ready is what makes the session create its offer.
  peer()->setOfferSDP(kOfferWithOpus);
  pushReady(padKey->publicKeyJWK());
  ASSERT_EQ(signaling->sentDescriptions().size(), 1u);
  const auto& offer = signaling->sentDescriptions()[0];
  EXPECT_EQ(offer.type, "offer");
  EXPECT_EQ(offer.sessionID, kSessionText);
  // The SDP set locally is the one hashed, signed and sent, with stereo Opus.
  ASSERT_TRUE(peer()->localDescription().has_value());
  EXPECT_EQ(peer()->localDescription()->sdp, offer.sdp);
  EXPECT_NE(offer.sdp.find("stereo=1"), std::string::npos);
  EXPECT_EQ(offer.sdpHash, session::SignalingIntegrity::sdpHash(*crypto, offer.sdp));
  EXPECT_EQ(offer.dtlsFingerprint,
            "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
  // Checked with the host's public key over the values actually sent, so signing one SDP and
  // sending another would fail here.
  EXPECT_TRUE(session::SignalingIntegrity::verify(*crypto, sessionID, offer.sdp, offer.sdpHash, offer.dtlsFingerprint,
                                                  offer.signature, hostKey->publicKeyJWK()));
  EXPECT_EQ(inspect(session).peerPublicKey(), padKey->publicKeyJWK());
}

// The second argument of pushReady tells whether the peer is present. Without it the key is stored
// but the offer is held back; each later ready with the peer present brings its own offer, so the
// count goes 0, 1, 2.
TEST_F(SignalingTest, ReadyWithoutPeerSendsNoOffer) {
  pushReady(padKey->publicKeyJWK(), false);
  EXPECT_TRUE(signaling->sentDescriptions().empty());
  EXPECT_EQ(inspect(session).peerPublicKey(), padKey->publicKeyJWK());
  pushReady(padKey->publicKeyJWK(), true);
  EXPECT_EQ(signaling->sentDescriptions().size(), 1u);
  pushReady(padKey->publicKeyJWK());
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
}

// The verified answer is also the moment the peer's key becomes pinned, and the receive loop must
// go back to waiting afterwards.
TEST_F(SignalingTest, VerifiedAnswerIsSetAsRemoteDescription) {
  connectWithPad();
  EXPECT_EQ(peer()->remoteDescription()->sdp, answerSDP());
  EXPECT_TRUE(inspect(session).peerPublicKeyPinned());
  EXPECT_TRUE(signaling->receiveWaiting());
}

TEST_F(SignalingTest, AnswerChecksRejectInOrder) {
  // Each rejected answer ends the loop and asks for recovery 0.5 s later (a reconnection).
  const auto otherKey = P256SessionSigner::generate();
  struct Case {
    const char* name;
    bool sendReady;
    // Builds the answer only when its case runs, after the fresh session has started. With
    // sendReady false the session has no peer key to verify it with.
    std::function<session::SignedSessionDescription(SignalingTest&)> answer;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no ready before the answer", false,
       [](SignalingTest& t) { return t.signedAnswer(*t.padKey, kSessionText, answerSDP()); }, false},
      {"another session", true,
       [](SignalingTest& t) {
         // Built for the other ID from the beginning rather than edited afterwards, so the
         // mismatch with the running session is what the case is about.
         return t.signedAnswer(*t.padKey, "00000000-0000-4000-8000-000000000001", answerSDP());
       },
       false},
      {"not a UUID", true,
       [](SignalingTest& t) {
         auto a = t.signedAnswer(*t.padKey, kSessionText, answerSDP());
         a.sessionID = "session";
         return a;
       },
       false},
      {"signed by another key", true,
       [&otherKey](SignalingTest& t) { return t.signedAnswer(*otherKey, kSessionText, answerSDP()); }, false},
      {"hash of another SDP", true,
       [](SignalingTest& t) {
         auto a = t.signedAnswer(*t.padKey, kSessionText, answerSDP());
         // Changed after hashing and signing, so the hash in the answer no longer matches its SDP.
         a.sdp += "a=extra\r\n";
         return a;
       },
       false},
      {"session in lower case", true,
       [](SignalingTest& t) { return t.signedAnswer(*t.padKey, lowercase(kSessionText), answerSDP()); }, true},
      {"fingerprint differs only in case", true,
       [](SignalingTest& t) {
         // Hexadecimal digits mean the same in either case, so an SDP that writes its fingerprint
         // in lower case must still be accepted.
         const std::string sdp = answerSDP(lowercase(
             "12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0"));
         return t.signedAnswer(*t.padKey, kSessionText, sdp);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for every case.
    run(session->stop());
    ASSERT_TRUE(startSession().ok());
    // Read after the start, so that the session's own connect is not taken for a recovery.
    const auto connects = signaling->connectRequests().size();
    if (c.sendReady) pushReady(padKey->publicKeyJWK());
    pushAnswer(c.answer(*this));
    EXPECT_EQ(peer()->remoteDescription().has_value(), c.accepted);
    // 499 ms and then 1 ms bracket the delay: no new connect may exist at 499, and a refused
    // answer must have caused exactly one at 500. Accepted answers go through the same wait to
    // show that nothing reconnects.
    executor.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(signaling->connectRequests().size(), connects);
    executor.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(signaling->connectRequests().size(), c.accepted ? connects : connects + 1);
    if (!c.accepted) {
      EXPECT_EQ(inspect(session).recovery().signalingAttempts(), 1);
    }
  }
}

// Unlike a refused answer, a description of type offer is dropped without ending the receive loop,
// so no recovery is needed.
TEST_F(SignalingTest, OfferFromTheServiceIsIgnored) {
  auto offer = signedAnswer(*padKey, kSessionText, answerSDP());
  offer.type = "offer";
  pushAnswer(offer);
  EXPECT_FALSE(peer()->remoteDescription().has_value());
  EXPECT_TRUE(signaling->receiveWaiting());
}

// Once an answer has verified, a ready with another key changes nothing: the stored key stays, no
// offer goes out and the loop keeps waiting, so the pinned peer keeps its session.
TEST_F(SignalingTest, ChangedKeyAfterAVerifiedAnswerIsRefused) {
  connectWithPad();
  const auto intruder = P256SessionSigner::generate();
  pushReady(intruder->publicKeyJWK());
  EXPECT_EQ(signaling->sentDescriptions().size(), 1u);  // no new offer
  EXPECT_EQ(inspect(session).peerPublicKey(), padKey->publicKeyJWK());
  EXPECT_TRUE(logSink->contains("signaling_ready_refused reason=peer_key_changed"));
  EXPECT_TRUE(signaling->receiveWaiting());
  // The pinned key itself may announce itself again and gets a fresh offer.
  pushReady(padKey->publicKeyJWK());
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
  // An answer signed by the refused key is not accepted either.
  const auto remoteBefore = log->entriesStartingWith("setRemoteDescription").size();
  pushAnswer(signedAnswer(*intruder, kSessionText, answerSDP()));
  // Counts calls in the log, because the remote description still holds the first answer and could
  // not show a second one being set.
  EXPECT_EQ(log->entriesStartingWith("setRemoteDescription").size(), remoteBefore);
}

// The counterpart of the pinned case: until an answer has verified, the latest ready wins, so the
// second key replaces the first and gets its own offer.
TEST_F(SignalingTest, KeyIsNotPinnedBeforeAnAnswerVerified) {
  pushReady(padKey->publicKeyJWK());
  const auto second = P256SessionSigner::generate();
  pushReady(second->publicKeyJWK());
  EXPECT_EQ(inspect(session).peerPublicKey(), second->publicKeyJWK());
  EXPECT_EQ(signaling->sentDescriptions().size(), 2u);
}

TEST_F(SignalingTest, IceCandidatesTravelBothWays) {
  connectWithPad();
  signaling->pushEvent(SignalingEvent::ice(SignalingICECandidate{"ice", "candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0}));
  executor.runUntilIdle();
  ASSERT_EQ(peer()->addedCandidates().size(), 1u);
  EXPECT_EQ(peer()->addedCandidates()[0].candidate, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");
  EXPECT_EQ(peer()->addedCandidates()[0].sdpMid, std::optional<std::string>("0"));

  // This one has a line index but no mid. The absent mid must go out as absent, not as an empty
  // string.
  peer()->raiseIceCandidate({std::nullopt, 1, "candidate:2 1 udp 1 127.0.0.1 5001 typ host"});
  executor.runUntilIdle();
  ASSERT_EQ(signaling->sentCandidates().size(), 1u);
  EXPECT_EQ(signaling->sentCandidates()[0],
            (SignalingICECandidate{"ice", "candidate:2 1 udp 1 127.0.0.1 5001 typ host", std::nullopt, 1}));
}

// Verify that local candidates go out as they are gathered, after the offer and without waiting
// for the answer while the receive loop waits, and that a candidate reported by a peer connection
// that is no longer the session's (or whose session stopped before it went out) is not sent.
TEST_F(SignalingTest, LocalCandidatesGoOutAfterTheOfferWithoutWaitingForTheAnswer) {
  // Marks the end of the start's own log entries, so that only later ones are looked at.
  const std::size_t mark = log->entries().size();
  pushReady(padKey->publicKeyJWK());
  peer()->raiseIceCandidate({"0", 0, "candidate:1 1 udp 9 127.0.0.1 5000 typ host"});
  peer()->raiseIceCandidate({"0", 0, "candidate:2 1 tcp 8 ::1 9 typ host tcptype passive"});
  executor.runUntilIdle();
  EXPECT_TRUE(signaling->receiveWaiting());
  EXPECT_FALSE(peer()->remoteDescription().has_value());
  ASSERT_EQ(signaling->sentCandidates().size(), 2u);
  EXPECT_EQ(signaling->sentCandidates()[0].candidate, "candidate:1 1 udp 9 127.0.0.1 5000 typ host");
  EXPECT_EQ(signaling->sentCandidates()[1].candidate, "candidate:2 1 tcp 8 ::1 9 typ host tcptype passive");
  // The order between the offer and the candidates shows only in the shared log; the separate
  // lists of sent descriptions and candidates lose it.
  std::vector<std::string> sends;
  for (const std::string& line : logSince(mark)) {
    if (line.starts_with("signaling.send")) sends.push_back(line);
  }
  EXPECT_EQ(sends, (std::vector<std::string>{"signaling.send offer", "signaling.send ice", "signaling.send ice"}));

  // Reported, then the session stops before the candidate's turn comes: not sent.
  const std::shared_ptr<FakePeerConnection> first = peer();
  // The executor is not run between this report and the stop, so the candidate is still waiting to
  // be sent when the session ends.
  first->raiseIceCandidate({"0", 0, "candidate:3 1 udp 7 127.0.0.1 5001 typ host"});
  run(session->stop());
  // A new session's connection replaced the first: what the first still reports is not sent.
  ASSERT_TRUE(startSession().ok());
  ASSERT_NE(peer(), first);
  pushReady(padKey->publicKeyJWK());
  // The test's shared pointer keeps the old connection alive, so it can still report after its
  // session has gone.
  first->raiseIceCandidate({"0", 0, "candidate:4 1 udp 6 127.0.0.1 5002 typ host"});
  peer()->raiseIceCandidate({"0", 0, "candidate:5 1 udp 5 127.0.0.1 5003 typ host"});
  executor.runUntilIdle();
  // Two from the first session plus candidate 5; candidates 3 and 4 were dropped.
  ASSERT_EQ(signaling->sentCandidates().size(), 3u);
  EXPECT_EQ(signaling->sentCandidates()[2].candidate, "candidate:5 1 udp 5 127.0.0.1 5003 typ host");
}

TEST_F(SignalingTest, OfferedH264LevelCoversTheCapturedStream) {
  // The last two hex digits of profile-level-id give ten times the level. The offer starts with
  // 1f, 31 or level 3.1, and must leave with 2a, 42 or level 4.2.
  peer()->setOfferSDP(std::string(platform::webrtc::FakePeerConnection::kDefaultOfferSDP) +
                      "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n");
  pushReady(padKey->publicKeyJWK());
  ASSERT_EQ(signaling->sentDescriptions().size(), 1u);
  // 1920 x 1080 at up to 60 frames per second needs level 4.2.
  EXPECT_NE(signaling->sentDescriptions()[0].sdp.find("profile-level-id=42e02a"), std::string::npos);
  // The raised level must be in the local description too, or the two sides would hold different
  // offers.
  EXPECT_EQ(peer()->localDescription()->sdp, signaling->sentDescriptions()[0].sdp);
}

// A peer connection takes remote candidates only once it has a remote description, so the session
// keeps early ones and adds them, in order of arrival, when the answer is set.
TEST_F(SignalingTest, CandidatesThatOvertakeTheAnswerWaitForIt) {
  pushReady(padKey->publicKeyJWK());
  pushCandidate("candidate:1 1 udp 9 127.0.0.1 5000 typ host");
  pushCandidate("candidate:2 1 udp 8 127.0.0.1 5001 typ host");
  EXPECT_TRUE(peer()->addedCandidates().empty());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  EXPECT_EQ(addedLines(), (std::vector<std::string>{"candidate:1 1 udp 9 127.0.0.1 5000 typ host",
                                                    "candidate:2 1 udp 8 127.0.0.1 5001 typ host"}));
  // Later ones go straight in; the loop never failed, so nothing reconnected.
  pushCandidate("candidate:3 1 udp 7 127.0.0.1 5002 typ host");
  EXPECT_EQ(addedLines().size(), 3u);
  // One second is twice the recovery delay, so a failed loop would have reconnected by now.
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(recoveryReconnects(), 0u);
  EXPECT_TRUE(signaling->receiveWaiting());
}

// The first answer has already set a remote description, so checking that one exists is not
// enough: after a restart, a candidate belongs to the new offer and must wait for that offer's
// answer.
TEST_F(SignalingTest, CandidatesOfARestartWaitForItsAnswer) {
  connectWithPad();
  signaling->pushEvent(SignalingEvent::iceRestart());
  executor.runUntilIdle();
  pushCandidate("candidate:4 1 udp 9 127.0.0.1 5004 typ host");
  EXPECT_TRUE(peer()->addedCandidates().empty());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  EXPECT_EQ(addedLines(), std::vector<std::string>{"candidate:4 1 udp 9 127.0.0.1 5004 typ host"});
}

// The waiting candidates belong to one session. If they outlived the stop, the new session's
// answer would add a candidate meant for the old connection.
TEST_F(SignalingTest, CandidatesBeforeAnyOfferWaitAndANewSessionForgetsThem) {
  pushCandidate("candidate:1 1 udp 9 127.0.0.1 5000 typ host");
  run(session->stop());
  ASSERT_TRUE(startSession().ok());
  connectWithPad();
  EXPECT_TRUE(peer()->addedCandidates().empty());
}

// Covers both paths an empty line could take: being kept for later before the answer, and going
// straight to the peer connection after it.
TEST_F(SignalingTest, AnEmptyCandidateEndsTheCandidatesWithoutAFailure) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    run(session->stop());
    ASSERT_TRUE(startSession().ok());
    const auto connects = signaling->connectRequests().size();
    if (answered) connectWithPad();
    for (int i = 0; i < 3; ++i) pushCandidate("");
    // In the unanswered pass the answer comes after the empty lines, so any that had been kept
    // would be added now.
    if (!answered) connectWithPad();
    executor.advance(std::chrono::seconds(1));
    EXPECT_TRUE(peer()->addedCandidates().empty());
    EXPECT_EQ(signaling->connectRequests().size(), connects);
    EXPECT_FALSE(peer()->closed());
    EXPECT_TRUE(signaling->receiveWaiting());
  }
}

// Ready gives the first offer, and the restart and the renegotiation one each, without an answer
// in between. The restart count of 2 shows that renegotiation restarts ICE as well.
TEST_F(SignalingTest, IceRestartAndRenegotiateSendFreshOffers) {
  pushReady(padKey->publicKeyJWK());
  signaling->pushEvent(SignalingEvent::iceRestart());
  executor.runUntilIdle();
  signaling->pushEvent(SignalingEvent::renegotiate());
  executor.runUntilIdle();
  EXPECT_EQ(peer()->restartIceCount(), 2);
  EXPECT_EQ(signaling->sentDescriptions().size(), 3u);
}

TEST_F(SignalingTest, SessionEndStopsAndReportsClosed) {
  signaling->pushEvent(SignalingEvent::sessionEnd());
  executor.runUntilIdle();
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
  EXPECT_FALSE(signaling->receiveWaiting());
}

TEST_F(SignalingTest, TerminationStopsAndReportsClosed) {
  signaling->push(runtime::fail(SignalingFailure::fromSocket(session::SessionSignalingError::terminated(session::SessionSignalingTermination::revoked))));
  executor.runUntilIdle();
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
  // Ten times the recovery delay: a terminated session must not try to connect again, unlike one
  // that lost its transport.
  executor.advance(std::chrono::seconds(5));
  EXPECT_EQ(signaling->connectRequests().size(), 1u);
}

// The cases fail at different points: receiving, decoding, making the offer, sending it, and
// adding a candidate. Each must lead to one reconnection, with no state reported.
TEST_F(SignalingTest, OtherFailuresAskForRecoveryHalfASecondLater) {
  struct Case {
    const char* name;
    std::function<void(SignalingTest&)> fail;
  };
  const std::vector<Case> cases = {
      {"transport", [](SignalingTest& t) { t.signaling->push(runtime::fail(transportFailure())); }},
      {"undecodable frame",
       [](SignalingTest& t) { t.signaling->push(runtime::fail(SignalingFailure::fromSignaling(SignalingError::invalidMessage))); }},
      {"offer without fingerprint",
       [](SignalingTest& t) {
         // Without a fingerprint line the session has nothing to put in the offer's
         // dtlsFingerprint, so making the offer fails.
         t.peer()->setOfferSDP("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
         t.signaling->pushEvent(SignalingEvent::ready(t.ready(t.padKey->publicKeyJWK())));
       }},
      {"offer send failure",
       [](SignalingTest& t) {
         t.signaling->failSends(transportFailure());
         t.signaling->pushEvent(SignalingEvent::ready(t.ready(t.padKey->publicKeyJWK())));
       }},
      {"candidate refused",
       [](SignalingTest& t) {
         t.connectWithPad();
         // Queued only after the connection is up, so that it answers the candidate pushed next.
         t.peer()->queueAddIceCandidateResult(
             runtime::fail(platform::webrtc::WebRTCError{platform::webrtc::WebRTCErrorType::syntaxError, "bad"}));
         t.signaling->pushEvent(SignalingEvent::ice(SignalingICECandidate{"ice", "garbage", std::nullopt, 0}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(session->stop());
    // Clears the send failure an earlier case may have left in the shared fake; otherwise the next
    // case would fail for the wrong reason.
    signaling->failSends(std::nullopt);
    ASSERT_TRUE(startSession().ok());
    const auto connects = signaling->connectRequests().size();
    c.fail(*this);
    // Some cases only push their event. Running until idle lets the failure reach the session, so
    // the delay counts from here.
    executor.runUntilIdle();
    executor.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(signaling->connectRequests().size(), connects);
    executor.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(signaling->connectRequests().size(), connects + 1);
    EXPECT_EQ(signaling->connectRequests().back().headers.front().first, "authorization");
    EXPECT_TRUE(signaling->receiveWaiting());
    EXPECT_TRUE(reported.empty());
  }
}

// The failure has already asked for a recovery when the stop arrives. The second that follows
// passes its due time, and the single connect shows that the stop cancelled it.
TEST_F(SignalingTest, FailureDuringStopRequestsNothing) {
  signaling->push(runtime::fail(transportFailure()));
  executor.runUntilIdle();
  run(session->stop());
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(signaling->connectRequests().size(), 1u);
}

// The video sender's limits once the tablet's answer is set, for the H.264 level it negotiated.
class SenderLimitTest : public SignalingTest {
 protected:
  // A connected session, so that the connection time-out does not end it.
  void SetUp() override {
    // Must run first, since it starts the session whose peer connection the next line uses.
    SignalingTest::SetUp();
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    reported.clear();
  }

  // Usable only while a session is started; there is no video sender before a start or after a
  // stop.
  std::shared_ptr<FakeRtpSender> videoSender() const {
    return std::static_pointer_cast<FakeRtpSender>(inspect(session).videoSender());
  }
  // Gives the sender the parameters that negotiation would leave. Call it before the answer,
  // because the limits are worked out from them when the answer is set.
  void negotiate(const std::string& profileLevelID) {
    platform::webrtc::RtpParameters parameters;
    parameters.encodings.resize(1);
    parameters.codecs = {{MediaKind::video, "H264", 102, 90'000, std::nullopt, {{"profile-level-id", profileLevelID}}}};
    videoSender()->setCurrentParameters(parameters);
  }
};

// 42e01f ends in 1f, 31 in decimal, so level 3.1. The sender's ceiling falls from the 12,000,000
// set at the start to 10,000,000, while its floor stays at 1,500,000.
TEST_F(SenderLimitTest, LevelThreeOneAnswerCapsTheSender) {
  negotiate("42e01f");
  const auto writesBefore = videoSender()->parameterWrites().size();
  pushReady(padKey->publicKeyJWK());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  const auto writes = videoSender()->parameterWrites();
  ASSERT_EQ(writes.size(), writesBefore + 1);
  EXPECT_EQ(writes.back().encodings[0].maxBitrateBps, 10'000'000);
  EXPECT_EQ(writes.back().encodings[0].minBitrateBps, 1'500'000);
  const auto bitrates = peer()->bitrateSettings();
  // One setting from the start and one from the cap. The second gives no start bitrate and so
  // changes only the bounds.
  ASSERT_EQ(bitrates.size(), 2u);
  EXPECT_EQ(bitrates.back().minBitrateBps, 750'000);
  EXPECT_EQ(bitrates.back().startBitrateBps, std::nullopt);
  EXPECT_EQ(bitrates.back().maxBitrateBps, 10'000'000);
}

// 42e028 ends in 28, 40 in decimal, so level 4.0, which sets no cap here.
TEST_F(SenderLimitTest, OtherLevelsLeaveTheSenderAlone) {
  negotiate("42e028");
  const auto writesBefore = videoSender()->parameterWrites().size();
  pushReady(padKey->publicKeyJWK());
  pushAnswer(signedAnswer(*padKey, kSessionText, answerSDP()));
  // Makes sure the answer was accepted; otherwise the unchanged counts below would prove nothing.
  ASSERT_TRUE(peer()->remoteDescription().has_value());
  EXPECT_EQ(videoSender()->parameterWrites().size(), writesBefore);
  EXPECT_EQ(peer()->bitrateSettings().size(), 1u);
}

}  // namespace
}  // namespace vesk::host::testing
