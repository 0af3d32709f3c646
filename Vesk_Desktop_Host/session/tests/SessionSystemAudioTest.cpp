// System audio on the session: the lifecycle's states applied to the device switch, the track
// and the sender, the start-up poll on virtual time, and the states reported to the tablet.

#include <variant>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using State = media::SystemAudioCaptureLifecycle::State;

class SessionSystemAudioTest : public SessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startSession().ok());
    receiver->setNegotiatedCapabilities(
        wire::VeskCapabilities{wire::VeskCapabilities::systemAudio, wire::VeskCapabilities::cursorShape});
  }

  // The codes of the system-audio diagnostics sent so far.
  std::vector<std::string> reportedCodes() const {
    std::vector<std::string> codes;
    for (const auto& payload : receiver->sentReliable()) {
      const auto* event = std::get_if<wire::VeskWire_DiagnosticEvent>(&payload);
      if (event == nullptr) continue;
      EXPECT_EQ(event->component(), "system_audio");
      EXPECT_EQ(event->severity(), 0u);
      EXPECT_TRUE(event->metadata().empty());
      codes.push_back(event->code());
    }
    return codes;
  }

  std::vector<platform::webrtc::RtpParameters> audioWrites() const {
    const auto sender = std::static_pointer_cast<platform::webrtc::FakeRtpSender>(inspect(session).systemAudioSender());
    return sender->parameterWrites();
  }
};

TEST_F(SessionSystemAudioTest, VerifyThatInputAfter600MillisecondsIsReportedPrivateAtTheThirdPoll) {
  // Input reaches the capture 0.6 s after the request.
  executor.postAfter(600ms, [this] { audioCapture->received_ = true; });
  receiver->hooks().onAudioPreference(true);
  EXPECT_EQ(inspect(session).systemAudioState(), State::waiting);
  EXPECT_EQ(reportedCodes(), std::vector<std::string>{"audio_starting"});
  EXPECT_TRUE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), true);
  EXPECT_TRUE(inspect(session).hasPrivateAudioStartupTask());

  executor.advance(500ms);  // polls at 0.25 s and 0.5 s: still starting, nothing more reported
  EXPECT_EQ(inspect(session).systemAudioState(), State::waiting);
  EXPECT_EQ(reportedCodes().size(), 1u);
  executor.advance(249ms);
  EXPECT_EQ(reportedCodes().size(), 1u);
  executor.advance(1ms);  // the third poll, 0.75 s after the request
  EXPECT_EQ(inspect(session).systemAudioState(), State::forwarding);
  EXPECT_EQ(reportedCodes(), (std::vector<std::string>{"audio_starting", "audio_private"}));
  EXPECT_FALSE(inspect(session).hasPrivateAudioStartupTask());
  executor.advance(2s);
  EXPECT_EQ(reportedCodes().size(), 2u) << "the poll ended with the first other state";
}

TEST_F(SessionSystemAudioTest, VerifyThatEverySwitchWrites96KilobitsPriorityAndNetworkPriority) {
  receiver->hooks().onAudioPreference(true);
  receiver->hooks().onAudioPreference(false);
  audioCapture->startSucceeds_ = false;
  receiver->hooks().onAudioPreference(true);  // unavailable
  const auto writes = audioWrites();
  // The first write is the start's switch-off.
  ASSERT_EQ(writes.size(), 4u);
  const bool expectedActive[] = {false, true, false, false};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(writes[i].encodings.size(), 1u);
    const auto& encoding = writes[i].encodings[0];
    EXPECT_EQ(encoding.active, expectedActive[i]);
    EXPECT_EQ(encoding.maxBitrateBps, 96'000);
    EXPECT_EQ(encoding.bitratePriority, 1.0);
    EXPECT_EQ(encoding.networkPriority, platform::webrtc::NetworkPriority::medium);
  }
  EXPECT_EQ(reportedCodes(), (std::vector<std::string>{"audio_starting", "audio_off", "audio_unavailable"}));
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), false);
  EXPECT_FALSE(inspect(session).hasPrivateAudioStartupTask());
}

TEST_F(SessionSystemAudioTest, VerifyThatACaptureStoppingWhileStartingIsFoundUnavailableByThePoll) {
  receiver->hooks().onAudioPreference(true);
  audioCapture->stop();  // stops by itself
  executor.advance(250ms);
  EXPECT_EQ(inspect(session).systemAudioState(), State::unavailable);
  EXPECT_EQ(reportedCodes(), (std::vector<std::string>{"audio_starting", "audio_unavailable"}));
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), false);
}

TEST_F(SessionSystemAudioTest, VerifyThatASecondRequestReReportsAndANewSwitchCancelsTheOldPoll) {
  receiver->hooks().onAudioPreference(true);
  executor.advance(100ms);
  // Asked again while running: no new start, the state is reported again, and the earlier poll
  // is gone (the next poll comes 0.25 s after this request, not after the first).
  receiver->hooks().onAudioPreference(true);
  EXPECT_EQ(reportedCodes(), (std::vector<std::string>{"audio_starting", "audio_starting"}));
  audioCapture->received_ = true;
  executor.advance(150ms);
  EXPECT_EQ(inspect(session).systemAudioState(), State::waiting) << "the first request's poll no longer runs";
  executor.advance(100ms);
  EXPECT_EQ(inspect(session).systemAudioState(), State::forwarding);
  EXPECT_EQ(reportedCodes().size(), 3u);

  // Switching off while a poll runs: the poll never applies anything afterwards.
  audioCapture->received_ = false;
  receiver->hooks().onAudioPreference(false);
  receiver->hooks().onAudioPreference(true);
  receiver->hooks().onAudioPreference(false);
  executor.advance(1s);
  EXPECT_EQ(inspect(session).systemAudioState(), State::off);
  EXPECT_EQ(reportedCodes().back(), "audio_off");
  EXPECT_FALSE(inspect(session).systemAudioTrack()->enabled());
}

TEST_F(SessionSystemAudioTest, VerifyThatNothingIsReportedWithoutTheSystemAudioCapability) {
  receiver->setNegotiatedCapabilities(std::nullopt);  // before negotiation
  receiver->hooks().onAudioPreference(true);
  receiver->setNegotiatedCapabilities(wire::VeskCapabilities::cursorShape);
  audioCapture->received_ = true;
  executor.advance(250ms);
  EXPECT_EQ(inspect(session).systemAudioState(), State::forwarding);
  receiver->hooks().onCapabilitiesNegotiated(wire::VeskCapabilities::cursorShape);
  EXPECT_EQ(inspect(session).systemAudioState(), State::off);
  EXPECT_TRUE(receiver->sentReliable().empty());
}

TEST_F(SessionSystemAudioTest, VerifyThatARequestDuringAStopStopsCaptureAndReportsOff) {
  receiver->hooks().onAudioPreference(true);
  // Hold the stop inside its teardown, after the stop guard is set.
  receiver->resetHold().setHeld(true);
  auto stopping = session->stop();
  stopping.start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(session->isStopping());
  receiver->hooks().onAudioPreference(true);
  EXPECT_EQ(inspect(session).systemAudioState(), State::off);
  EXPECT_FALSE(audioCapture->running());
  EXPECT_EQ(reportedCodes().back(), "audio_off");
  EXPECT_FALSE(inspect(session).hasPrivateAudioStartupTask());
  receiver->resetHold().releaseAll();
  executor.runUntilIdle();
  EXPECT_TRUE(stopping.done());
}

TEST_F(SessionSystemAudioTest, VerifyThatALostDiagnosticStillAppliesTheState) {
  receiver->refusesSends = true;
  receiver->hooks().onAudioPreference(true);
  EXPECT_EQ(inspect(session).systemAudioState(), State::waiting);
  EXPECT_TRUE(inspect(session).systemAudioTrack()->enabled());
  EXPECT_EQ(deviceCaptureSwitches.back(), true);
}

}  // namespace
}  // namespace vesk::host::testing
