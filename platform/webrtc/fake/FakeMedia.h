/*
 * Provides an in-memory video source, track, RTP sender and transceiver that a test drives and
 * then reads back. A track shares ownership of its source and a transceiver of its sender, so what
 * a test reaches through them is the object that received the calls. Sender and transceiver write
 * to a call log that must not be null, because their setters use it unchecked. Source and sender
 * synchronise their changing state; track and transceiver do not, so callers must keep changes to
 * those from overlapping with other access.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/MediaTrack.h"
#include "platform/webrtc/RtpSender.h"
#include "platform/webrtc/RtpTransceiver.h"
#include "platform/webrtc/fake/FakeCallLog.h"

// Stand-ins for the small media objects of the stack: they record what they are given and
// fail where the test injects a failure.
namespace vesk::platform::webrtc {

// Remembers the size and format of the last accepted picture but none of its pixels, so the
// borrowed planes are not needed after pushFrame returns. An accepted push allows repeats until
// forgetLastFrame withdraws them.
class FakeVideoSource final : public VideoSource {
 public:
  explicit FakeVideoSource(bool isScreencast) : isScreencast_(isScreencast) {}

  void pushFrame(const VideoFrameView& frame) override;
  // The limit is only stored for reading back; pushFrame counts pictures at any rate.
  void setMaximumFrameRate(int framesPerSecond) override { maximumFrameRate_ = framesPerSecond; }
  bool isScreencast() const override { return isScreencast_; }
  void repeatLastFrame() override;
  void forgetLastFrame() override;

  // Pictures pushed, repeats included.
  std::uint64_t framesPushed() const { return framesPushed_.load(); }
  std::uint64_t framesRepeated() const { return framesRepeated_.load(); }
  int maximumFrameRate() const { return maximumFrameRate_.load(); }
  // Size of the last picture pushed; 0 x 0 before the first.
  std::pair<int, int> lastFrameSize() const;
  // Format of the last picture pushed; absent before the first.
  std::optional<VideoPixelFormat> lastFrameFormat() const;

 private:
  const bool isScreencast_;
  // Atomic so that the getters need no lock. The two counters are read separately, so during a
  // repeat one may already show it and the other not yet.
  std::atomic<std::uint64_t> framesPushed_{0};
  std::atomic<std::uint64_t> framesRepeated_{0};
  std::atomic<int> maximumFrameRate_{0};
  // Guards the three fields below, so size and format are updated together.
  mutable std::mutex mutex_;
  std::pair<int, int> lastSize_{0, 0};
  std::optional<VideoPixelFormat> lastFormat_;
  // Kept apart from lastFormat_ because forgetting must stop repeats without erasing what was last
  // pushed.
  bool hasLastFrame_ = false;
};

// Carries its source and audio options unchanged for the test to inspect. The source may be null,
// which is the default. Disabling the track only changes its flag and does not stop the source
// from counting pictures.
class FakeMediaTrack final : public MediaTrack {
 public:
  FakeMediaTrack(MediaKind kind, std::string id, std::shared_ptr<VideoSource> source = nullptr,
                 AudioSourceOptions audioOptions = {})
      : kind_(kind), id_(std::move(id)), source_(std::move(source)), audioOptions_(audioOptions) {}

  MediaKind kind() const override { return kind_; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }

  const std::shared_ptr<VideoSource>& source() const { return source_; }
  const AudioSourceOptions& audioOptions() const { return audioOptions_; }

 private:
  MediaKind kind_;
  std::string id_;
  std::shared_ptr<VideoSource> source_;
  AudioSourceOptions audioOptions_;
  bool enabled_ = true;
};

// Treats the parameters as one value: a successful write replaces all of it, codecs included, so a
// caller that wants to change one setting reads, edits and writes back the whole.
class FakeRtpSender final : public RtpSender {
 public:
  FakeRtpSender(MediaKind kind, std::optional<std::string> trackID, std::shared_ptr<FakeCallLog> log);

  MediaKind kind() const override { return kind_; }
  std::optional<std::string> trackID() const override { return trackID_; }
  RtpParameters parameters() const override;
  runtime::Result<void, WebRTCError> setParameters(const RtpParameters& parameters) override;

  // What `parameters` answers until the next successful write, e.g. negotiated codecs.
  void setCurrentParameters(RtpParameters parameters);
  // The next write fails with `error` and changes nothing.
  void failNextSetParameters(WebRTCError error);
  // Every successful write, oldest first.
  std::vector<RtpParameters> parameterWrites() const;

 private:
  // Kind and track identity are fixed at construction, which is why their getters take no lock.
  MediaKind kind_;
  std::optional<std::string> trackID_;
  std::shared_ptr<FakeCallLog> log_;
  mutable std::mutex mutex_;
  // The current answer of `parameters`. It can differ from the last entry of writes_, since
  // setCurrentParameters changes only this field.
  RtpParameters parameters_;
  std::vector<RtpParameters> writes_;
  // Holds one failure at most: injecting a second before a write replaces the first.
  std::optional<WebRTCError> nextFailure_;
};

// Direction and sender are fixed at construction; the mid, the injected failure and the
// preferences change later.
class FakeRtpTransceiver final : public RtpTransceiver {
 public:
  FakeRtpTransceiver(MediaKind kind, TransceiverDirection direction, std::shared_ptr<FakeRtpSender> sender,
                     std::shared_ptr<FakeCallLog> log)
      : kind_(kind), direction_(direction), sender_(std::move(sender)), log_(std::move(log)) {}

  MediaKind kind() const override { return kind_; }
  std::optional<std::string> mid() const override { return mid_; }
  TransceiverDirection direction() const override { return direction_; }
  std::shared_ptr<RtpSender> sender() const override { return sender_; }
  runtime::Result<void, WebRTCError> setCodecPreferences(const std::vector<RtpCodecCapability>& codecs) override;

  // The same object as `sender`, typed as the fake so that a test can reach its scripting methods.
  const std::shared_ptr<FakeRtpSender>& fakeSender() const { return sender_; }
  // The mid stays absent until set here, and passing nullopt makes it absent again.
  void setMid(std::optional<std::string> mid) { mid_ = std::move(mid); }
  // Every later `setCodecPreferences` fails with `error`.
  void failCodecPreferences(WebRTCError error) { codecFailure_ = std::move(error); }
  // The last accepted preferences, empty before.
  const std::vector<RtpCodecCapability>& codecPreferences() const { return preferences_; }

 private:
  MediaKind kind_;
  TransceiverDirection direction_;
  std::shared_ptr<FakeRtpSender> sender_;
  std::shared_ptr<FakeCallLog> log_;
  std::optional<std::string> mid_;
  // No method clears it, so once a failure is injected this transceiver accepts no further
  // preferences.
  std::optional<WebRTCError> codecFailure_;
  // A copy of the caller's list, replaced whole by each accepted call; an accepted empty list
  // looks the same as none set.
  std::vector<RtpCodecCapability> preferences_;
};

}  // namespace vesk::platform::webrtc
