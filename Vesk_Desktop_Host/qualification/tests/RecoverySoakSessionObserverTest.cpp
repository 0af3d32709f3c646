// The soak run's observer of a session, driven directly with the samples and media conditions a
// session would hand it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionObserver.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using host::SessionMediaCondition;
using platform::webrtc::WebRTCSessionStats;
using testing::ManifestSpec;
using testing::runOf;

// The run: the stock profile at 1920 x 1080, configuration 1, the fast lane on, RetinaFlow off.
ManifestSpec hostRun() {
  ManifestSpec spec = runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::p2p);
  spec.condition.profile = RecoverySoakVideoProfile::stock1080p;
  spec.condition.frameWidth = 1920;
  spec.condition.frameHeight = 1080;
  spec.condition.configurationGeneration = 1;
  spec.condition.featureFlags = {true, RecoverySoakRetinaFlowMode::off, false, false};
  return spec;
}

// A session in the run's condition, connected with both control channels open.
SessionMediaCondition inCondition() {
  SessionMediaCondition condition;
  condition.planProfile = media::VideoStreamProfile::balanced;
  condition.configurationGeneration = 1;
  condition.fastLane = true;
  condition.retinaFlowMode = media::FusionRetinaFlowMode::off;
  condition.thermalLevel = 0;
  condition.connected = true;
  condition.controlChannelsOpen = true;
  return condition;
}

// A stock H.264 sample at 1920 x 1080 with `frames` encoded so far.
WebRTCSessionStats videoSample(std::optional<double> frames) {
  WebRTCSessionStats sample;
  sample.codecMIMEType = "video/H264";
  sample.encoderImplementation = "OpenH264";
  sample.frameWidth = 1920;
  sample.frameHeight = 1080;
  sample.framesEncodedTotal = frames;
  return sample;
}

// One run's observer, its hook and what the hook was told.
struct ObservedRun {
  ObservedRun()
      : hook(std::make_shared<RecoverySoakSessionHook>(std::make_unique<RecoverySoakSessionHarness>(
            hostRun().build(), RecoverySoakCaptureConfiguration::defaultConfiguration()))),
        observer(hook) {
    hook->onUsableMedia = [this](std::uint64_t) { ++usableMedia; };
  }

  void sample(std::optional<double> frames, const SessionMediaCondition& condition, std::uint32_t width = 1920) {
    WebRTCSessionStats stats = videoSample(frames);
    stats.frameWidth = width;
    now += 2'000'000;
    observer.statisticsSampled(stats, condition, now);
  }

  ObservedRun(const ObservedRun&) = delete;
  ObservedRun& operator=(const ObservedRun&) = delete;

  std::shared_ptr<RecoverySoakSessionHook> hook;
  RecoverySoakSessionObserver observer;
  std::uint64_t now = 1'000'000;
  int usableMedia = 0;
};

// Verify that media counts as usable only on a sample that is connected, in the run's condition,
// with both control channels open and more frames than the last usable sample; a sample that
// fails any of these neither counts nor moves the baseline.
TEST(RecoverySoakSessionObserverTest, VerifyThatUsableMediaNeedsEveryPartOfTheRuleAndKeepsItsBaseline) {
  struct Case {
    const char* name;
    std::optional<double> frames;
    std::function<void(SessionMediaCondition&)> spoil;
    std::uint32_t width = 1920;
  };
  const std::vector<Case> cases = {
      {"not connected", 220, [](SessionMediaCondition& c) { c.connected = false; }},
      {"a control channel closed", 220, [](SessionMediaCondition& c) { c.controlChannelsOpen = false; }},
      {"another profile", 220, [](SessionMediaCondition& c) { c.planProfile = media::VideoStreamProfile::retina; }},
      {"another frame size", 220, [](SessionMediaCondition&) {}, 1280},
      {"another configuration", 220, [](SessionMediaCondition& c) { c.configurationGeneration = 2; }},
      {"RetinaFlow on", 220, [](SessionMediaCondition& c) { c.retinaFlowMode = media::FusionRetinaFlowMode::shadow; }},
      {"an unknown thermal level", 220, [](SessionMediaCondition& c) { c.thermalLevel = 4; }},
      {"no more frames", 100, [](SessionMediaCondition&) {}},
      {"no frame count", std::nullopt, [](SessionMediaCondition&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObservedRun fresh;
    fresh.observer.attemptStarted(fresh.now);
    fresh.sample(100, inCondition());  // the baseline
    SessionMediaCondition spoiled = inCondition();
    c.spoil(spoiled);
    fresh.sample(c.frames, spoiled, c.width);
    EXPECT_EQ(fresh.usableMedia, 0);
    EXPECT_FALSE(fresh.hook->harness().recorder().usableMediaReady());
    fresh.sample(150, inCondition());  // more than the baseline, which the spoiled sample left alone
    EXPECT_EQ(fresh.usableMedia, 1);
    EXPECT_TRUE(fresh.hook->harness().recorder().usableMediaReady());
  }
}

// Verify how the session's condition reads as the run's: the plan's profile with the frame size,
// no configuration before the first, RetinaFlow's mode, the thermal level within its four states,
// and no feature flags without a known codec.
TEST(RecoverySoakSessionObserverTest, VerifyThatTheSessionsConditionMapsToTheRunsTerms) {
  struct Case {
    const char* name;
    std::function<void(SessionMediaCondition&, WebRTCSessionStats&)> change;
    std::function<void(RecoverySoakObservedRuntimeCondition&)> expect;
  };
  const std::vector<Case> cases = {
      {"in the run's condition", [](SessionMediaCondition&, WebRTCSessionStats&) {},
       [](RecoverySoakObservedRuntimeCondition&) {}},
      {"no plan", [](SessionMediaCondition& c, WebRTCSessionStats&) { c.planProfile.reset(); },
       [](RecoverySoakObservedRuntimeCondition& o) { o.profile.reset(); }},
      {"a retina plan that fits 1920",
       [](SessionMediaCondition& c, WebRTCSessionStats&) { c.planProfile = media::VideoStreamProfile::retina; },
       [](RecoverySoakObservedRuntimeCondition& o) { o.profile = RecoverySoakVideoProfile::retina1920; }},
      {"no configuration yet", [](SessionMediaCondition& c, WebRTCSessionStats&) { c.configurationGeneration = 0; },
       [](RecoverySoakObservedRuntimeCondition& o) { o.configurationGeneration.reset(); }},
      {"RetinaFlow active, no fast lane",
       [](SessionMediaCondition& c, WebRTCSessionStats&) {
         c.retinaFlowMode = media::FusionRetinaFlowMode::active;
         c.fastLane = false;
       },
       [](RecoverySoakObservedRuntimeCondition& o) {
         o.featureFlags = RecoverySoakFeatureFlags{false, RecoverySoakRetinaFlowMode::active, false, false};
       }},
      {"critical", [](SessionMediaCondition& c, WebRTCSessionStats&) { c.thermalLevel = 3; },
       [](RecoverySoakObservedRuntimeCondition& o) { o.thermalState = RecoverySoakThermalState::critical; }},
      {"below nominal", [](SessionMediaCondition& c, WebRTCSessionStats&) { c.thermalLevel = -1; },
       [](RecoverySoakObservedRuntimeCondition& o) { o.thermalState.reset(); }},
      {"no encoder named",
       [](SessionMediaCondition&, WebRTCSessionStats& s) { s.encoderImplementation.reset(); },
       [](RecoverySoakObservedRuntimeCondition& o) {
         o.codec.reset();
         o.featureFlags.reset();
       }},
  };
  const RecoverySoakObservedRuntimeCondition base =
      RecoverySoakSessionObserver::observe(videoSample(100), inCondition());
  ASSERT_TRUE(base.matches(hostRun().build().condition()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionMediaCondition condition = inCondition();
    WebRTCSessionStats stats = videoSample(100);
    c.change(condition, stats);
    RecoverySoakObservedRuntimeCondition expected = base;
    c.expect(expected);
    EXPECT_EQ(RecoverySoakSessionObserver::observe(stats, condition), expected);
  }
}

}  // namespace
}  // namespace vesk::qualification
