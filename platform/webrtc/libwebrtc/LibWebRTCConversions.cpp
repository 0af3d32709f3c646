/*
 * Translates values between the stack's types and ours, one function per type and direction. The
 * enum functions map case by case and end in a fallback for a value that matches no case, so they
 * return something for any input. The structure functions build on them and on opt, which carries
 * absent values across as absent. Nothing here holds state, takes a lock or reports failure, so
 * calls do not depend on each other or on their order.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCConversions.h"

namespace vesk::platform::webrtc::backend {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// type. The return after it is reached only by a value outside the listed ones. The other
// enum-to-enum switches below are built the same way.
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

// Mirrors toNative above, so each of the four types survives a round trip; a change to one switch
// needs the same change in the other.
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

// An unlisted value reads as new and not as failed or closed, which an observer could take for the
// end of the connection.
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
    // The stack's enum ends in kIceConnectionMax, which marks its size and is no real state. It
    // shares the closed case so that the switch names it without giving it a meaning of its own.
    case S::kIceConnectionMax:
      return IceConnectionState::closed;
  }
  return IceConnectionState::new_;
}

// An unlisted value falls back to new, so it cannot be mistaken for complete, which could end a
// wait for candidates early.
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

// Falls back to closed, unlike the connection states above, which fall back to their initial
// value: a channel in an unlisted state is not presented as usable.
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

// Tests for audio alone, so every other media type comes out as video. Callers that may hold a
// data type have to sort it out before calling.
MediaKind fromNative(cricket::MediaType type) {
  return type == cricket::MEDIA_TYPE_AUDIO ? MediaKind::audio : MediaKind::video;
}

// Stopped is kept apart from inactive: an inactive transceiver can be given another direction, a
// stopped one cannot. An unlisted value becomes inactive, which claims no media flow.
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

// Both priority functions fall back to low, the default priority in WebRTC, so an unlisted value
// does not raise a stream above the others.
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

// Disabled is a value of its own and differs from having no preference, which RtpParameters
// handles separately. Both directions fall back to balanced.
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

// --- Statistics: the stack's report as plain objects. Booleans become 1 and 0, as the
// statistics parser reads them; sequences and maps are left out.
StatsReport convertReport(const lw::RTCStatsReport& report) {
  StatsReport plain;
  // A double holds whole numbers exactly up to 2^53, about 9.007e15, so even microseconds counted
  // from 1970, around 1.7e15, lose nothing.
  plain.timestampMicroseconds = static_cast<double>(report.timestamp_us());
  for (const lw::RTCStats& stats : report) {
    StatsObject object{stats.id(), stats.type(), {}};
    for (const lw::RTCStatsMemberInterface* member : stats.Members()) {
      // An undefined member is left out rather than written as 0, so a reader can tell a value
      // that was not reported from a measured zero.
      if (!member->is_defined()) continue;
      using M = lw::RTCStatsMemberInterface;
      // The tag picks the cast, so each case must name the exact member type its tag stands for.
      // Integers are widened to 64 bits with their signedness kept: an int32 of -5 stays a signed
      // -5, a uint32 of 4000000000 stays unsigned.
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
    // Added even when no member was kept, so the plain report has one object for each native one,
    // in the same order.
    plain.objects.push_back(std::move(object));
  }
  return plain;
}


// Encodings and codecs keep their native order, so index i means the same encoding on both sides.
// Native fields that are not assigned here are lost, so the result is not enough to rebuild the
// native parameters.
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
  // Without a native preference the field keeps whatever default RtpParameters gives it.
  if (native.degradation_preference) parameters.degradationPreference = fromNative(*native.degradation_preference);
  return parameters;
}

// Types outside the named cases, among them the stack's own internal error, become internalError,
// and only the message still tells them apart. The success type would land there too, so call this
// only for a failure.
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

// Optional fields stay empty when unset: H.264 with a clock rate of 90000 and no channel count
// leaves num_channels empty, while Opus sets 48000 and 2.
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

// Reverse of the function above, field for field, so an audio or video capability read from the
// stack can be handed back through toNative with these fields intact.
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


}  // namespace vesk::platform::webrtc::backend
