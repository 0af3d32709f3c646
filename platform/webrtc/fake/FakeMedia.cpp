/*
 * Implements the frame bookkeeping of the video source, the parameter writes of the sender and the
 * codec preferences of the transceiver. Source and sender guard their compound state with a mutex,
 * while the frame counters are atomic and can be read without it. Both setters that return a
 * result log the attempt before deciding its outcome, so refused calls appear in the call log too.
 */
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::platform::webrtc {

void FakeVideoSource::pushFrame(const VideoFrameView& frame) {
  // The stack's source drops the same pictures.
  if (!isPushableVideoFrame(frame)) return;
  {
    std::lock_guard lock(mutex_);
    lastSize_ = {frame.width, frame.height};
    lastFormat_ = frame.format;
    hasLastFrame_ = true;
  }
  ++framesPushed_;
}

void FakeVideoSource::repeatLastFrame() {
  std::lock_guard lock(mutex_);
  // Before the first accepted push, or after forgetLastFrame, nothing is counted. Otherwise both
  // counters rise: two pushes and one repeat give 3 pushed and 1 repeated.
  if (!hasLastFrame_) return;
  ++framesPushed_;
  ++framesRepeated_;
}

void FakeVideoSource::forgetLastFrame() {
  std::lock_guard lock(mutex_);
  // Clears only the permission to repeat; the last size and format stay readable.
  hasLastFrame_ = false;
}

std::pair<int, int> FakeVideoSource::lastFrameSize() const {
  std::lock_guard lock(mutex_);
  return lastSize_;
}

std::optional<VideoPixelFormat> FakeVideoSource::lastFrameFormat() const {
  std::lock_guard lock(mutex_);
  return lastFormat_;
}

FakeRtpSender::FakeRtpSender(MediaKind kind, std::optional<std::string> trackID, std::shared_ptr<FakeCallLog> log)
    : kind_(kind), trackID_(std::move(trackID)), log_(std::move(log)) {
  // Gives the sender one default encoding, so a write must carry exactly one until
  // setCurrentParameters installs another number.
  parameters_.encodings.emplace_back();
}

RtpParameters FakeRtpSender::parameters() const {
  std::lock_guard lock(mutex_);
  return parameters_;
}

runtime::Result<void, WebRTCError> FakeRtpSender::setParameters(const RtpParameters& parameters) {
  std::lock_guard lock(mutex_);
  log_->record(std::string("setParameters ") + (kind_ == MediaKind::video ? "video" : "audio"));
  // An injected failure comes before the encoding check and is used up by this one call, even if
  // the write would have been refused anyway.
  if (nextFailure_) {
    WebRTCError error = std::move(*nextFailure_);
    nextFailure_.reset();
    return runtime::fail(std::move(error));
  }
  // With one encoding held, a write with zero or two is refused, and both the current parameters
  // and the write history stay as they were.
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    return runtime::fail(WebRTCError{WebRTCErrorType::invalidModification, "Attempted to set an unimplemented parameter of RtpParameters."});
  }
  parameters_ = parameters;
  writes_.push_back(parameters);
  return {};
}

void FakeRtpSender::setCurrentParameters(RtpParameters parameters) {
  std::lock_guard lock(mutex_);
  // Bypasses the log, the history and the encoding check, so it can change the number of encodings
  // that later writes must match.
  parameters_ = std::move(parameters);
}

void FakeRtpSender::failNextSetParameters(WebRTCError error) {
  std::lock_guard lock(mutex_);
  nextFailure_ = std::move(error);
}

std::vector<RtpParameters> FakeRtpSender::parameterWrites() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

runtime::Result<void, WebRTCError> FakeRtpTransceiver::setCodecPreferences(
    const std::vector<RtpCodecCapability>& codecs) {
  log_->record(std::string("setCodecPreferences ") + (kind_ == MediaKind::video ? "video" : "audio") + " " +
               std::to_string(codecs.size()));
  // The error is copied, not moved out, so it remains for later calls; the earlier preferences are
  // kept.
  if (codecFailure_) return runtime::fail(*codecFailure_);
  preferences_ = codecs;
  return {};
}

}  // namespace vesk::platform::webrtc
