/*
 * Feeds a recovery soak hook with the session's events and statistics, and writes its result when
 * the session stops. beginRecoverySoak creates the hook and clears the state kept between samples;
 * each sample is then compared with the condition in the hook's manifest, and newly encoded frames
 * under that condition count as usable media. finishRecoverySoak takes the hook away, after which
 * the other calls have no effect until the next begin.
 */
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

using platform::webrtc::DataChannelState;
using platform::webrtc::PeerConnectionState;
using platform::webrtc::WebRTCSessionStats;
using qualification::RecoverySoakEvent;
using qualification::RecoverySoakObservedRuntimeCondition;
using qualification::RecoverySoakSessionHarness;
using qualification::RecoverySoakTrace;

namespace {

qualification::RecoverySoakRetinaFlowMode soakMode(media::FusionRetinaFlowMode mode) {
  switch (mode) {
    case media::FusionRetinaFlowMode::off: return qualification::RecoverySoakRetinaFlowMode::off;
    case media::FusionRetinaFlowMode::shadow: return qualification::RecoverySoakRetinaFlowMode::shadow;
    case media::FusionRetinaFlowMode::active: return qualification::RecoverySoakRetinaFlowMode::active;
  }
  // Reached only by a value outside the named modes, which counts as off.
  return qualification::RecoverySoakRetinaFlowMode::off;
}

// 0 nominal, 1 fair, 2 serious, 3 critical; any other value is not a known state.
std::optional<qualification::RecoverySoakThermalState> soakThermal(int level) {
  // Checked before the cast, so -1 or 4 gives no state instead of an enum value without a name.
  if (level < 0 || level > 3) return std::nullopt;
  return static_cast<qualification::RecoverySoakThermalState>(level);
}

// A missing channel counts as closed, so media is not reported as usable before both channels
// exist.
bool isOpen(const std::shared_ptr<platform::webrtc::DataChannel>& channel) {
  return channel && channel->state() == DataChannelState::open;
}

}  // namespace

std::uint64_t WebRTCHostSession::uptimeMicros() const { return executor_.nowMicros(); }

void WebRTCHostSession::beginRecoverySoak() {
  recoverySoakHook_ = recoverySoakHookFactory_ ? recoverySoakHookFactory_() : nullptr;
  recoverySoakFrameBaseline_.reset();
  recoverySoakInitialReadyRecorded_ = false;
  recoverySoakConditionMismatchTraced_ = false;
  // Recorded last, since the event goes to the hook created above; without a factory there is no
  // hook and nothing is recorded.
  recordRecoverySoakEvent(RecoverySoakEvent::connectionAttemptStarted());
}

void WebRTCHostSession::recordRecoverySoakEvent(const RecoverySoakEvent& event) {
  if (recoverySoakHook_) recoverySoakHook_->recordEvent(event, uptimeMicros());
}

// Gathers what the session is really running from the capture plan, the sample and the quality
// state. What is not known yet stays unset, which lets the caller tell an incomplete observation
// from a wrong one.
RecoverySoakObservedRuntimeCondition WebRTCHostSession::observeRecoverySoakCondition(
    const WebRTCSessionStats& sample) const {
  RecoverySoakObservedRuntimeCondition observed;
  std::optional<media::VideoStreamProfile> requested;
  if (capture_) {
    if (auto plan = capture_->currentPlan()) requested = plan->profile;
  }
  observed.profile = RecoverySoakSessionHarness::observedVideoProfile(requested, sample.frameWidth, sample.frameHeight);
  observed.frameWidth = sample.frameWidth;
  observed.frameHeight = sample.frameHeight;
  std::tie(observed.codec, observed.customCodecFallbackObserved) = RecoverySoakSessionHarness::observedCodec(sample, false);
  // Generation 0 is treated as no configuration yet and left unset.
  if (quality_.configurationGeneration() != 0) observed.configurationGeneration = quality_.configurationGeneration();
  // One of the flags is derived from the codec, so the whole set stays unset until the codec is
  // known.
  if (observed.codec) {
    observed.featureFlags = qualification::RecoverySoakFeatureFlags{
        quality_.enabledFeatures().contains(media::FusionFeatures::fastLane), soakMode(quality_.configuredMediaMode()),
        *observed.codec == qualification::RecoverySoakCodec::customVideoToolboxH264, false};
  }
  observed.thermalState = soakThermal(currentThermalState());
  return observed;
}

// Passes each sample to the hook, matching or not, and then decides whether it proves usable
// media. That takes a connected peer, the expected condition, two open channels and a frame count
// that has grown since the last qualifying sample.
void WebRTCHostSession::recordRecoverySoakStats(const WebRTCSessionStats& sample) {
  if (!recoverySoakHook_) return;
  // The hook may go while its callbacks run; this sample keeps it.
  const std::shared_ptr<qualification::RecoverySoakSessionHook> hook = recoverySoakHook_;
  const std::uint64_t now = uptimeMicros();
  const RecoverySoakObservedRuntimeCondition observed = observeRecoverySoakCondition(sample);
  const qualification::RecoverySoakCondition& expected = hook->manifest().condition();
  const bool matches = observed.matches(expected);
  // Traced once per soak, and only when the observation is complete, so values still missing
  // during start-up are not reported as a mismatch.
  if (!recoverySoakConditionMismatchTraced_ && observed.isComplete() && !matches) {
    recoverySoakConditionMismatchTraced_ = true;
    RecoverySoakTrace::write(RecoverySoakTrace::conditionMismatch(observed, expected));
  }
  hook->recordStats(sample, observed, now);

  const bool connected = connection_ && connection_->connectionState() == PeerConnectionState::connected;
  if (!connected || !matches || !isOpen(fastChannel_) || !isOpen(reliableChannel_) || !sample.framesEncodedTotal) return;
  const double total = *sample.framesEncodedTotal;
  // The first qualifying sample only sets the mark. With totals of 120, 120 and 150, the first is
  // stored, the second shows no progress, and the third reports usable media and becomes the new
  // mark.
  if (!recoverySoakFrameBaseline_) {
    recoverySoakFrameBaseline_ = total;
    return;
  }
  if (total <= *recoverySoakFrameBaseline_) return;
  recoverySoakFrameBaseline_ = total;
  // The ready event is recorded once per soak, while the callback below runs for each sample that
  // shows progress.
  if (!recoverySoakInitialReadyRecorded_) {
    recoverySoakInitialReadyRecorded_ = true;
    hook->recordEvent(RecoverySoakEvent::connectionUsableMediaReady(), uptimeMicros());
  }
  if (hook->onUsableMedia) hook->onUsableMedia(uptimeMicros());
}

void WebRTCHostSession::traceRecoverySoakStopStarted() {
  if (recoverySoakHook_) RecoverySoakTrace::write(RecoverySoakTrace::stopStarted());
}

void WebRTCHostSession::finishRecoverySoak() {
  if (!recoverySoakHook_) return;
  // Moving the hook out first means that a second call returns at once and that no sample reaches
  // the hook while it finishes.
  const std::shared_ptr<qualification::RecoverySoakSessionHook> hook = std::move(recoverySoakHook_);
  auto directory = RecoverySoakSessionHarness::artifactDirectory();
  // Without an artifact directory the hook's finish is not called; the directory's error becomes
  // the result and is logged like a failed write.
  auto written = directory ? hook->finish(qualification::RecoverySoakSessionFinishReason::cleanStop(), *directory,
                                          uptimeMicros())
                           : RecoverySoakSessionHarness::FinishResult(runtime::fail(directory.error()));
  if (written) {
    RecoverySoakTrace::write(RecoverySoakTrace::artifactWritten(*written));
  } else {
    const std::string description = written.error().description();
    logger_.error("recovery_soak_finalize_failed=%{public}s", description);
    RecoverySoakTrace::write(RecoverySoakTrace::artifactFailed(description));
  }
  recoverySoakFrameBaseline_.reset();
  recoverySoakInitialReadyRecorded_ = false;
  recoverySoakConditionMismatchTraced_ = false;
  // Written after success and failure alike, so the trace ends the same way in both cases.
  RecoverySoakTrace::write(RecoverySoakTrace::stopCompleted());
}

}  // namespace vesk::host
