/*
 * Declares the functions that translate the stack's enums, parameters and statistics into the
 * backend's own types, and many of the enums back, with opt bridging the two optional types. The
 * overloads share the names toNative and fromNative, so the argument's type picks the conversion.
 */
#pragma once

// Conversions between the stack's values and ours, for the backend's sources only.

#include <optional>

#include "api/stats/rtc_stats_report.h"
#include "platform/webrtc/StatsReport.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {

lw::SdpType toNative(SdpType type);
SdpType fromNative(lw::SdpType type);
PeerConnectionState fromNative(lw::PeerConnectionInterface::PeerConnectionState state);
IceConnectionState fromNative(lw::PeerConnectionInterface::IceConnectionState state);
IceGatheringState fromNative(lw::PeerConnectionInterface::IceGatheringState state);
SignalingState fromNative(lw::PeerConnectionInterface::SignalingState state);
DataChannelState fromNative(lw::DataChannelInterface::DataState state);
MediaKind fromNative(cricket::MediaType type);
TransceiverDirection fromNative(lw::RtpTransceiverDirection direction);
lw::RtpTransceiverDirection toNative(TransceiverDirection direction);
lw::Priority toNative(NetworkPriority priority);
NetworkPriority fromNative(lw::Priority priority);
lw::DegradationPreference toNative(DegradationPreference preference);
DegradationPreference fromNative(lw::DegradationPreference preference);
RtpParameters fromNative(const lw::RtpParameters& native);

// The stack's statistics report as plain objects.
StatsReport convertReport(const lw::RTCStatsReport& report);

// An empty value stays empty and a present one is copied, so 0 remains distinct from absent.
template <class T>
std::optional<T> opt(const absl::optional<T>& value) {
  return value ? std::optional<T>(*value) : std::nullopt;
}
// Needs absl::optional to be a type of its own: were it an alias of std::optional, both templates
// would have the same signature and clash.
template <class T>
absl::optional<T> opt(const std::optional<T>& value) {
  return value ? absl::optional<T>(*value) : absl::nullopt;
}

}  // namespace vesk::platform::webrtc::backend
