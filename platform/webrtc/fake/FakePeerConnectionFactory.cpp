/*
 * Makes fake connections, sources and tracks and remembers what a test will want to inspect. The
 * connections share the factory's call log, so their calls and the factory's own appear in one
 * sequence. Connections are remembered weakly and belong to the caller, while tracks are held
 * strongly and live at least as long as the factory. One mutex guards the capabilities, the
 * pending failure and both lists.
 */
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::platform::webrtc {
namespace {

// The defaults suit video, with a 90 kHz clock and no channel count; audio entries pass both
// explicitly.
RtpCodecCapability codec(MediaKind kind, std::string name, int payloadType, std::map<std::string, std::string> parameters,
                         int clockRate = 90'000, std::optional<int> channels = std::nullopt) {
  return RtpCodecCapability{kind, std::move(name), clockRate, channels, payloadType, std::move(parameters)};
}

}  // namespace

FakePeerConnectionFactory::FakePeerConnectionFactory(runtime::Executor& executor) : executor_(&executor) {
  capabilities_[MediaKind::video] = defaultVideoCapabilities();
  capabilities_[MediaKind::audio] = defaultAudioCapabilities();
}

std::vector<RtpCodecCapability> FakePeerConnectionFactory::defaultVideoCapabilities() {
  const MediaKind v = MediaKind::video;
  // Each "rtx" entry names in "apt" the payload type it retransmits, so 103 belongs to 102.
  // Changing a payload type means changing the matching "apt" too. The H.264 entries differ only
  // in profile: 42001f is Baseline, 42e01f Constrained Baseline and 4d001f Main, all ending in 1f,
  // which is 31, or level 3.1.
  return {
      codec(v, "VP8", 96, {}),
      codec(v, "rtx", 97, {{"apt", "96"}}),
      codec(v, "H264", 102, {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "42001f"}}),
      codec(v, "rtx", 103, {{"apt", "102"}}),
      codec(v, "H264", 106, {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}),
      codec(v, "rtx", 107, {{"apt", "106"}}),
      codec(v, "H264", 112, {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "4d001f"}}),
      codec(v, "rtx", 113, {{"apt", "112"}}),
      codec(v, "red", 116, {}),
      codec(v, "ulpfec", 118, {}),
  };
}

std::vector<RtpCodecCapability> FakePeerConnectionFactory::defaultAudioCapabilities() {
  return {codec(MediaKind::audio, "opus", 111, {{"minptime", "10"}, {"useinbandfec", "1"}}, 48'000, 2)};
}

runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> FakePeerConnectionFactory::createPeerConnection(
    const PeerConnectionConfiguration& configuration, std::weak_ptr<PeerConnectionObserver> observer) {
  log_->record("createPeerConnection");
  std::lock_guard lock(mutex_);
  // One-shot, unlike the failures injected into a connection: it is moved out and cleared, so the
  // call after this one succeeds. A failed call adds nothing to `connections_`.
  if (nextFailure_) {
    WebRTCError error = std::move(*nextFailure_);
    nextFailure_.reset();
    return runtime::fail(std::move(error));
  }
  auto connection = std::make_shared<FakePeerConnection>(*executor_, configuration, std::move(observer), log_);
  // Stored as a weak pointer, so a test can notice when the code under test lets its connection
  // go.
  connections_.push_back(connection);
  return std::shared_ptr<PeerConnection>(connection);
}

std::shared_ptr<VideoSource> FakePeerConnectionFactory::createVideoSource(bool isScreencast) {
  log_->record(isScreencast ? "createVideoSource screencast" : "createVideoSource");
  return std::make_shared<FakeVideoSource>(isScreencast);
}

std::shared_ptr<MediaTrack> FakePeerConnectionFactory::createVideoTrack(const std::string& id,
                                                                        const std::shared_ptr<VideoSource>& source) {
  log_->record("createVideoTrack " + id);
  auto track = std::make_shared<FakeMediaTrack>(MediaKind::video, id, source);
  std::lock_guard lock(mutex_);
  tracks_.push_back(track);
  return track;
}

std::shared_ptr<MediaTrack> FakePeerConnectionFactory::createAudioTrack(const std::string& id,
                                                                        const AudioSourceOptions& options) {
  log_->record("createAudioTrack " + id);
  // An audio track has no source object, so the source is null and the options go to the track
  // directly.
  auto track = std::make_shared<FakeMediaTrack>(MediaKind::audio, id, nullptr, options);
  std::lock_guard lock(mutex_);
  tracks_.push_back(track);
  return track;
}

std::vector<RtpCodecCapability> FakePeerConnectionFactory::senderCapabilities(MediaKind kind) const {
  std::lock_guard lock(mutex_);
  const auto found = capabilities_.find(kind);
  // A kind without an entry gives an empty list rather than an error.
  return found == capabilities_.end() ? std::vector<RtpCodecCapability>{} : found->second;
}

void FakePeerConnectionFactory::requestKeyFrame() {
  log_->record("requestKeyFrame");
  ++keyFrameRequests_;
}

// Replaces the whole list for the kind; nothing is merged with the defaults.
void FakePeerConnectionFactory::setSenderCapabilities(MediaKind kind, std::vector<RtpCodecCapability> codecs) {
  std::lock_guard lock(mutex_);
  capabilities_[kind] = std::move(codecs);
}

// Holds one failure at most: a second call before the next creation overwrites the first.
void FakePeerConnectionFactory::failNextPeerConnection(WebRTCError error) {
  std::lock_guard lock(mutex_);
  nextFailure_ = std::move(error);
}

std::vector<std::shared_ptr<FakePeerConnection>> FakePeerConnectionFactory::peerConnections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<FakePeerConnection>> alive;
  for (const auto& weak : connections_) {
    // Expired entries are skipped but stay in `connections_`.
    if (auto connection = weak.lock()) alive.push_back(std::move(connection));
  }
  return alive;
}

// Looks at the newest entry alone. If two connections were made and the second is gone, this
// returns null although `peerConnections()` still lists the first.
std::shared_ptr<FakePeerConnection> FakePeerConnectionFactory::lastPeerConnection() const {
  std::lock_guard lock(mutex_);
  return connections_.empty() ? nullptr : connections_.back().lock();
}

std::vector<std::shared_ptr<FakeMediaTrack>> FakePeerConnectionFactory::tracks() const {
  std::lock_guard lock(mutex_);
  return tracks_;
}

}  // namespace vesk::platform::webrtc
