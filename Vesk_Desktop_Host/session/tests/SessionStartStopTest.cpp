/*
 * Exercises a session's life: what construction and start build, the order in which stop takes it
 * apart, and how overlapping starts and stops settle. Start and stop are tasks run on a test
 * executor; a FakeHold keeps one collaborator's wait open so that another call can arrive at a
 * chosen point. The newest call decides the outcome, and whatever an overtaken start had built
 * must be torn down. Results are read from the shared log, the session inspection and the reported
 * connection states. Further tests cover the time-out, the receiver's hooks, repeated pictures,
 * system audio and cursor shapes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::BundlePolicy;
using platform::webrtc::DegradationPreference;
using platform::webrtc::MediaKind;
using platform::webrtc::NetworkPriority;
using platform::webrtc::RtcpMuxPolicy;
using platform::webrtc::TransceiverDirection;

TEST_F(SessionTest, ConstructionMakesTracksButNoSession) {
  // Verify that a new session has its tracks, the audio track disabled, and nothing per session.
  ASSERT_TRUE(inspect(session).videoTrack());
  EXPECT_EQ(inspect(session).videoTrack()->id(), "vesk-screen");
  EXPECT_FALSE(inspect(session).videoSource()->isScreencast());
  EXPECT_EQ(inspect(session).systemAudioTrack()->id(), "vesk-system-audio");
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
  auto audio = std::static_pointer_cast<platform::webrtc::FakeMediaTrack>(inspect(session).systemAudioTrack());
  // The track carries the computer's own sound, not a microphone, so the stack's voice processing
  // must be off or it would alter that sound.
  EXPECT_EQ(audio->audioOptions().echoCancellation, false);
  EXPECT_EQ(audio->audioOptions().autoGainControl, false);
  EXPECT_EQ(audio->audioOptions().noiseSuppression, false);
  EXPECT_EQ(audio->audioOptions().highpassFilter, false);
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_FALSE(inspect(session).fastChannel());
  EXPECT_FALSE(inspect(session).hasCapture());
  EXPECT_FALSE(inspect(session).videoSender());
  EXPECT_FALSE(session->isStopping());
}

TEST_F(SessionTest, StartBuildsThePeerConnectionAsConfigured) {
  ASSERT_TRUE(startSession().ok());
  auto connection = peer();
  ASSERT_TRUE(connection);
  const auto configuration = connection->configuration();
  // Together with required RTCP multiplexing this puts all media and control on one transport, so
  // only one path has to be found.
  EXPECT_EQ(configuration.bundlePolicy, BundlePolicy::maxBundle);
  EXPECT_EQ(configuration.rtcpMuxPolicy, RtcpMuxPolicy::require);
  EXPECT_TRUE(configuration.dscp);
  EXPECT_EQ(configuration.iceServers, request().iceServers);

  auto fast = connection->dataChannel("control-fast");
  auto reliable = connection->dataChannel("control-reliable");
  ASSERT_TRUE(fast && reliable);
  // Unordered and without retransmissions: a lost message is given up, and newer input does not
  // wait behind it.
  EXPECT_FALSE(fast->init().ordered);
  EXPECT_EQ(fast->init().maxRetransmits, 0);
  EXPECT_TRUE(reliable->init().ordered);
  // With neither a retransmission limit nor a lifetime the channel is fully reliable; setting
  // either would let it give up on a message.
  EXPECT_EQ(reliable->init().maxRetransmits, std::nullopt);
  EXPECT_EQ(reliable->init().maxPacketLifeTimeMilliseconds, std::nullopt);
  // The receiver must hold the very channel the session holds, and expect this start's session ID.
  EXPECT_EQ(receiver->reliableChannel(), inspect(session).reliableChannel());
  EXPECT_EQ(receiver->expectedSessionID(), sessionID);
  EXPECT_EQ(receiver->minimumPadBuild(), 40);

  const auto transceivers = connection->fakeTransceivers();
  ASSERT_EQ(transceivers.size(), 2u);
  // Transceivers are listed in the order they were added, video before audio, which is also the
  // order of their media sections in a first offer.
  const auto& video = transceivers[0];
  const auto& audio = transceivers[1];
  EXPECT_EQ(video->kind(), MediaKind::video);
  EXPECT_EQ(video->direction(), TransceiverDirection::sendOnly);
  EXPECT_EQ(audio->kind(), MediaKind::audio);
  EXPECT_EQ(audio->direction(), TransceiverDirection::sendOnly);
  // With Opus as the only preference, no other audio codec can be negotiated.
  ASSERT_EQ(audio->codecPreferences().size(), 1u);
  EXPECT_EQ(audio->codecPreferences()[0].name, "opus");

  // H.264 by rank (4d first, then the two baseline ones in the stack's order), then their
  // retransmission codecs, red and ulpfec; VP8 and its rtx are left out.
  std::vector<int> payloadTypes;
  // A codec without a payload type becomes -1, so it shows up as a mismatch instead of dropping
  // out of the comparison.
  for (const auto& codec : video->codecPreferences()) payloadTypes.push_back(codec.preferredPayloadType.value_or(-1));
  // Read by group: 112 is the 4d profile, 102 and 106 the baseline ones, 103, 107 and 113 the
  // retransmission codecs, and 116 and 118 red and ulpfec.
  EXPECT_EQ(payloadTypes, (std::vector<int>{112, 102, 106, 103, 107, 113, 116, 118}));

  // Encodings from the balanced plan of a 1920 x 1080 display.
  const auto writes = video->fakeSender()->parameterWrites();
  // Guards the calls to back() below, which are undefined on an empty vector.
  ASSERT_FALSE(writes.empty());
  for (const auto& encoding : writes.back().encodings) {
    EXPECT_EQ(encoding.minBitrateBps, 1'500'000);
    EXPECT_EQ(encoding.maxBitrateBps, 12'000'000);
    EXPECT_EQ(encoding.maxFramerate, 60.0);
    EXPECT_EQ(encoding.scaleResolutionDownBy, 1.0);
    EXPECT_EQ(encoding.bitratePriority, 1.0);
    EXPECT_EQ(encoding.networkPriority, NetworkPriority::medium);
  }
  // Under load the stack then lowers the frame rate and keeps the picture size, so text on the
  // screen stays readable.
  EXPECT_EQ(writes.back().degradationPreference, DegradationPreference::maintainResolution);
  const auto bitrates = connection->bitrateSettings();
  ASSERT_EQ(bitrates.size(), 1u);
  // The connection's floor is half the video encoding's 1,500,000 while the ceilings are equal;
  // the start value of 7,000,000 lies between them.
  EXPECT_EQ(bitrates[0].minBitrateBps, 750'000);
  EXPECT_EQ(bitrates[0].startBitrateBps, 7'000'000);
  EXPECT_EQ(bitrates[0].maxBitrateBps, 12'000'000);

  // System audio starts off: sender written inactive at 96 kbit/s, track disabled.
  const auto audioWrites = audio->fakeSender()->parameterWrites();
  // Exactly one write: the sender is made inactive at the start and nothing has switched it on
  // since.
  ASSERT_EQ(audioWrites.size(), 1u);
  for (const auto& encoding : audioWrites[0].encodings) {
    EXPECT_FALSE(encoding.active);
    EXPECT_EQ(encoding.maxBitrateBps, 96'000);
  }
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());

  // Running: capture, signaling loop, TURN refresh, path observer, connection time-out.
  EXPECT_EQ(capture->running(), 1);
  EXPECT_EQ(signaling->connectRequests().size(), 1u);
  EXPECT_TRUE(signaling->receiveWaiting());
  EXPECT_TRUE(inspect(session).hasTURNRefreshTask());
  EXPECT_TRUE(pathObserver->observing());
  EXPECT_TRUE(inspect(session).hasConnectionTimeoutTask());
  EXPECT_FALSE(session->isStopping());
  // Start only opens the socket. The offer waits for the pad's ready message, which brings the
  // key.
  EXPECT_TRUE(signaling->sentDescriptions().empty());
}

TEST_F(SessionTest, StartRecordsFeaturesAndPadBuild) {
  // Verify that the release reduction keeps only fastLane, so RetinaFlow stays off, and that a
  // minimum build below 1 is stored as 1.
  auto r = request();
  r.features = media::FusionFeatures{media::FusionFeatures::detail, media::FusionFeatures::fastLane,
                                     media::FusionFeatures::retinaFlow};
  // 0 is below the smallest allowed build, so the receiver must be given 1.
  r.minimumPadBuild = 0;
  ASSERT_TRUE(run(session->start(r)).ok());
  EXPECT_EQ(inspect(session).enabledFusionFeatures(), media::FusionFeatures::fastLane);
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), media::FusionRetinaFlowMode::off);
  // The request did ask for retinaFlow, but the reduction removes it first, so the recorded reason
  // is the same as if it had never been requested.
  EXPECT_EQ(inspect(session).retinaFlowAuthorityReasons(),
            std::set<media::RetinaFlowApplyAuthorityReason>{media::RetinaFlowApplyAuthorityReason::requestedOff});
  EXPECT_EQ(receiver->minimumPadBuild(), 1);
}

// Both failures come before any capture bridge is made, so the caller gets notConnected and the
// screen is not captured.
TEST_F(SessionTest, StartWithoutH264OrChannelIsNotConnected) {
  struct Case {
    const char* name;
    std::function<void(SessionTest&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no H.264 codec",
       [](SessionTest& t) {
         // VP8 is the only video codec left, and the session sends only H.264, so it has nothing
         // to offer.
         t.factory->setSenderCapabilities(MediaKind::video, {platform::webrtc::RtpCodecCapability{
                                                                MediaKind::video, "VP8", 90'000, std::nullopt, 96, {}}});
       }},
      {"no peer connection",
       [](SessionTest& t) {
         t.factory->failNextPeerConnection({platform::webrtc::WebRTCErrorType::internalError, "no"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTest& self = *this;
    c.arrange(self);
    auto result = startSession();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, SessionStartFailure::Kind::notConnected);
    EXPECT_EQ(capture->bridgesMade(), 0);
    // A stop after a failed start must also finish and leave no connection behind.
    run(session->stop());
    EXPECT_FALSE(inspect(session).connection());
    // The capabilities stay set in the factory from case to case. Without this, the second case
    // would fail for want of H.264 and not for want of a peer connection.
    factory->setSenderCapabilities(MediaKind::video, platform::webrtc::FakePeerConnectionFactory::defaultVideoCapabilities());
  }
}

// A late failure: the peer connection already exists when the capture refuses, so start has to
// undo its own work before it returns the error.
TEST_F(SessionTest, CaptureThatFailsToStartStopsTheSession) {
  capture->failNextStart(ScreenCaptureFailure{"capture", -3801});
  auto result = startSession();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, SessionStartFailure::Kind::captureFailed);
  // The capture's own domain and code must reach the caller unchanged.
  EXPECT_EQ(result.error().capture, (ScreenCaptureFailure{"capture", -3801}));
  EXPECT_TRUE(session->isStopping());
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_FALSE(inspect(session).hasCapture());
  // Shows that a connection had been built and was closed, not merely that there is none.
  EXPECT_TRUE(log->contains("close"));
  EXPECT_FALSE(peer());  // closed and released
  EXPECT_FALSE(inspect(session).hasSignalingTask());
  // The socket is opened only once the capture runs, so a capture failure leaves the service
  // uncontacted.
  EXPECT_TRUE(signaling->connectRequests().empty());
  // A stop afterwards has nothing left to do.
  const auto before = log->entries().size();
  run(session->stop());
  // An unchanged log means that the second stop called none of the logging collaborators again.
  EXPECT_EQ(log->entries().size(), before);
}

TEST_F(SessionTest, StopTearsDownInOrder) {
  ASSERT_TRUE(startSession().ok());
  // Kept here because peer() is empty once the session has released its connection, and the test
  // still has to ask whether it was closed.
  const auto connection = peer();
  const auto mark = log->entries().size();
  run(session->stop());
  // The audio sender is written first, while its connection is still open. The connection closes
  // last, after the receiver, signaling and capture that work with it have ended.
  const std::vector<std::string> expected = {"setParameters audio", "displaySizing.restore", "path.stop",
                                             "cursor.stop",         "receiver.reset",        "signaling.close",
                                             "capture.stop",        "close"};
  // Compares the whole list, so an added, repeated or moved step fails as well as a dropped one.
  EXPECT_EQ(logSince(mark), expected);
  // Stays true after the stop has finished; only a new start clears it.
  EXPECT_TRUE(session->isStopping());
  EXPECT_TRUE(connection->closed());
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_FALSE(inspect(session).fastChannel());
  EXPECT_FALSE(inspect(session).reliableChannel());
  EXPECT_FALSE(inspect(session).videoSender());
  EXPECT_FALSE(inspect(session).systemAudioSender());
  EXPECT_FALSE(inspect(session).hasCapture());
  EXPECT_FALSE(inspect(session).hasSignalingTask());
  EXPECT_FALSE(inspect(session).hasTURNRefreshTask());
  EXPECT_FALSE(inspect(session).hasConnectionTimeoutTask());
  EXPECT_EQ(capture->running(), 0);
  EXPECT_TRUE(inspect(session).enabledFusionFeatures().isEmpty());

  // After a completed stop, stop changes nothing and system audio cannot be switched on.
  const auto after = log->entries().size();
  run(session->stop());
  EXPECT_EQ(log->entries().size(), after);
  session->setSystemAudioEnabled(true);
  EXPECT_EQ(inspect(session).systemAudioState(), media::SystemAudioCaptureLifecycle::State::off);
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
  // Nothing is left to fire: the time-out, TURN refresh and loops are gone.
  executor.advance(std::chrono::hours(2));
  EXPECT_EQ(logSince(after), std::vector<std::string>{});
  EXPECT_TRUE(reported.empty());
}

// A display size that cannot be restored must not keep the session open: the failure is logged and
// the remaining teardown still runs.
TEST_F(SessionTest, RestoreFailureIsLoggedOnceAndStopGoesOn) {
  ASSERT_TRUE(startSession().ok());
  displaySizing->setRestoreStatus(DisplaySizingStatus::restoreFailed);
  run(session->stop());
  const auto texts = logSink->texts("RetinaFlow");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "display_sizing_restore_failed"), 1);
  EXPECT_FALSE(inspect(session).connection());
}

TEST_F(SessionTest, SecondStopReturnsOnlyWhenTheFirstHasFinished) {
  ASSERT_TRUE(startSession().ok());
  // Keeps the first stop waiting inside the capture's stop, so the second call is sure to find it
  // unfinished.
  capture->stopHold().setHeld(true);
  auto first = session->stop();
  auto second = session->stop();
  first.start(executor);
  second.start(executor);
  executor.runUntilIdle();
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(inspect(session).connection());  // not closed yet: the capture stop is still waiting
  capture->stopHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(inspect(session).connection());
  // A single entry shows that the second call joined the running stop and did not tear down by
  // itself.
  EXPECT_EQ(log->entriesStartingWith("capture.stop").size(), 1u);
}

TEST_F(SessionTest, StopDuringStartLeavesNothingRunning) {
  // Verify that a stop that arrives while start waits, at any of its waits, undoes the start.
  struct Case {
    const char* name;
    // Returns a reference, so that holding and releasing act on the fixture's own hold and not on
    // a copy.
    FakeHold& (*hold)(SessionTest&);
  };
  const std::vector<Case> cases = {
      {"receiver reset", [](SessionTest& t) -> FakeHold& { return t.receiver->resetHold(); }},
      {"capture start", [](SessionTest& t) -> FakeHold& { return t.capture->startHold(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHold& hold = c.hold(*this);
    hold.setHeld(true);
    // Cancelling the start does not end this wait, so the stop has to stay pending until the hold
    // is released.
    hold.setIgnoresCancellation(true);
    const auto closesBefore = log->entriesStartingWith("close").size();
    auto start = session->start(request());
    start.start(executor);
    executor.runUntilIdle();
    ASSERT_FALSE(start.done());
    EXPECT_EQ(hold.waiting(), 1u);

    auto stop = session->stop();
    stop.start(executor);
    executor.runUntilIdle();
    EXPECT_FALSE(stop.done());  // waits for the start in flight
    hold.releaseAll();
    executor.runUntilIdle();
    ASSERT_TRUE(start.done());
    ASSERT_TRUE(stop.done());
    ASSERT_FALSE(start.result().ok());
    // Superseded tells the caller that a later call ended this start, as opposed to a failed
    // connection or capture.
    EXPECT_EQ(start.result().error().kind, SessionStartFailure::Kind::superseded);

    EXPECT_TRUE(session->isStopping());
    EXPECT_FALSE(inspect(session).connection());
    // One close in either case: the peer connection already exists at both waits and must be
    // closed exactly once.
    EXPECT_EQ(log->entriesStartingWith("close").size(), closesBefore + 1);
    EXPECT_FALSE(peer());
    EXPECT_FALSE(inspect(session).hasCapture());
    EXPECT_EQ(capture->running(), 0);
    EXPECT_FALSE(inspect(session).hasSignalingTask());
    EXPECT_FALSE(inspect(session).hasTURNRefreshTask());
    EXPECT_FALSE(inspect(session).hasConnectionTimeoutTask());
    EXPECT_FALSE(pathObserver->observing());
    EXPECT_TRUE(signaling->connectRequests().empty());
    // An hour is longer than the 2700 s after which a session asks for new TURN servers, so a
    // refresh left behind would show up here.
    executor.advance(std::chrono::hours(1));
    EXPECT_EQ(cloud->turnRequests(), 0);
    EXPECT_TRUE(reported.empty());
  }
}

TEST_F(SessionTest, StopBehindAStopCancelsTheStartQueuedBetweenThem) {
  // Verify that stop C, arriving while stop A runs and start B waits behind A, still ends B: C
  // returns only once nothing is live, and B gives up instead of building a session after C.
  ASSERT_TRUE(startSession().ok());
  const auto first = peer();
  // Stops A inside its capture stop, which fixes the order: B queues behind A, and C arrives while
  // both are unfinished.
  capture->stopHold().setHeld(true);
  auto stopA = session->stop();
  stopA.start(executor);
  executor.runUntilIdle();
  auto startB = session->start(request());
  startB.start(executor);
  executor.runUntilIdle();
  auto stopC = session->stop();
  stopC.start(executor);
  executor.runUntilIdle();
  // C may not return yet, because A is still tearing down and B is still waiting for its turn.
  EXPECT_FALSE(stopC.done());
  capture->stopHold().releaseAll();
  executor.runUntilIdle();
  ASSERT_TRUE(stopA.done());
  ASSERT_TRUE(startB.done());
  ASSERT_TRUE(stopC.done());
  ASSERT_FALSE(startB.result().ok());
  // B had not begun to build when C cancelled it, yet it reports the same kind as a start that was
  // stopped halfway.
  EXPECT_EQ(startB.result().error().kind, SessionStartFailure::Kind::superseded);
  EXPECT_EQ(peer(), first);  // no peer connection was built after the stops
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_FALSE(inspect(session).hasCapture());
  EXPECT_EQ(capture->running(), 0);
  EXPECT_TRUE(session->isStopping());
}

TEST_F(SessionTest, StartWaitsForARunningStop) {
  // Verify that a start made while a stop is still tearing down builds nothing until the stop
  // has finished, and then builds the new session.
  ASSERT_TRUE(startSession().ok());
  const auto first = peer();
  capture->stopHold().setHeld(true);
  auto stop = session->stop();
  stop.start(executor);
  executor.runUntilIdle();
  auto start = session->start(request());
  start.start(executor);
  executor.runUntilIdle();
  EXPECT_FALSE(start.done());
  // The connection is still the old one, so the waiting start has not asked the factory for a new
  // one.
  EXPECT_EQ(peer(), first);
  EXPECT_TRUE(inspect(session).connection());  // still the first session's, closing
  capture->stopHold().releaseAll();
  executor.runUntilIdle();
  ASSERT_TRUE(stop.done());
  ASSERT_TRUE(start.done());
  // No stop came after this start, so it survives the wait, unlike a start with a second stop
  // behind it.
  ASSERT_TRUE(start.result().ok());
  EXPECT_TRUE(first->closed());
  EXPECT_NE(peer(), first);
  EXPECT_FALSE(peer()->closed());
  // Exactly one: the old capture ended before the new one began to count.
  EXPECT_EQ(capture->running(), 1);
}

TEST_F(SessionTest, AStartWhileAStartWaitsOvertakesIt) {
  // Verify that a second start made while the first still waits replaces it: the first gives up
  // as superseded and its partial work is torn down, and the second builds the one session there
  // is, with one signaling socket, one capture, one offer and one TURN refresh.
  struct Case {
    const char* name;
    FakeHold& (*hold)(SessionTest&);
    // The collaborator's wait goes on when the overtaken start is cancelled, as a stack call does.
    bool ignoresCancellation;
  };
  const std::vector<Case> cases = {
      {"receiver reset, ends when cancelled", [](SessionTest& t) -> FakeHold& { return t.receiver->resetHold(); }, false},
      {"receiver reset, goes on waiting", [](SessionTest& t) -> FakeHold& { return t.receiver->resetHold(); }, true},
      {"capture start, ends when cancelled", [](SessionTest& t) -> FakeHold& { return t.capture->startHold(); }, false},
      {"capture start, goes on waiting", [](SessionTest& t) -> FakeHold& { return t.capture->startHold(); }, true},
  };
  // Differs from the fixture's session ID, so the ID the receiver expects at the end tells which
  // start won.
  const runtime::Uuid newer = *runtime::Uuid::parse("0B7E5D4C-3A2F-4E1D-8C0B-9A8F7E6D5C4B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session = makeSession();
    // The fakes add up their calls over the cases, so each case compares with counts read before
    // its first start.
    const std::size_t connects = signaling->connectRequests().size();
    const std::size_t offers = signaling->sentDescriptions().size();
    const int turnRequests = cloud->turnRequests();
    reported.clear();
    FakeHold& hold = c.hold(*this);
    hold.setHeld(true);
    hold.setIgnoresCancellation(c.ignoresCancellation);
    auto first = session->start(request());
    first.start(executor);
    executor.runUntilIdle();
    ASSERT_EQ(hold.waiting(), 1u);
    const auto firstPeer = peer();

    SessionStartRequest second = request();
    second.sessionID = newer;
    // Turned off so that the second start is not held at the same point as the first.
    hold.setHeld(false);
    auto overtaking = session->start(second);
    overtaking.start(executor);
    executor.runUntilIdle();
    // Ends the first start's wait in the cases that ignore cancellation; in the others the
    // cancellation should already have ended it.
    hold.releaseAll();
    executor.runUntilIdle();
    ASSERT_TRUE(first.done());
    ASSERT_TRUE(overtaking.done());
    ASSERT_FALSE(first.result().ok());
    // The first caller must learn that it was replaced, even though a session is now running.
    EXPECT_EQ(first.result().error().kind, SessionStartFailure::Kind::superseded);
    ASSERT_TRUE(overtaking.result().ok());

    EXPECT_NE(peer(), firstPeer);
    EXPECT_TRUE(firstPeer->closed());
    EXPECT_EQ(inspect(session).connection(), peer());
    EXPECT_FALSE(peer()->closed());
    EXPECT_EQ(capture->running(), 1);
    EXPECT_EQ(receiver->expectedSessionID(), newer);
    EXPECT_EQ(signaling->connectRequests().size(), connects + 1);
    // Needed for the long wait below: without a connected state, the 20 s connection time-out
    // would end the session first.
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    pushReady(padKey->publicKeyJWK());
    EXPECT_EQ(signaling->sentDescriptions().size(), offers + 1);
    // The first TURN refresh is due after 2700 s. Had the overtaken start left its own refresh
    // running, two requests would be counted.
    executor.advance(std::chrono::seconds(2700));
    EXPECT_EQ(cloud->turnRequests(), turnRequests + 1);
    // Tearing down the overtaken start must stay silent; a closed state here would make the owner
    // drop the session that won.
    EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::connected});
    run(session->stop());
  }
}

TEST_F(SessionTest, ANewerStartsConnectionTimeOutReplacesTheOlderOne) {
  // Verify that the 20 s time-out of a session started again 10 s into the first one counts from
  // the newer start: the older time-out, still waiting, neither stops the new session nor reports.
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop, then start" : "start over the running session");
    session = makeSession();
    reported.clear();
    ASSERT_TRUE(startSession().ok());
    executor.advance(std::chrono::seconds(10));
    if (stopFirst) run(session->stop());
    ASSERT_TRUE(startSession().ok());
    const auto second = peer();
    // This is 19 s into the second session but 29 s after the first start, so the older time-out
    // would have fired 9 s ago.
    executor.advance(std::chrono::seconds(19));
    EXPECT_EQ(inspect(session).connection(), second);
    EXPECT_TRUE(reported.empty());
    // Completes the newer session's own 20 s, which must end it and report closed.
    executor.advance(std::chrono::seconds(1));
    EXPECT_FALSE(inspect(session).connection());
    EXPECT_TRUE(second->closed());
    EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
    // Gives any leftover time-out a further minute to add a second report.
    executor.advance(std::chrono::seconds(60));
    EXPECT_EQ(reported.size(), 1u);
  }
}

TEST_F(SessionTest, StartAfterStopRunsASecondSession) {
  ASSERT_TRUE(startSession().ok());
  const auto first = peer();
  run(session->stop());
  ASSERT_TRUE(startSession().ok());
  EXPECT_NE(peer(), first);
  // The new start must clear the flag that the finished stop left set.
  EXPECT_FALSE(session->isStopping());
  EXPECT_FALSE(peer()->closed());
  EXPECT_EQ(capture->running(), 1);
  // An old stop cannot reach the new session: the first session's stop has long finished.
  EXPECT_TRUE(first->closed());
}

TEST_F(SessionTest, ReceiverSessionEndStopsAndReportsClosed) {
  ASSERT_TRUE(startSession().ok());
  receiver->hooks().onSessionEnd();
  // The session ends 250 ms after the hook, not at once: it is still there at 249 ms and gone 1 ms
  // later.
  executor.advance(std::chrono::milliseconds(249));
  EXPECT_TRUE(inspect(session).connection());
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
}

// The hook has begun its 250 ms wait when the session is destroyed. The end of that wait must
// notice this and neither use the session nor report a state.
TEST_F(SessionTest, ReceiverSessionEndAfterTheSessionIsGoneDoesNothing) {
  ASSERT_TRUE(startSession().ok());
  auto hook = receiver->hooks().onSessionEnd;
  hook();
  session.reset();
  executor.advance(std::chrono::seconds(1));
  EXPECT_TRUE(reported.empty());
}

TEST_F(SessionTest, ReceiverSessionEndNeverReachesTheNextSession) {
  // The tablet's end, then its closed channels end the session at once; the next session starts
  // before the end's wait is over, and must outlive it.
  ASSERT_TRUE(startSession().ok());
  receiver->hooks().onSessionEnd();
  // Ends the first session without waiting, so the reported closed state comes from here while the
  // tablet's end is still pending.
  receiver->hooks().onControlTransportTerminal("control-reliable");
  executor.runUntilIdle();
  ASSERT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
  ASSERT_TRUE(startSession().ok());
  // Well past the old 250 ms wait; a wait not tied to its own session would have stopped the new
  // one.
  executor.advance(std::chrono::seconds(1));
  EXPECT_TRUE(inspect(session).connection());
  EXPECT_FALSE(session->isStopping());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
}

TEST_F(SessionTest, ControlTransportTerminalStopsOnceAndReportsClosed) {
  ASSERT_TRUE(startSession().ok());
  // Keeps the first stop from finishing, so the second failure arrives while it runs.
  capture->stopHold().setHeld(true);
  receiver->hooks().onControlTransportTerminal("control-reliable");
  executor.runUntilIdle();
  // A second failure while the stop runs is ignored.
  receiver->hooks().onControlTransportTerminal("control-fast");
  executor.runUntilIdle();
  capture->stopHold().releaseAll();
  executor.runUntilIdle();
  const auto texts = logSink->texts("RetinaFlow");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "control_transport_terminal label=control-reliable"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "control_transport_terminal label=control-fast"), 0);
  // One closed state and one capture stop, although two channels failed.
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
  EXPECT_EQ(log->entriesStartingWith("capture.stop").size(), 1u);
}

TEST_F(SessionTest, ConnectionTimeoutStopsASessionThatNeverConnects) {
  ASSERT_TRUE(startSession().ok());
  executor.advance(std::chrono::seconds(19));
  EXPECT_TRUE(inspect(session).connection());
  // Completes the 20 s. No connected state was raised, so the session stops itself and reports
  // closed.
  executor.advance(std::chrono::seconds(1));
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::closed});
}

TEST_F(SessionTest, ConnectedBeforeTheTimeoutKeepsTheSession) {
  ASSERT_TRUE(startSession().ok());
  executor.advance(std::chrono::seconds(19));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  // Now 24 s after the start, 4 s beyond the point where an unconnected session would have been
  // stopped.
  executor.advance(std::chrono::seconds(5));
  EXPECT_TRUE(inspect(session).connection());
  EXPECT_EQ(reported, std::vector<PeerConnectionState>{PeerConnectionState::connected});
}

TEST_F(SessionTest, VerifyThatTheLastPictureIsGivenAgainUntilOneIsEncodedAndNeverToTheNextSession) {
  ASSERT_TRUE(startSession().ok());
  // Gives null if the session holds some other kind of source; the check below must come before
  // the pointer is used.
  auto* source = dynamic_cast<platform::webrtc::FakeVideoSource*>(inspect(session).videoSource().get());
  ASSERT_NE(source, nullptr);
  // The one picture a still screen gives at the capture's start, before the peers connect.
  pushStillPicture(*source);
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(source->framesRepeated(), 1U);
  // The original push and its repeat, so the repeated picture goes through the same source as a
  // new one.
  EXPECT_EQ(source->framesPushed(), 2U);
  // The encoder still holds nothing (it was held back longer than it keeps a picture): the next
  // sample gives the picture once more; once one is encoded, the samples leave it alone.
  executor.advance(WebRTCHostSession::kStatsInterval);
  EXPECT_EQ(source->framesRepeated(), 2U);
  platform::webrtc::StatsReport encoded{static_cast<double>(executor.nowMicros()),
                                        {platform::webrtc::StatsObject{
                                            "V", "outbound-rtp",
                                            {{"kind", platform::webrtc::StatsValue(std::string("video"))},
                                             {"framesEncoded", platform::webrtc::StatsValue(1.0)}}}}};
  // One report for each of the two samples taken below, both showing an encoded frame, so neither
  // may repeat the picture.
  peer()->queueStatsReport(encoded);
  peer()->queueStatsReport(encoded);
  executor.advance(WebRTCHostSession::kStatsInterval * 2);
  EXPECT_EQ(source->framesRepeated(), 2U);

  run(session->stop());
  ASSERT_TRUE(startSession().ok());
  // Connecting is what triggered the first repeat, so the same step would expose a picture kept
  // over from the stopped session.
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(source->framesRepeated(), 2U) << "the first session's picture went to the second";
}

TEST_F(SessionTest, CapabilitiesWithoutSystemAudioSwitchItOff) {
  ASSERT_TRUE(startSession().ok());
  // The pad's preference alone switches the sound on, before any capabilities are negotiated, so
  // there is something to switch off.
  receiver->hooks().onAudioPreference(true);
  EXPECT_TRUE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), true);
  // These capabilities name only cursor shapes. Leaving out system audio must override the earlier
  // preference and end the track, the device capture and the audio capture together.
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::cursorShape);
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), false);
  EXPECT_FALSE(audioCapture->running());
}

TEST_F(SessionTest, VerifyThatCursorShapesRunOnlyWhileNegotiatedAndGoToTheReceiver) {
  ASSERT_TRUE(startSession().ok());
  EXPECT_FALSE(cursorObserver->observing()) << "nothing before the capabilities";
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::cursorShape);
  ASSERT_TRUE(cursorObserver->observing());
  // Begins like a PNG and is filled with zeros to 32 bytes, which is enough for a snapshot to be
  // made from it although it is no complete picture.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(32, 0);
  const auto snapshot = input::RemoteCursorSnapshot::make(png, 16, 16, 1, 1).value();
  EXPECT_TRUE(cursorObserver->offer(snapshot));
  receiver->acceptsCursorShapes = false;
  EXPECT_FALSE(cursorObserver->offer(snapshot)) << "a busy channel refuses, so the shape is offered again";
  // Both offers reached the receiver; the refused one is counted too, so the refusal came from the
  // receiver and not from the session.
  EXPECT_EQ(receiver->cursorShapes.size(), 2u);

  // New capabilities replace the old ones and are not added to them, so a set without cursor
  // shapes stops the observer, and naming them again restarts it.
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::systemAudio);
  EXPECT_FALSE(cursorObserver->observing());
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::cursorShape);
  ASSERT_TRUE(cursorObserver->observing());
  // Stops while cursor shapes are still negotiated, so it is the stop itself that must end the
  // observer.
  run(session->stop());
  EXPECT_FALSE(cursorObserver->observing());
}

}  // namespace
}  // namespace vesk::host::testing
