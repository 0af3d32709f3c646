#include <gtest/gtest.h>

#include <algorithm>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "core/media/live/VideoStreamPlanner.h"

namespace vesk::host::testing {
namespace {

wire::VeskWire_VideoProfileIntent intent(std::uint64_t id, wire::VeskWire_VideoProfile profile, bool match = false,
                                         std::uint32_t width = 0, std::uint32_t height = 0) {
  wire::VeskWire_VideoProfileIntent request;
  request.set_request_id(id);
  request.set_profile(profile);
  request.set_match_display(match);
  request.set_display_width_points(width);
  request.set_display_height_points(height);
  request.set_prefer_display_aspect_ratio(true);
  return request;
}

// A statistics report of one selected pair and one video stream that has sent `mediaBytes`.
platform::webrtc::StatsReport mediaReport(double timestampMicros, std::uint64_t mediaBytes) {
  using platform::webrtc::StatsObject;
  using platform::webrtc::StatsValue;
  return {timestampMicros,
          {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(std::string("P"))}}},
           StatsObject{"P", "candidate-pair",
                       {{"localCandidateId", StatsValue(std::string("L"))},
                        {"remoteCandidateId", StatsValue(std::string("R"))}}},
           StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"V", "outbound-rtp",
                       {{"kind", StatsValue(std::string("video"))}, {"bytesSent", StatsValue(mediaBytes)}}}}};
}

media::VideoStreamPlan stockPlan() { return media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080); }

class SessionVideoProfileTest : public SessionTest {
 public:
  wire::VeskWire_AppliedVideoProfile ask(wire::VeskWire_VideoProfileIntent request) {
    return run(session->applyVideoProfileIntent(std::move(request), std::nullopt, std::nullopt));
  }
  bool logged(const std::string& entry) const {
    const auto entries = log->entries();
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
  bool recoveryRequested() const {
    const auto texts = logSink->texts();
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& t) { return t.find("media_recovery_requested") != std::string::npos; });
  }
  // A tablet-sized mode: the display changes to 1366 x 1024 and is listed that way afterwards.
  void sizeDisplayToTablet() {
    displaySizing->setApplyOutcome(DisplaySizingStatus::matched, 2);
    displays->setDisplay(SessionDisplay{7, 1366, 1024, {0, 0, 1366, 1024}});
  }
};

TEST_F(SessionVideoProfileTest, RejectedAnswersCarryTheStockPlan) {
  // Verify that every rejection names the stock plan's numbers and the fixed codec and colours,
  // echoes the request, and says nothing about display sizing.
  struct Case {
    const char* name;
    wire::VeskWire_VideoProfile profile;
    bool started;
    const char* reason;
  };
  const Case cases[] = {
      {"unspecified", wire::VIDEO_PROFILE_UNSPECIFIED, true, "unsupported_profile"},
      {"unknown to the host", static_cast<wire::VeskWire_VideoProfile>(99), true, "unsupported_profile"},
      {"before the capture runs", wire::VIDEO_PROFILE_RETINA, false, "media_not_ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.started && !inspect(session).hasCapture()) {
      ASSERT_TRUE(startSession().ok());
    }
    if (!c.started && inspect(session).hasCapture()) run(session->stop());
    const auto answer = ask(intent(41, c.profile, true, 1366, 1024));
    EXPECT_EQ(answer.request_id(), 41u);
    EXPECT_EQ(answer.requested_profile(), c.profile);
    EXPECT_EQ(answer.applied_profile(), wire::VIDEO_PROFILE_BALANCED);
    EXPECT_EQ(answer.capture_width(), 1920u);
    EXPECT_EQ(answer.capture_height(), 1080u);
    EXPECT_EQ(answer.maximum_fps(), 60u);
    EXPECT_EQ(answer.maximum_bitrate_bps(), 12'000'000u);
    EXPECT_EQ(answer.codec(), "H264");
    EXPECT_EQ(answer.codec_profile(), "vesk-stock-webrtc-h264-v1");
    EXPECT_EQ(answer.status(), "rejected");
    EXPECT_EQ(answer.reason_code(), c.reason);
    EXPECT_EQ(answer.color_primaries(), "BT.709");
    EXPECT_EQ(answer.transfer_function(), "sRGB");
    EXPECT_EQ(answer.ycbcr_matrix(), "BT.709");
    EXPECT_EQ(answer.video_range(), "pixel-format");
    EXPECT_EQ(answer.display_sizing_status(), "");
    EXPECT_FALSE(logged("displaySizing.apply 7 on 1366x1024"));
  }
}

TEST_F(SessionVideoProfileTest, AnUnchangedPlanLeavesTheCaptureAndTheEstimateAlone) {
  // Verify that a request for the plan already running touches neither the capture nor the
  // bandwidth estimator's current rate, yet sets the sender and answers "applied" with "off".
  ASSERT_TRUE(startSession().ok());
  const std::size_t before = log->entries().size();
  const std::size_t bitratesBefore = peer()->bitrateSettings().size();
  const auto answer = ask(intent(5, wire::VIDEO_PROFILE_BALANCED));
  EXPECT_EQ(answer.status(), "applied");
  EXPECT_EQ(answer.reason_code(), "");
  EXPECT_EQ(answer.display_sizing_status(), "off");
  EXPECT_EQ(answer.capture_width(), 1920u);
  EXPECT_EQ(answer.capture_height(), 1080u);
  for (const std::string& entry : logSince(before)) EXPECT_EQ(entry.rfind("capture.", 0), std::string::npos) << entry;
  const auto bitrates = peer()->bitrateSettings();
  ASSERT_EQ(bitrates.size(), bitratesBefore + 1);
  EXPECT_FALSE(bitrates.back().startBitrateBps);
  EXPECT_TRUE(bitrates.back().minBitrateBps && bitrates.back().maxBitrateBps);
  EXPECT_FALSE(inspect(session).videoProfileTransitionInProgress());

  // Another profile restarts the estimate from the new budget's starting rate.
  const auto retina = ask(intent(6, wire::VIDEO_PROFILE_RETINA));
  EXPECT_EQ(retina.status(), "applied");
  EXPECT_EQ(retina.applied_profile(), wire::VIDEO_PROFILE_RETINA);
  EXPECT_TRUE(peer()->bitrateSettings().back().startBitrateBps);
}

TEST_F(SessionVideoProfileTest, CaptureSizesWithinSevenPixelsAreKept) {
  // Verify that a planner result at most 7 pixels off the running capture size keeps that size
  // (no capture change), and 8 pixels off takes the new size.
  struct Case {
    std::int64_t width;
    std::int64_t height;
    bool kept;
  };
  for (const Case c : {Case{1914, 1073, true}, Case{1912, 1080, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (inspect(session).hasCapture()) run(session->stop());
    media::VideoStreamPlan running = stockPlan();
    running.captureSize = {c.width, c.height};
    capture->overrideNextStartPlan(running);
    ASSERT_TRUE(startSession().ok());
    const std::size_t before = log->entries().size();
    const auto answer = ask(intent(9, wire::VIDEO_PROFILE_BALANCED));
    EXPECT_EQ(answer.status(), "applied");
    const auto since = logSince(before);
    const bool reconfigured = std::find(since.begin(), since.end(), "capture.updateConfiguration 1920x1080") != since.end();
    EXPECT_EQ(reconfigured, !c.kept);
    EXPECT_EQ(answer.capture_width(), static_cast<std::uint32_t>(c.kept ? c.width : 1920));
    EXPECT_EQ(answer.capture_height(), static_cast<std::uint32_t>(c.kept ? c.height : 1080));
  }
}

TEST_F(SessionVideoProfileTest, ADisplayModeChangeRefreshesTheGeometryBeforeTheCapture) {
  // Verify that after sizing changes the mode the session reads the display again, maps the
  // pointer onto the new frame and only then hands the capture the refreshed display.
  ASSERT_TRUE(startSession().ok());
  sizeDisplayToTablet();
  const std::size_t before = log->entries().size();
  const auto answer = ask(intent(12, wire::VIDEO_PROFILE_BALANCED, true, 1366, 1024));
  EXPECT_EQ(answer.status(), "applied");
  EXPECT_EQ(answer.display_sizing_status(), "matched");
  EXPECT_EQ(answer.capture_width(), 1366u);
  EXPECT_EQ(answer.capture_height(), 1024u);
  const auto since = logSince(before);
  const std::vector<std::string> expected = {"displaySizing.apply 7 on 1366x1024", "displays.refresh 7",
                                             "receiver.updateDisplay 1366x1024",
                                             "capture.updateContentFilter 1366x1024"};
  std::vector<std::string> seen;
  for (const std::string& entry : since) {
    if (std::find(expected.begin(), expected.end(), entry) != expected.end()) seen.push_back(entry);
  }
  EXPECT_EQ(seen, expected);
  ASSERT_TRUE(inspect(session).activeDisplay());
  EXPECT_EQ(inspect(session).activeDisplay()->pointerFrame.width, 1366);
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1366, 1024}));
  ASSERT_TRUE(capture->lastDisplay());
  EXPECT_EQ(capture->lastDisplay()->pixelWidth, 1366);
  EXPECT_FALSE(recoveryRequested());
}

TEST_F(SessionVideoProfileTest, ADisplayGoneAfterSizingIsRestoredAndRejected) {
  // Verify that a display missing from the refreshed list gets its mode back, one media recovery
  // is asked for, and the answer is "rejected" with "display_refresh_failed".
  ASSERT_TRUE(startSession().ok());
  displaySizing->setApplyOutcome(DisplaySizingStatus::matched, 2);
  displays->setDisplay(std::nullopt);
  const auto answer = ask(intent(13, wire::VIDEO_PROFILE_BALANCED, true, 1366, 1024));
  EXPECT_EQ(answer.status(), "rejected");
  EXPECT_EQ(answer.reason_code(), "display_refresh_failed");
  EXPECT_EQ(answer.display_sizing_status(), "failed");
  EXPECT_EQ(answer.capture_width(), 1920u);
  EXPECT_TRUE(logged("displaySizing.restore"));
  EXPECT_EQ(displaySizing->mode(), 1u);
  EXPECT_TRUE(logSink->contains("media_recovery_requested reason=display_sizing_refresh_failed"));
  EXPECT_FALSE(inspect(session).videoProfileTransitionInProgress());
}

TEST_F(SessionVideoProfileTest, ARefusedCaptureChangeFallsBackToThePlanItKeeps) {
  // Verify that a capture refusing the new plan is answered "fallback" with the plan it keeps;
  // without a display change no recovery is asked for, with one the display is given back first.
  struct Case {
    const char* name;
    bool changeDisplay;
    DisplaySizingStatus restore;
    const char* sizing;
    bool recovery;
  };
  const Case cases[] = {
      {"same display", false, DisplaySizingStatus::off, "failed", false},
      {"same display, earlier fit not given back", false, DisplaySizingStatus::restoreFailed, "restoreFailed", false},
      {"display changed", true, DisplaySizingStatus::off, "failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (inspect(session).hasCapture()) run(session->stop());
    logSink->clear();
    ASSERT_TRUE(startSession().ok());
    displaySizing->setRestoreStatus(c.restore);
    if (c.changeDisplay) sizeDisplayToTablet();
    capture->failNextUpdate(ScreenCaptureFailure{"dev.vesk.capture", 3});
    const auto answer = ask(intent(20, wire::VIDEO_PROFILE_RETINA, c.changeDisplay, 1366, 1024));
    EXPECT_EQ(answer.status(), "fallback");
    EXPECT_EQ(answer.reason_code(), "capture_reconfiguration_failed");
    EXPECT_EQ(answer.display_sizing_status(), c.sizing);
    EXPECT_EQ(answer.applied_profile(), wire::VIDEO_PROFILE_BALANCED);
    EXPECT_EQ(answer.capture_width(), 1920u);
    EXPECT_EQ(answer.maximum_bitrate_bps(), stockPlan().maximumBitrateBps);
    EXPECT_EQ(recoveryRequested(), c.recovery);
    if (c.recovery) {
      EXPECT_TRUE(logSink->contains("media_recovery_requested reason=display_sizing_capture_failed"));
    }
    displaySizing->setRestoreStatus(DisplaySizingStatus::off);
    displaySizing->setApplyOutcome(DisplaySizingStatus::matched, std::nullopt);
  }
}

TEST_F(SessionVideoProfileTest, AnAppliedProfileStartsANewStatisticsInterval) {
  // Verify that the first sample after an applied profile derives no rate across the change,
  // and that sampling then goes on measuring as before.
  ASSERT_TRUE(startSession().ok());
  peer()->queueStatsReport(mediaReport(2'000'000, 1'000'000));
  peer()->queueStatsReport(mediaReport(4'000'000, 2'000'000));
  peer()->queueStatsReport(mediaReport(6'000'000, 3'000'000));
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  ASSERT_EQ(ask(intent(40, wire::VIDEO_PROFILE_RETINA)).status(), "applied");
  const auto actualRates = [this] {
    std::vector<std::string> rates;
    for (const std::string& text : logSink->texts("WebRTCStats")) {
      const auto at = text.find(" actual_mbps=");
      if (at != std::string::npos) rates.push_back(text.substr(at + 13, text.find(' ', at + 13) - at - 13));
    }
    return rates;
  };
  executor.advance(std::chrono::seconds(2));
  executor.advance(std::chrono::seconds(2));
  EXPECT_EQ(actualRates(), (std::vector<std::string>{"0.000000", "0.000000", "4.000000"}));
}

TEST_F(SessionVideoProfileTest, ARefusedModeChangeLeavesTheSourceSizeOfTheRestoredDisplay) {
  // Verify that after the capture refused a changed display mode, the session's display and
  // source size are those of the display as the restore left it (or, when the display cannot be
  // read, as they were before the request), so that the next request without display sizing is
  // planned for that size.
  struct Case {
    const char* name;
    std::optional<SessionDisplay> listedAfterRestore;
  };
  const Case cases[] = {
      {"display read again", SessionDisplay{7, 1920, 1080, {0, 0, 1920, 1080}}},
      {"display not readable", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (inspect(session).hasCapture()) run(session->stop());
    ASSERT_TRUE(startSession().ok());
    sizeDisplayToTablet();
    displaySizing->onModeRestored = [this, listed = c.listedAfterRestore] { displays->setDisplay(listed); };
    capture->failNextUpdate(ScreenCaptureFailure{"dev.vesk.capture", 3});
    const auto refused = ask(intent(20, wire::VIDEO_PROFILE_BALANCED, true, 1366, 1024));
    ASSERT_EQ(refused.status(), "fallback");
    EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1920, 1080}));
    ASSERT_TRUE(inspect(session).activeDisplay());
    EXPECT_EQ(inspect(session).activeDisplay()->pointerFrame.width, 1920);
    EXPECT_TRUE(logSink->contains("media_recovery_requested reason=display_sizing_capture_failed"));

    const auto next = ask(intent(21, wire::VIDEO_PROFILE_BALANCED));
    EXPECT_EQ(next.status(), "applied");
    EXPECT_EQ(next.capture_width(), 1920u);
    EXPECT_EQ(next.capture_height(), 1080u);
    displaySizing->onModeRestored = nullptr;
    displaySizing->setApplyOutcome(DisplaySizingStatus::matched, std::nullopt);
  }
}

TEST_F(SessionVideoProfileTest, RetinaFlowStaysResetAfterAnAnswerThatAppliedNothing) {
  // Verify that RetinaFlow's media, reset at the start of every request, is engaged again only
  // with a plan that was applied: a refused capture change leaves it off, the next applied retina
  // plan engages it again.
  session = makeSession([](WebRTCHostSessionDependencies& d) {
    d.release.usableFeatures = media::FusionFeatures(0xFFFF);
  });
  SessionStartRequest start = request();
  start.features = media::FusionFeatures::retinaFusionV1;
  ASSERT_TRUE(run(session->start(start)).ok());
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();
  ASSERT_EQ(ask(intent(50, wire::VIDEO_PROFILE_RETINA)).status(), "applied");
  ASSERT_EQ(inspect(session).configuredRetinaFlowMediaMode(), media::FusionRetinaFlowMode::shadow);

  capture->failNextUpdate(ScreenCaptureFailure{"dev.vesk.capture", 3});
  const auto refused = ask(intent(51, wire::VIDEO_PROFILE_LOW_LATENCY));
  ASSERT_EQ(refused.status(), "fallback");
  EXPECT_EQ(refused.applied_profile(), wire::VIDEO_PROFILE_RETINA) << "the capture keeps the retina plan";
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), media::FusionRetinaFlowMode::off);
  EXPECT_FALSE(capture->analysisEnabled());

  EXPECT_EQ(ask(intent(52, wire::VIDEO_PROFILE_RETINA)).status(), "applied");
  EXPECT_EQ(inspect(session).configuredRetinaFlowMediaMode(), media::FusionRetinaFlowMode::shadow);
  EXPECT_TRUE(capture->analysisEnabled());
  run(session->stop());
}

TEST_F(SessionVideoProfileTest, AStopDuringTheCaptureChangeAnswersSessionStopping) {
  // Verify that a stop while the capture is being reconfigured ends the request with
  // "session_stopping" before the sender is touched, and the transition is over afterwards.
  ASSERT_TRUE(startSession().ok());
  capture->updateHold().setHeld(true);
  receiver->resetHold().setHeld(true);
  auto request = session->applyVideoProfileIntent(intent(30, wire::VIDEO_PROFILE_RETINA), std::nullopt, std::nullopt);
  request.start(executor);
  executor.runUntilIdle();
  EXPECT_TRUE(inspect(session).videoProfileTransitionInProgress());
  auto stopping = session->stop();
  stopping.start(executor);
  executor.runUntilIdle();
  const std::size_t bitrates = peer()->bitrateSettings().size();
  capture->updateHold().releaseAll();
  executor.runUntilIdle();
  ASSERT_TRUE(request.done());
  EXPECT_EQ(request.result().status(), "rejected");
  EXPECT_EQ(request.result().reason_code(), "session_stopping");
  EXPECT_EQ(peer()->bitrateSettings().size(), bitrates);
  EXPECT_FALSE(inspect(session).videoProfileTransitionInProgress());
  receiver->resetHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_TRUE(stopping.done());
}

// What the capture stream reports when the display it shows was resized or moved by someone else.
const ScreenCaptureFailure kDisplayChanged{"vesk.capture", 8};

TEST_F(SessionVideoProfileTest, ADisplayResizedFromOutsideIsFollowedLikeARequest) {
  // Verify that a display changed by someone else (no request) is read again, the pointer maps
  // onto its new frame, and the capture and the sender take a plan made for the new size with the
  // tablet's last viewport; no media recovery restarts the capture with its old plan.
  ASSERT_TRUE(startSession().ok());
  const media::VideoViewport viewport{{1180, 820}, 2};
  (void)run(session->applyVideoProfileIntent(intent(40, wire::VIDEO_PROFILE_BALANCED), viewport, std::nullopt));
  displays->setDisplay(SessionDisplay{7, 1024, 768, {0, 0, 1024, 768}});
  const std::size_t before = log->entries().size();
  const std::size_t bitrates = peer()->bitrateSettings().size();
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  const media::VideoStreamPlan expected =
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1024, 768, viewport, std::nullopt);
  const auto since = logSince(before);
  const std::vector<std::string> order = {"displays.refresh 7", "receiver.updateDisplay 1024x768",
                                          "capture.updateContentFilter " + std::to_string(expected.captureSize.width) +
                                              "x" + std::to_string(expected.captureSize.height)};
  std::vector<std::string> seen;
  for (const std::string& entry : since) {
    if (std::find(order.begin(), order.end(), entry) != order.end()) seen.push_back(entry);
  }
  EXPECT_EQ(seen, order);
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1024, 768}));
  ASSERT_TRUE(receiver->display());
  EXPECT_EQ(receiver->display()->width, 1024);
  EXPECT_EQ(capture->restarts(), 0);
  EXPECT_FALSE(recoveryRequested());
  // The sender's limits follow the new plan; the estimate is kept (same profile).
  ASSERT_EQ(peer()->bitrateSettings().size(), bitrates + 1);
  EXPECT_FALSE(peer()->bitrateSettings().back().startBitrateBps);
  // The tablet's next request describes the stream as it is now.
  const auto answer = ask(intent(41, wire::VIDEO_PROFILE_BALANCED));
  EXPECT_EQ(answer.capture_width(), static_cast<std::uint32_t>(expected.captureSize.width));
  EXPECT_EQ(answer.capture_height(), static_cast<std::uint32_t>(expected.captureSize.height));
}

TEST_F(SessionVideoProfileTest, DisplayChangesWhileOneIsFollowedOrARequestRunsAreJoined) {
  // Verify that changes reported while a follow waits are followed once more by the same task,
  // and that a change reported during a request is followed after it; a display that is gone
  // is left to media recovery; other capture failures still go to media recovery.
  ASSERT_TRUE(startSession().ok());
  displays->refreshHold().setHeld(true);
  displays->setDisplay(SessionDisplay{7, 1280, 720, {0, 0, 1280, 720}});
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  EXPECT_TRUE(inspect(session).hasDisplayFollowTask());
  capture->reportStreamFailure(kDisplayChanged);
  capture->reportStreamFailure(kDisplayChanged);
  displays->refreshHold().setHeld(false);
  displays->refreshHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_FALSE(inspect(session).hasDisplayFollowTask());
  const auto entries = log->entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "displays.refresh 7"), 2);

  capture->updateHold().setHeld(true);
  auto request = session->applyVideoProfileIntent(intent(42, wire::VIDEO_PROFILE_RETINA), std::nullopt, std::nullopt);
  request.start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(inspect(session).videoProfileTransitionInProgress());
  displays->setDisplay(SessionDisplay{7, 1024, 768, {0, 0, 1024, 768}});
  const std::size_t before = log->entries().size();
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  EXPECT_EQ(logSince(before), std::vector<std::string>{});
  capture->updateHold().setHeld(false);
  capture->updateHold().releaseAll();
  executor.runUntilIdle();
  ASSERT_TRUE(request.done());
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1024, 768}));
  EXPECT_EQ(inspect(session).activeDisplay()->pointerFrame.width, 1024);

  displays->setDisplay(std::nullopt);
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  EXPECT_EQ(capture->restarts(), 1);
  EXPECT_TRUE(logSink->contains("media_recovery_requested reason=screen_capture_stopped domain=vesk.capture code=8"));
}

TEST_F(SessionVideoProfileTest, ADisplayThatWentAwayIsReplacedByTheMainDisplayWithItsOwnFrameAndPlan) {
  // Verify that when the shown display's monitor goes away and another one is left, the tablet is
  // shown that one: the pointer maps onto its frame (on the right of where the old one was) and
  // the capture takes it with a plan for its size, instead of a restart with the old plan and the
  // old frame.
  ASSERT_TRUE(startSession().ok());
  const SessionDisplay left{9, 1920, 1200, {1280, 0, 1920, 1200}};
  displays->setDisplay(std::nullopt);
  displays->setMainDisplay(left);
  const std::size_t before = log->entries().size();
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  const media::VideoStreamPlan expected =
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1200, std::nullopt, std::nullopt);
  const auto since = logSince(before);
  const std::vector<std::string> order = {"displays.refresh 7", "displays.chooseMain",
                                          "receiver.updateDisplay 1920x1200",
                                          "capture.updateContentFilter " + std::to_string(expected.captureSize.width) +
                                              "x" + std::to_string(expected.captureSize.height)};
  std::vector<std::string> seen;
  for (const std::string& entry : since) {
    if (std::find(order.begin(), order.end(), entry) != order.end()) seen.push_back(entry);
  }
  EXPECT_EQ(seen, order);
  ASSERT_TRUE(inspect(session).activeDisplay());
  EXPECT_EQ(inspect(session).activeDisplay()->displayID, 9u);
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1920, 1200}));
  ASSERT_TRUE(receiver->display());
  EXPECT_EQ(receiver->display()->originX, 1280);
  EXPECT_EQ(receiver->display()->width, 1920);
  EXPECT_EQ(capture->restarts(), 0);
  EXPECT_FALSE(recoveryRequested());
  EXPECT_TRUE(logSink->contains("display_replaced previous=7 display=9"));

  // A later change is followed on the display shown now.
  displays->setDisplay(SessionDisplay{9, 1920, 1200, {0, 0, 1920, 1200}});
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  EXPECT_EQ(receiver->display()->originX, 0);
  EXPECT_FALSE(recoveryRequested());
}

TEST_F(SessionVideoProfileTest, AnotherMainDisplayIsFollowedWhileTheShownOneStays) {
  // Verify that a change that makes another display the main one (the primary switched back on or
  // re-plugged, or another monitor made primary) moves the tablet to it with its own frame and
  // plan, although the display shown so far is still there and unchanged; and that it moves back
  // when the main display changes again.
  ASSERT_TRUE(startSession().ok());
  const SessionDisplay shown{7, 1920, 1080, {0, 0, 1920, 1080}};
  const SessionDisplay primary{9, 1024, 768, {1920, 0, 1024, 768}};
  displays->setDisplay(shown);
  displays->setMainDisplay(primary);
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  ASSERT_TRUE(inspect(session).activeDisplay());
  EXPECT_EQ(inspect(session).activeDisplay()->displayID, 9u);
  EXPECT_EQ(inspect(session).activeSourcePixelSize(), (media::VideoPixelSize{1024, 768}));
  ASSERT_TRUE(receiver->display());
  EXPECT_EQ(receiver->display()->originX, 1920);
  EXPECT_EQ(receiver->display()->width, 1024);
  EXPECT_TRUE(logSink->contains("display_replaced previous=7 display=9"));
  EXPECT_FALSE(recoveryRequested());

  displays->setDisplay(primary);
  displays->setMainDisplay(shown);
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  EXPECT_EQ(inspect(session).activeDisplay()->displayID, 7u);
  EXPECT_EQ(receiver->display()->originX, 0);
  EXPECT_EQ(receiver->display()->width, 1920);
  EXPECT_EQ(capture->restarts(), 0);
}

TEST_F(SessionVideoProfileTest, AStopEndsAFollowBeforeTheCaptureGoes) {
  // Verify that a stop while a follow waits for the display list ends the follow without
  // touching the capture, and the stop completes.
  ASSERT_TRUE(startSession().ok());
  displays->refreshHold().setHeld(true);
  displays->setDisplay(SessionDisplay{7, 1024, 768, {0, 0, 1024, 768}});
  capture->reportStreamFailure(kDisplayChanged);
  executor.runUntilIdle();
  ASSERT_TRUE(inspect(session).hasDisplayFollowTask());
  const std::size_t before = log->entries().size();
  run(session->stop());
  EXPECT_FALSE(inspect(session).hasDisplayFollowTask());
  for (const std::string& entry : logSince(before)) {
    EXPECT_EQ(entry.find("capture.updateContentFilter"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::host::testing
