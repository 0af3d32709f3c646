#include <algorithm>
#include <atomic>
#include <mutex>

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "api/video/video_frame_buffer.h"
#include "libyuv/planar_functions.h"
#include "platform/webrtc/CompletionRelay.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {
namespace {

using VoidResult = runtime::Result<void, WebRTCError>;
using DescriptionResult = runtime::Result<SessionDescription, WebRTCError>;

WebRTCError abandoned() { return WebRTCError{WebRTCErrorType::internalError, "operation abandoned"}; }

lw::SdpType toNative(SdpType type) {
  switch (type) {
    case SdpType::offer:
      return lw::SdpType::kOffer;
    case SdpType::prAnswer:
      return lw::SdpType::kPrAnswer;
    case SdpType::answer:
      return lw::SdpType::kAnswer;
    case SdpType::rollback:
      return lw::SdpType::kRollback;
  }
  return lw::SdpType::kOffer;
}

SdpType fromNative(lw::SdpType type) {
  switch (type) {
    case lw::SdpType::kOffer:
      return SdpType::offer;
    case lw::SdpType::kPrAnswer:
      return SdpType::prAnswer;
    case lw::SdpType::kAnswer:
      return SdpType::answer;
    case lw::SdpType::kRollback:
      return SdpType::rollback;
  }
  return SdpType::offer;
}

PeerConnectionState fromNative(lw::PeerConnectionInterface::PeerConnectionState state) {
  using S = lw::PeerConnectionInterface::PeerConnectionState;
  switch (state) {
    case S::kNew:
      return PeerConnectionState::new_;
    case S::kConnecting:
      return PeerConnectionState::connecting;
    case S::kConnected:
      return PeerConnectionState::connected;
    case S::kDisconnected:
      return PeerConnectionState::disconnected;
    case S::kFailed:
      return PeerConnectionState::failed;
    case S::kClosed:
      return PeerConnectionState::closed;
  }
  return PeerConnectionState::new_;
}

IceConnectionState fromNative(lw::PeerConnectionInterface::IceConnectionState state) {
  using S = lw::PeerConnectionInterface::IceConnectionState;
  switch (state) {
    case S::kIceConnectionNew:
      return IceConnectionState::new_;
    case S::kIceConnectionChecking:
      return IceConnectionState::checking;
    case S::kIceConnectionConnected:
      return IceConnectionState::connected;
    case S::kIceConnectionCompleted:
      return IceConnectionState::completed;
    case S::kIceConnectionFailed:
      return IceConnectionState::failed;
    case S::kIceConnectionDisconnected:
      return IceConnectionState::disconnected;
    case S::kIceConnectionClosed:
    case S::kIceConnectionMax:
      return IceConnectionState::closed;
  }
  return IceConnectionState::new_;
}

IceGatheringState fromNative(lw::PeerConnectionInterface::IceGatheringState state) {
  using S = lw::PeerConnectionInterface::IceGatheringState;
  switch (state) {
    case S::kIceGatheringNew:
      return IceGatheringState::new_;
    case S::kIceGatheringGathering:
      return IceGatheringState::gathering;
    case S::kIceGatheringComplete:
      return IceGatheringState::complete;
  }
  return IceGatheringState::new_;
}

SignalingState fromNative(lw::PeerConnectionInterface::SignalingState state) {
  using S = lw::PeerConnectionInterface::SignalingState;
  switch (state) {
    case S::kStable:
      return SignalingState::stable;
    case S::kHaveLocalOffer:
      return SignalingState::haveLocalOffer;
    case S::kHaveLocalPrAnswer:
      return SignalingState::haveLocalPrAnswer;
    case S::kHaveRemoteOffer:
      return SignalingState::haveRemoteOffer;
    case S::kHaveRemotePrAnswer:
      return SignalingState::haveRemotePrAnswer;
    case S::kClosed:
      return SignalingState::closed;
  }
  return SignalingState::stable;
}

DataChannelState fromNative(lw::DataChannelInterface::DataState state) {
  switch (state) {
    case lw::DataChannelInterface::kConnecting:
      return DataChannelState::connecting;
    case lw::DataChannelInterface::kOpen:
      return DataChannelState::open;
    case lw::DataChannelInterface::kClosing:
      return DataChannelState::closing;
    case lw::DataChannelInterface::kClosed:
      return DataChannelState::closed;
  }
  return DataChannelState::closed;
}

MediaKind fromNative(cricket::MediaType type) {
  return type == cricket::MEDIA_TYPE_AUDIO ? MediaKind::audio : MediaKind::video;
}

TransceiverDirection fromNative(lw::RtpTransceiverDirection direction) {
  switch (direction) {
    case lw::RtpTransceiverDirection::kSendRecv:
      return TransceiverDirection::sendRecv;
    case lw::RtpTransceiverDirection::kSendOnly:
      return TransceiverDirection::sendOnly;
    case lw::RtpTransceiverDirection::kRecvOnly:
      return TransceiverDirection::recvOnly;
    case lw::RtpTransceiverDirection::kInactive:
      return TransceiverDirection::inactive;
    case lw::RtpTransceiverDirection::kStopped:
      return TransceiverDirection::stopped;
  }
  return TransceiverDirection::inactive;
}

lw::RtpTransceiverDirection toNative(TransceiverDirection direction) {
  switch (direction) {
    case TransceiverDirection::sendRecv:
      return lw::RtpTransceiverDirection::kSendRecv;
    case TransceiverDirection::sendOnly:
      return lw::RtpTransceiverDirection::kSendOnly;
    case TransceiverDirection::recvOnly:
      return lw::RtpTransceiverDirection::kRecvOnly;
    case TransceiverDirection::inactive:
      return lw::RtpTransceiverDirection::kInactive;
    case TransceiverDirection::stopped:
      return lw::RtpTransceiverDirection::kStopped;
  }
  return lw::RtpTransceiverDirection::kInactive;
}

lw::Priority toNative(NetworkPriority priority) {
  switch (priority) {
    case NetworkPriority::veryLow:
      return lw::Priority::kVeryLow;
    case NetworkPriority::low:
      return lw::Priority::kLow;
    case NetworkPriority::medium:
      return lw::Priority::kMedium;
    case NetworkPriority::high:
      return lw::Priority::kHigh;
  }
  return lw::Priority::kLow;
}

NetworkPriority fromNative(lw::Priority priority) {
  switch (priority) {
    case lw::Priority::kVeryLow:
      return NetworkPriority::veryLow;
    case lw::Priority::kLow:
      return NetworkPriority::low;
    case lw::Priority::kMedium:
      return NetworkPriority::medium;
    case lw::Priority::kHigh:
      return NetworkPriority::high;
  }
  return NetworkPriority::low;
}

lw::DegradationPreference toNative(DegradationPreference preference) {
  switch (preference) {
    case DegradationPreference::disabled:
      return lw::DegradationPreference::DISABLED;
    case DegradationPreference::maintainFramerate:
      return lw::DegradationPreference::MAINTAIN_FRAMERATE;
    case DegradationPreference::maintainResolution:
      return lw::DegradationPreference::MAINTAIN_RESOLUTION;
    case DegradationPreference::balanced:
      return lw::DegradationPreference::BALANCED;
  }
  return lw::DegradationPreference::BALANCED;
}

DegradationPreference fromNative(lw::DegradationPreference preference) {
  switch (preference) {
    case lw::DegradationPreference::DISABLED:
      return DegradationPreference::disabled;
    case lw::DegradationPreference::MAINTAIN_FRAMERATE:
      return DegradationPreference::maintainFramerate;
    case lw::DegradationPreference::MAINTAIN_RESOLUTION:
      return DegradationPreference::maintainResolution;
    case lw::DegradationPreference::BALANCED:
      return DegradationPreference::balanced;
  }
  return DegradationPreference::balanced;
}

template <class T>
std::optional<T> opt(const absl::optional<T>& value) {
  return value ? std::optional<T>(*value) : std::nullopt;
}
template <class T>
absl::optional<T> opt(const std::optional<T>& value) {
  return value ? absl::optional<T>(*value) : absl::nullopt;
}

// --- Statistics: the stack's report as plain objects. Booleans become 1 and 0, as the
// statistics parser reads them; sequences and maps are left out.
StatsReport convertReport(const lw::RTCStatsReport& report) {
  StatsReport plain;
  plain.timestampMicroseconds = static_cast<double>(report.timestamp_us());
  for (const lw::RTCStats& stats : report) {
    StatsObject object{stats.id(), stats.type(), {}};
    for (const lw::RTCStatsMemberInterface* member : stats.Members()) {
      if (!member->is_defined()) continue;
      using M = lw::RTCStatsMemberInterface;
      switch (member->type()) {
        case M::kBool:
          object.members.emplace_back(member->name(),
                                      std::uint64_t{*member->cast_to<lw::RTCStatsMember<bool>>() ? 1u : 0u});
          break;
        case M::kInt32:
          object.members.emplace_back(member->name(),
                                      std::int64_t{*member->cast_to<lw::RTCStatsMember<int32_t>>()});
          break;
        case M::kUint32:
          object.members.emplace_back(member->name(),
                                      std::uint64_t{*member->cast_to<lw::RTCStatsMember<uint32_t>>()});
          break;
        case M::kInt64:
          object.members.emplace_back(member->name(),
                                      std::int64_t{*member->cast_to<lw::RTCStatsMember<int64_t>>()});
          break;
        case M::kUint64:
          object.members.emplace_back(member->name(),
                                      std::uint64_t{*member->cast_to<lw::RTCStatsMember<uint64_t>>()});
          break;
        case M::kDouble:
          object.members.emplace_back(member->name(), double{*member->cast_to<lw::RTCStatsMember<double>>()});
          break;
        case M::kString:
          object.members.emplace_back(member->name(), *member->cast_to<lw::RTCStatsMember<std::string>>());
          break;
        default:
          break;
      }
    }
    plain.objects.push_back(std::move(object));
  }
  return plain;
}

// --- Completion observers: each holds a relay that carries the result to the executor.

class CreateDescriptionObserver : public lw::CreateSessionDescriptionObserver {
 public:
  explicit CreateDescriptionObserver(std::shared_ptr<CompletionRelay<DescriptionResult>> relay)
      : relay_(std::move(relay)) {}
  void OnSuccess(lw::SessionDescriptionInterface* description) override {
    std::unique_ptr<lw::SessionDescriptionInterface> owned(description);
    std::string sdp;
    owned->ToString(&sdp);
    relay_->deliver(SessionDescription{fromNative(owned->GetType()), std::move(sdp)});
  }
  void OnFailure(lw::RTCError error) override { relay_->deliver(runtime::fail(toError(error))); }

 private:
  std::shared_ptr<CompletionRelay<DescriptionResult>> relay_;
};

class SetLocalObserver : public lw::SetLocalDescriptionObserverInterface {
 public:
  explicit SetLocalObserver(std::shared_ptr<CompletionRelay<VoidResult>> relay) : relay_(std::move(relay)) {}
  void OnSetLocalDescriptionComplete(lw::RTCError error) override {
    relay_->deliver(error.ok() ? VoidResult() : VoidResult(runtime::fail(toError(error))));
  }

 private:
  std::shared_ptr<CompletionRelay<VoidResult>> relay_;
};

class SetRemoteObserver : public lw::SetRemoteDescriptionObserverInterface {
 public:
  explicit SetRemoteObserver(std::shared_ptr<CompletionRelay<VoidResult>> relay) : relay_(std::move(relay)) {}
  void OnSetRemoteDescriptionComplete(lw::RTCError error) override {
    relay_->deliver(error.ok() ? VoidResult() : VoidResult(runtime::fail(toError(error))));
  }

 private:
  std::shared_ptr<CompletionRelay<VoidResult>> relay_;
};

class StatsObserver : public lw::RTCStatsCollectorCallback {
 public:
  explicit StatsObserver(std::shared_ptr<CompletionRelay<StatsReport>> relay) : relay_(std::move(relay)) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const lw::RTCStatsReport>& report) override {
    relay_->deliver(report ? convertReport(*report) : StatsReport{});
  }

 private:
  std::shared_ptr<CompletionRelay<StatsReport>> relay_;
};

// --- Data channels.

// Registered with the stack's channel; copies each event and posts it to the chosen executor.
class ChannelEvents final : public lw::DataChannelObserver {
 public:
  ChannelEvents(DataChannelID id, lw::DataChannelInterface* channel) : id_(id), channel_(channel) {}

  void setTarget(std::weak_ptr<webrtc::DataChannelObserver> observer, runtime::Executor* executor) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
    executor_ = executor;
  }
  void OnStateChange() override {
    const DataChannelState state = fromNative(channel_->state());
    post([state](webrtc::DataChannelObserver& o, DataChannelID id) { o.onStateChange(id, state); });
  }
  void OnMessage(const lw::DataBuffer& buffer) override {
    DataChannelMessage message{std::vector<std::uint8_t>(buffer.data.cdata(), buffer.data.cdata() + buffer.size()),
                               buffer.binary};
    post([message = std::move(message)](webrtc::DataChannelObserver& o, DataChannelID id) { o.onMessage(id, message); });
  }
  void OnBufferedAmountChange(uint64_t) override {
    const std::uint64_t amount = channel_->buffered_amount();
    post([amount](webrtc::DataChannelObserver& o, DataChannelID id) { o.onBufferedAmountChange(id, amount); });
  }

 private:
  template <class F>
  void post(F event) {
    std::weak_ptr<webrtc::DataChannelObserver> observer;
    runtime::Executor* executor = nullptr;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
      executor = executor_;
    }
    if (executor == nullptr) return;
    executor->post([observer = std::move(observer), id = id_, event = std::move(event)] {
      if (auto target = observer.lock()) event(*target, id);
    });
  }

  const DataChannelID id_;
  lw::DataChannelInterface* const channel_;  // outlives this observer: unregistered before release
  std::mutex mutex_;
  std::weak_ptr<webrtc::DataChannelObserver> observer_;
  runtime::Executor* executor_ = nullptr;
};

class LibWebRTCDataChannel final : public DataChannel {
 public:
  LibWebRTCDataChannel(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::DataChannelInterface> channel)
      : core_(std::move(core)),
        channel_(std::move(channel)),
        id_(allocateDataChannelID()),
        events_(std::make_unique<ChannelEvents>(id_, channel_.get())) {}
  ~LibWebRTCDataChannel() override {
    if (registered_) channel_->UnregisterObserver();
  }

  DataChannelID channelID() const override { return id_; }
  std::string label() const override { return channel_->label(); }
  std::string protocol() const override { return channel_->protocol(); }
  bool ordered() const override { return channel_->ordered(); }
  std::optional<int> maxRetransmits() const override { return opt(channel_->maxRetransmitsOpt()); }
  std::optional<int> maxPacketLifeTimeMilliseconds() const override { return opt(channel_->maxPacketLifeTime()); }
  DataChannelState state() const override { return fromNative(channel_->state()); }
  std::uint64_t bufferedAmount() const override { return channel_->buffered_amount(); }
  bool send(std::span<const std::uint8_t> data, bool binary) override {
    return channel_->Send(lw::DataBuffer(rtc::CopyOnWriteBuffer(data.data(), data.size()), binary));
  }
  void close() override { channel_->Close(); }
  void setObserver(std::weak_ptr<DataChannelObserver> observer, runtime::Executor& deliverOn) override {
    events_->setTarget(std::move(observer), &deliverOn);
    // Registered only now: until then the stack keeps early messages for us.
    if (!registered_.exchange(true)) channel_->RegisterObserver(events_.get());
  }

 private:
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::DataChannelInterface> channel_;
  const DataChannelID id_;
  std::unique_ptr<ChannelEvents> events_;
  std::atomic<bool> registered_{false};
};

// --- Senders and transceivers.

RtpParameters fromNative(const lw::RtpParameters& native) {
  RtpParameters parameters;
  for (const auto& e : native.encodings) {
    RtpEncodingParameters encoding;
    encoding.active = e.active;
    encoding.minBitrateBps = opt(e.min_bitrate_bps);
    encoding.maxBitrateBps = opt(e.max_bitrate_bps);
    encoding.maxFramerate = opt(e.max_framerate);
    encoding.scaleResolutionDownBy = opt(e.scale_resolution_down_by);
    encoding.bitratePriority = e.bitrate_priority;
    encoding.networkPriority = fromNative(e.network_priority);
    parameters.encodings.push_back(encoding);
  }
  for (const auto& c : native.codecs) {
    RtpCodecParameters codec;
    codec.kind = fromNative(c.kind);
    codec.name = c.name;
    codec.payloadType = c.payload_type;
    codec.clockRate = opt(c.clock_rate);
    codec.channels = opt(c.num_channels);
    codec.parameters = {c.parameters.begin(), c.parameters.end()};
    parameters.codecs.push_back(std::move(codec));
  }
  if (native.degradation_preference) parameters.degradationPreference = fromNative(*native.degradation_preference);
  return parameters;
}

class LibWebRTCRtpSender final : public RtpSender {
 public:
  LibWebRTCRtpSender(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::RtpSenderInterface> sender)
      : core_(std::move(core)), sender_(std::move(sender)) {}

  MediaKind kind() const override { return fromNative(sender_->media_type()); }
  std::optional<std::string> trackID() const override {
    auto track = sender_->track();
    return track ? std::optional<std::string>(track->id()) : std::nullopt;
  }
  RtpParameters parameters() const override { return fromNative(sender_->GetParameters()); }
  runtime::Result<void, WebRTCError> setParameters(const RtpParameters& parameters) override {
    // Written over fresh parameters so that the stack's own bookkeeping is current.
    lw::RtpParameters native = sender_->GetParameters();
    if (native.encodings.size() != parameters.encodings.size()) {
      return runtime::fail(
          WebRTCError{WebRTCErrorType::invalidModification, "the number of encodings cannot change"});
    }
    for (std::size_t i = 0; i < parameters.encodings.size(); ++i) {
      const RtpEncodingParameters& e = parameters.encodings[i];
      lw::RtpEncodingParameters& n = native.encodings[i];
      n.active = e.active;
      n.min_bitrate_bps = opt(e.minBitrateBps);
      n.max_bitrate_bps = opt(e.maxBitrateBps);
      n.max_framerate = opt(e.maxFramerate);
      n.scale_resolution_down_by = opt(e.scaleResolutionDownBy);
      n.bitrate_priority = e.bitratePriority;
      n.network_priority = toNative(e.networkPriority);
    }
    native.degradation_preference =
        parameters.degradationPreference ? absl::optional<lw::DegradationPreference>(toNative(*parameters.degradationPreference))
                                         : absl::nullopt;
    const lw::RTCError error = sender_->SetParameters(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }

 private:
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::RtpSenderInterface> sender_;
};

class LibWebRTCRtpTransceiver final : public RtpTransceiver {
 public:
  LibWebRTCRtpTransceiver(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::RtpTransceiverInterface> native)
      : core_(std::move(core)), native_(std::move(native)) {}

  MediaKind kind() const override { return fromNative(native_->media_type()); }
  std::optional<std::string> mid() const override { return opt(native_->mid()); }
  TransceiverDirection direction() const override { return fromNative(native_->direction()); }
  std::shared_ptr<RtpSender> sender() const override {
    return std::make_shared<LibWebRTCRtpSender>(core_, native_->sender());
  }
  runtime::Result<void, WebRTCError> setCodecPreferences(const std::vector<RtpCodecCapability>& codecs) override {
    // The stack compares preferences with its own capability objects, so each one is taken
    // from the stack's lists when it is there.
    const auto type = native_->media_type();
    auto sendable = core_->factory->GetRtpSenderCapabilities(type).codecs;
    auto receivable = core_->factory->GetRtpReceiverCapabilities(type).codecs;
    std::vector<lw::RtpCodecCapability> native;
    for (const RtpCodecCapability& codec : codecs) {
      const auto same = [&](const lw::RtpCodecCapability& c) { return backend::fromNative(c) == codec; };
      if (auto it = std::find_if(sendable.begin(), sendable.end(), same); it != sendable.end()) {
        native.push_back(*it);
      } else if (auto it2 = std::find_if(receivable.begin(), receivable.end(), same); it2 != receivable.end()) {
        native.push_back(*it2);
      } else {
        native.push_back(backend::toNative(codec));
      }
    }
    const lw::RTCError error = native_->SetCodecPreferences(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }

 private:
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::RtpTransceiverInterface> native_;
};

// The decoded picture as packed I420 planes. Decoders hand out I420 already (then ToI420 is
// the buffer itself); other buffers are converted by the stack. Null when the buffer cannot be
// read as I420.
std::shared_ptr<const I420Picture> copyPixels(const lw::VideoFrame& frame) {
  rtc::scoped_refptr<lw::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return nullptr;
  rtc::scoped_refptr<lw::I420BufferInterface> i420 = buffer->ToI420();
  if (!i420 || i420->width() <= 0 || i420->height() <= 0) return nullptr;
  auto picture = std::make_shared<I420Picture>();
  picture->width = i420->width();
  picture->height = i420->height();
  const int chromaWidth = picture->chromaWidth();
  const int chromaHeight = picture->chromaHeight();
  picture->y.resize(static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height));
  picture->u.resize(static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight));
  picture->v.resize(picture->u.size());
  libyuv::CopyPlane(i420->DataY(), i420->StrideY(), picture->y.data(), picture->width, picture->width,
                    picture->height);
  libyuv::CopyPlane(i420->DataU(), i420->StrideU(), picture->u.data(), chromaWidth, chromaWidth, chromaHeight);
  libyuv::CopyPlane(i420->DataV(), i420->StrideV(), picture->v.data(), chromaWidth, chromaWidth, chromaHeight);
  return picture;
}

// --- The connection's events: copied on the stack's thread, delivered on the executor.

class ConnectionEvents final : public lw::PeerConnectionObserver, public rtc::VideoSinkInterface<lw::VideoFrame> {
 public:
  ConnectionEvents(PeerConnectionID id, std::shared_ptr<FactoryCore> core,
                   std::weak_ptr<webrtc::PeerConnectionObserver> observer)
      : id_(id), core_(std::move(core)), observer_(std::move(observer)) {}

  void setVideoObserver(std::weak_ptr<RemoteVideoObserver> observer, RemoteVideoObserverOptions options) {
    std::lock_guard lock(mutex_);
    videoObserver_ = std::move(observer);
    videoOptions_ = options;
  }
  // Before release: no frame reaches this sink afterwards.
  void detachSinks() {
    std::vector<rtc::scoped_refptr<lw::VideoTrackInterface>> tracks;
    {
      std::lock_guard lock(mutex_);
      tracks.swap(remoteVideo_);
    }
    for (auto& track : tracks) track->RemoveSink(this);
  }

  void OnSignalingChange(lw::PeerConnectionInterface::SignalingState state) override {
    post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onSignalingChange(id, state);
    });
  }
  void OnDataChannel(rtc::scoped_refptr<lw::DataChannelInterface> channel) override {
    std::shared_ptr<DataChannel> adapter = std::make_shared<LibWebRTCDataChannel>(core_, channel);
    post([adapter](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onDataChannel(id, adapter); });
  }
  void OnNegotiationNeededEvent(uint32_t) override {
    post([](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onRenegotiationNeeded(id); });
  }
  void OnStandardizedIceConnectionChange(lw::PeerConnectionInterface::IceConnectionState state) override {
    post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onIceConnectionChange(id, state);
    });
  }
  void OnConnectionChange(lw::PeerConnectionInterface::PeerConnectionState state) override {
    post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onConnectionChange(id, state);
    });
  }
  void OnIceGatheringChange(lw::PeerConnectionInterface::IceGatheringState state) override {
    post([state = fromNative(state)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onIceGatheringChange(id, state);
    });
  }
  void OnIceCandidate(const lw::IceCandidateInterface* candidate) override {
    IceCandidate copy;
    copy.sdpMid = candidate->sdp_mid().empty() ? std::nullopt : std::optional<std::string>(candidate->sdp_mid());
    copy.sdpMLineIndex = candidate->sdp_mline_index();
    candidate->ToString(&copy.candidate);
    post([copy = std::move(copy)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onIceCandidate(id, copy);
    });
  }
  void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) override {
    post([count = candidates.size()](webrtc::PeerConnectionObserver& o, PeerConnectionID id) {
      o.onIceCandidatesRemoved(id, count);
    });
  }
  void OnTrack(rtc::scoped_refptr<lw::RtpTransceiverInterface> transceiver) override {
    auto track = transceiver->receiver()->track();
    if (!track) return;
    RemoteTrackInfo info;
    info.trackID = track->id();
    info.mid = opt(transceiver->mid());
    if (track->kind() == lw::MediaStreamTrackInterface::kVideoKind) {
      info.kind = MediaKind::video;
      rtc::scoped_refptr<lw::VideoTrackInterface> video(static_cast<lw::VideoTrackInterface*>(track.get()));
      {
        std::lock_guard lock(mutex_);
        remoteVideo_.push_back(video);
      }
      video->AddOrUpdateSink(this, rtc::VideoSinkWants());
    } else {
      info.kind = MediaKind::audio;
    }
    post([info = std::move(info)](webrtc::PeerConnectionObserver& o, PeerConnectionID id) { o.onTrack(id, info); });
  }
  // Decoder thread. The pixels are copied here, while the stack's buffer is valid, and only for
  // an observer that asked for them.
  void OnFrame(const lw::VideoFrame& frame) override {
    std::weak_ptr<RemoteVideoObserver> observer;
    RemoteVideoObserverOptions options;
    {
      std::lock_guard lock(mutex_);
      observer = videoObserver_;
      options = videoOptions_;
    }
    if (observer.expired()) return;
    ReceivedVideoFrame info;
    info.width = frame.width();
    info.height = frame.height();
    info.timestampMicros = frame.timestamp_us();
    if (options.withPixels) info.pixels = copyPixels(frame);
    core_->executor->post([observer = std::move(observer), id = id_, info = std::move(info)] {
      if (auto target = observer.lock()) target->onFrame(id, info);
    });
  }

 private:
  template <class F>
  void post(F event) {
    core_->executor->post([observer = observer_, id = id_, event = std::move(event)] {
      if (auto target = observer.lock()) event(*target, id);
    });
  }

  const PeerConnectionID id_;
  const std::shared_ptr<FactoryCore> core_;
  const std::weak_ptr<webrtc::PeerConnectionObserver> observer_;
  std::mutex mutex_;
  std::weak_ptr<RemoteVideoObserver> videoObserver_;
  RemoteVideoObserverOptions videoOptions_;
  std::vector<rtc::scoped_refptr<lw::VideoTrackInterface>> remoteVideo_;
};

class LibWebRTCPeerConnection final : public PeerConnection {
 public:
  LibWebRTCPeerConnection(PeerConnectionID id, std::shared_ptr<FactoryCore> core,
                          std::unique_ptr<ConnectionEvents> events,
                          rtc::scoped_refptr<lw::PeerConnectionInterface> connection)
      : id_(id), core_(std::move(core)), events_(std::move(events)), connection_(std::move(connection)) {}
  ~LibWebRTCPeerConnection() override {
    connection_->Close();
    events_->detachSinks();
    connection_ = nullptr;  // before the events object it points to
  }

  PeerConnectionID id() const override { return id_; }

  runtime::Result<std::shared_ptr<RtpSender>, WebRTCError> addTrack(const std::shared_ptr<MediaTrack>& track,
                                                                    const std::vector<std::string>& streamIDs) override {
    auto* native = dynamic_cast<NativeTrack*>(track.get());
    if (native == nullptr) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "foreign track"});
    auto sender = connection_->AddTrack(native->nativeTrack(), streamIDs);
    if (!sender.ok()) return runtime::fail(toError(sender.error()));
    return std::shared_ptr<RtpSender>(std::make_shared<LibWebRTCRtpSender>(core_, sender.MoveValue()));
  }
  runtime::Result<std::shared_ptr<RtpTransceiver>, WebRTCError> addTransceiver(const std::shared_ptr<MediaTrack>& track,
                                                                              const TransceiverInit& init) override {
    auto* native = dynamic_cast<NativeTrack*>(track.get());
    if (native == nullptr) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "foreign track"});
    lw::RtpTransceiverInit nativeInit;
    nativeInit.direction = toNative(init.direction);
    nativeInit.stream_ids = init.streamIDs;
    auto transceiver = connection_->AddTransceiver(native->nativeTrack(), nativeInit);
    if (!transceiver.ok()) return runtime::fail(toError(transceiver.error()));
    return std::shared_ptr<RtpTransceiver>(std::make_shared<LibWebRTCRtpTransceiver>(core_, transceiver.MoveValue()));
  }
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override {
    std::vector<std::shared_ptr<RtpTransceiver>> all;
    for (auto& transceiver : connection_->GetTransceivers()) {
      all.push_back(std::make_shared<LibWebRTCRtpTransceiver>(core_, transceiver));
    }
    return all;
  }
  runtime::Result<std::shared_ptr<DataChannel>, WebRTCError> createDataChannel(const std::string& label,
                                                                              const DataChannelInit& init) override {
    lw::DataChannelInit nativeInit;
    nativeInit.ordered = init.ordered;
    nativeInit.maxRetransmits = opt(init.maxRetransmits);
    nativeInit.maxRetransmitTime = opt(init.maxPacketLifeTimeMilliseconds);
    nativeInit.protocol = init.protocol;
    nativeInit.negotiated = init.negotiated;
    nativeInit.id = init.id.value_or(-1);
    auto channel = connection_->CreateDataChannelOrError(label, &nativeInit);
    if (!channel.ok()) return runtime::fail(toError(channel.error()));
    return std::shared_ptr<DataChannel>(std::make_shared<LibWebRTCDataChannel>(core_, channel.MoveValue()));
  }

  void createOffer(const OfferAnswerOptions& options, DescriptionCompletion completion) override {
    auto relay = makeCompletionRelay<DescriptionResult>(*core_->executor, std::move(completion),
                                                        runtime::fail(abandoned()));
    lw::PeerConnectionInterface::RTCOfferAnswerOptions nativeOptions;
    nativeOptions.ice_restart = options.iceRestart;
    connection_->CreateOffer(rtc::make_ref_counted<CreateDescriptionObserver>(relay).get(), nativeOptions);
  }
  void createAnswer(const OfferAnswerOptions& options, DescriptionCompletion completion) override {
    auto relay = makeCompletionRelay<DescriptionResult>(*core_->executor, std::move(completion),
                                                        runtime::fail(abandoned()));
    lw::PeerConnectionInterface::RTCOfferAnswerOptions nativeOptions;
    nativeOptions.ice_restart = options.iceRestart;
    connection_->CreateAnswer(rtc::make_ref_counted<CreateDescriptionObserver>(relay).get(), nativeOptions);
  }
  void setLocalDescription(const SessionDescription& description, VoidCompletion completion) override {
    auto relay = makeCompletionRelay<VoidResult>(*core_->executor, std::move(completion), runtime::fail(abandoned()));
    auto native = parse(description);
    if (!native.ok()) return relay->deliver(runtime::fail(native.error()));
    connection_->SetLocalDescription(std::move(native.value()), rtc::make_ref_counted<SetLocalObserver>(relay));
  }
  void setRemoteDescription(const SessionDescription& description, VoidCompletion completion) override {
    auto relay = makeCompletionRelay<VoidResult>(*core_->executor, std::move(completion), runtime::fail(abandoned()));
    auto native = parse(description);
    if (!native.ok()) return relay->deliver(runtime::fail(native.error()));
    connection_->SetRemoteDescription(std::move(native.value()), rtc::make_ref_counted<SetRemoteObserver>(relay));
  }
  void addIceCandidate(const IceCandidate& candidate, VoidCompletion completion) override {
    auto relay = makeCompletionRelay<VoidResult>(*core_->executor, std::move(completion), runtime::fail(abandoned()));
    lw::SdpParseError error;
    std::unique_ptr<lw::IceCandidateInterface> native(
        lw::CreateIceCandidate(candidate.sdpMid.value_or(""), candidate.sdpMLineIndex, candidate.candidate, &error));
    if (!native) return relay->deliver(runtime::fail(WebRTCError{WebRTCErrorType::syntaxError, error.description}));
    connection_->AddIceCandidate(std::move(native), [relay](lw::RTCError result) {
      relay->deliver(result.ok() ? VoidResult() : VoidResult(runtime::fail(toError(result))));
    });
  }
  std::optional<SessionDescription> localDescription() const override {
    return core_->signaling->BlockingCall([&] { return copy(connection_->local_description()); });
  }
  std::optional<SessionDescription> remoteDescription() const override {
    return core_->signaling->BlockingCall([&] { return copy(connection_->remote_description()); });
  }
  void restartIce() override { connection_->RestartIce(); }
  PeerConnectionConfiguration configuration() const override {
    const auto native = connection_->GetConfiguration();
    PeerConnectionConfiguration configuration;
    for (const auto& server : native.servers) {
      IceServer plain;
      plain.urls = server.urls;
      if (plain.urls.empty() && !server.uri.empty()) plain.urls.push_back(server.uri);
      if (!server.username.empty()) plain.username = server.username;
      if (!server.password.empty()) plain.credential = server.password;
      configuration.iceServers.push_back(std::move(plain));
    }
    using P = lw::PeerConnectionInterface;
    configuration.bundlePolicy = native.bundle_policy == P::kBundlePolicyMaxBundle   ? BundlePolicy::maxBundle
                                 : native.bundle_policy == P::kBundlePolicyMaxCompat ? BundlePolicy::maxCompat
                                                                                     : BundlePolicy::balanced;
    configuration.rtcpMuxPolicy =
        native.rtcp_mux_policy == P::kRtcpMuxPolicyRequire ? RtcpMuxPolicy::require : RtcpMuxPolicy::negotiate;
    configuration.iceTransportPolicy = native.type == P::kRelay ? IceTransportPolicy::relay : IceTransportPolicy::all;
    configuration.dscp = native.dscp();
    return configuration;
  }
  runtime::Result<void, WebRTCError> setConfiguration(const PeerConnectionConfiguration& configuration) override {
    auto native = connection_->GetConfiguration();
    apply(configuration, native);
    const lw::RTCError error = connection_->SetConfiguration(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }
  runtime::Result<void, WebRTCError> setBitrate(const BitrateSettings& settings) override {
    lw::BitrateSettings native;
    native.min_bitrate_bps = opt(settings.minBitrateBps);
    native.start_bitrate_bps = opt(settings.startBitrateBps);
    native.max_bitrate_bps = opt(settings.maxBitrateBps);
    const lw::RTCError error = connection_->SetBitrate(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }
  PeerConnectionState connectionState() const override { return fromNative(connection_->peer_connection_state()); }
  void getStats(StatsCompletion completion) override {
    auto relay = makeCompletionRelay<StatsReport>(*core_->executor, std::move(completion), StatsReport{});
    connection_->GetStats(rtc::make_ref_counted<StatsObserver>(relay).get());
  }
  void setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver> observer,
                              RemoteVideoObserverOptions options = {}) override {
    events_->setVideoObserver(std::move(observer), options);
  }
  void close() override { connection_->Close(); }

  static void apply(const PeerConnectionConfiguration& configuration,
                    lw::PeerConnectionInterface::RTCConfiguration& native) {
    using P = lw::PeerConnectionInterface;
    native.sdp_semantics = lw::SdpSemantics::kUnifiedPlan;
    native.servers.clear();
    for (const IceServer& server : configuration.iceServers) {
      P::IceServer nativeServer;
      nativeServer.urls = server.urls;
      nativeServer.username = server.username.value_or("");
      nativeServer.password = server.credential.value_or("");
      native.servers.push_back(std::move(nativeServer));
    }
    native.bundle_policy = configuration.bundlePolicy == BundlePolicy::maxBundle   ? P::kBundlePolicyMaxBundle
                           : configuration.bundlePolicy == BundlePolicy::maxCompat ? P::kBundlePolicyMaxCompat
                                                                                   : P::kBundlePolicyBalanced;
    native.rtcp_mux_policy =
        configuration.rtcpMuxPolicy == RtcpMuxPolicy::require ? P::kRtcpMuxPolicyRequire : P::kRtcpMuxPolicyNegotiate;
    native.type = configuration.iceTransportPolicy == IceTransportPolicy::relay ? P::kRelay : P::kAll;
    native.set_dscp(configuration.dscp);
  }

 private:
  static runtime::Result<std::unique_ptr<lw::SessionDescriptionInterface>, WebRTCError> parse(
      const SessionDescription& description) {
    lw::SdpParseError error;
    auto native = lw::CreateSessionDescription(toNative(description.type), description.sdp, &error);
    // Only the parser's description: the offending line may carry ICE credentials.
    if (!native) return runtime::fail(WebRTCError{WebRTCErrorType::syntaxError, error.description});
    return native;
  }
  static std::optional<SessionDescription> copy(const lw::SessionDescriptionInterface* native) {
    if (native == nullptr) return std::nullopt;
    SessionDescription description{fromNative(native->GetType()), {}};
    native->ToString(&description.sdp);
    return description;
  }

  const PeerConnectionID id_;
  std::shared_ptr<FactoryCore> core_;
  std::unique_ptr<ConnectionEvents> events_;
  rtc::scoped_refptr<lw::PeerConnectionInterface> connection_;
};

}  // namespace

WebRTCError toError(const lw::RTCError& error) {
  WebRTCErrorType type = WebRTCErrorType::internalError;
  switch (error.type()) {
    case lw::RTCErrorType::UNSUPPORTED_OPERATION:
      type = WebRTCErrorType::unsupportedOperation;
      break;
    case lw::RTCErrorType::UNSUPPORTED_PARAMETER:
      type = WebRTCErrorType::unsupportedParameter;
      break;
    case lw::RTCErrorType::INVALID_PARAMETER:
      type = WebRTCErrorType::invalidParameter;
      break;
    case lw::RTCErrorType::INVALID_RANGE:
      type = WebRTCErrorType::invalidRange;
      break;
    case lw::RTCErrorType::SYNTAX_ERROR:
      type = WebRTCErrorType::syntaxError;
      break;
    case lw::RTCErrorType::INVALID_STATE:
      type = WebRTCErrorType::invalidState;
      break;
    case lw::RTCErrorType::INVALID_MODIFICATION:
      type = WebRTCErrorType::invalidModification;
      break;
    case lw::RTCErrorType::NETWORK_ERROR:
      type = WebRTCErrorType::networkError;
      break;
    case lw::RTCErrorType::RESOURCE_EXHAUSTED:
      type = WebRTCErrorType::resourceExhausted;
      break;
    case lw::RTCErrorType::OPERATION_ERROR_WITH_DATA:
      type = WebRTCErrorType::operationErrorWithData;
      break;
    default:
      type = WebRTCErrorType::internalError;
      break;
  }
  return WebRTCError{type, error.message()};
}

lw::RtpCodecCapability toNative(const RtpCodecCapability& codec) {
  lw::RtpCodecCapability native;
  native.kind = codec.kind == MediaKind::audio ? cricket::MEDIA_TYPE_AUDIO : cricket::MEDIA_TYPE_VIDEO;
  native.name = codec.name;
  native.clock_rate = opt(codec.clockRate);
  native.num_channels = opt(codec.channels);
  native.preferred_payload_type = opt(codec.preferredPayloadType);
  for (const auto& [key, value] : codec.parameters) native.parameters[key] = value;
  return native;
}

RtpCodecCapability fromNative(const lw::RtpCodecCapability& native) {
  RtpCodecCapability codec;
  codec.kind = native.kind == cricket::MEDIA_TYPE_AUDIO ? MediaKind::audio : MediaKind::video;
  codec.name = native.name;
  codec.clockRate = opt(native.clock_rate);
  codec.channels = opt(native.num_channels);
  codec.preferredPayloadType = opt(native.preferred_payload_type);
  codec.parameters = {native.parameters.begin(), native.parameters.end()};
  return codec;
}

runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
    std::shared_ptr<FactoryCore> core, const PeerConnectionConfiguration& configuration,
    std::weak_ptr<webrtc::PeerConnectionObserver> observer) {
  const PeerConnectionID id = allocatePeerConnectionID();
  auto events = std::make_unique<ConnectionEvents>(id, core, std::move(observer));
  lw::PeerConnectionInterface::RTCConfiguration native;
  LibWebRTCPeerConnection::apply(configuration, native);
  lw::PeerConnectionDependencies dependencies(events.get());
  auto connection = core->factory->CreatePeerConnectionOrError(native, std::move(dependencies));
  if (!connection.ok()) return runtime::fail(toError(connection.error()));
  return std::shared_ptr<PeerConnection>(
      std::make_shared<LibWebRTCPeerConnection>(id, std::move(core), std::move(events), connection.MoveValue()));
}

}  // namespace vesk::platform::webrtc::backend
