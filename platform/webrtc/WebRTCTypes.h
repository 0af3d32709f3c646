#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Plain values exchanged with the WebRTC stack through our own interface. None of them carries
// a type of the stack, so code above this layer compiles without the stack's headers.
namespace vesk::platform::webrtc {

// Identity of one peer connection in this process: never 0 and never reused. Every event of a
// peer connection carries it, so that events of a replaced connection can be recognised.
using PeerConnectionID = std::uint64_t;
// Identity of one data channel in this process: never 0 and never reused.
using DataChannelID = std::uint64_t;

// The stack's error categories, named as the stack names them.
enum class WebRTCErrorType {
  unsupportedOperation,
  unsupportedParameter,
  invalidParameter,
  invalidRange,
  syntaxError,
  invalidState,
  invalidModification,
  networkError,
  resourceExhausted,
  internalError,
  operationErrorWithData,
};

// An error as the stack reported it. The message is the stack's own text and is passed on
// unchanged; it never carries secrets (descriptions and candidates are not copied into it).
struct WebRTCError {
  WebRTCErrorType type = WebRTCErrorType::internalError;
  std::string message;

  bool operator==(const WebRTCError&) const = default;
};

const char* webRTCErrorTypeName(WebRTCErrorType type);

enum class SdpType { offer, prAnswer, answer, rollback };

const char* sdpTypeName(SdpType type);

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;

  bool operator==(const SessionDescription&) const = default;
};

struct IceCandidate {
  std::optional<std::string> sdpMid;  // absent stays absent
  int sdpMLineIndex = 0;
  std::string candidate;  // the "candidate:..." line

  bool operator==(const IceCandidate&) const = default;
};

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  bool operator==(const IceServer&) const = default;
};

enum class BundlePolicy { balanced, maxBundle, maxCompat };
enum class RtcpMuxPolicy { negotiate, require };
enum class IceTransportPolicy { all, relay };

// The settings of a peer connection that the host chooses. Every peer connection uses unified
// plan; settings not listed here keep the stack's values, also across `setConfiguration`.
struct PeerConnectionConfiguration {
  std::vector<IceServer> iceServers;
  BundlePolicy bundlePolicy = BundlePolicy::balanced;
  RtcpMuxPolicy rtcpMuxPolicy = RtcpMuxPolicy::require;
  IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
  bool dscp = false;

  bool operator==(const PeerConnectionConfiguration&) const = default;
};

// `new_`: the trailing underscore only avoids the keyword.
enum class PeerConnectionState { new_, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { new_, checking, connected, completed, failed, disconnected, closed };
enum class IceGatheringState { new_, gathering, complete };
enum class SignalingState { stable, haveLocalOffer, haveLocalPrAnswer, haveRemoteOffer, haveRemotePrAnswer, closed };

const char* peerConnectionStateName(PeerConnectionState state);

enum class MediaKind { audio, video };
enum class TransceiverDirection { sendRecv, sendOnly, recvOnly, inactive, stopped };

struct TransceiverInit {
  TransceiverDirection direction = TransceiverDirection::sendRecv;
  std::vector<std::string> streamIDs;
};

// One codec the stack can send or receive, as used for codec preferences.
struct RtpCodecCapability {
  MediaKind kind = MediaKind::video;
  std::string name;  // "H264", "opus", "rtx", ...
  std::optional<int> clockRate;
  std::optional<int> channels;
  std::optional<int> preferredPayloadType;
  std::map<std::string, std::string> parameters;  // format parameters, e.g. "profile-level-id"

  bool operator==(const RtpCodecCapability&) const = default;
};

enum class NetworkPriority { veryLow, low, medium, high };
enum class DegradationPreference { disabled, maintainFramerate, maintainResolution, balanced };

struct RtpEncodingParameters {
  bool active = true;
  std::optional<int> minBitrateBps;
  std::optional<int> maxBitrateBps;
  std::optional<double> maxFramerate;
  std::optional<double> scaleResolutionDownBy;
  double bitratePriority = 1.0;
  NetworkPriority networkPriority = NetworkPriority::low;

  bool operator==(const RtpEncodingParameters&) const = default;
};

// A negotiated codec of a sender.
struct RtpCodecParameters {
  MediaKind kind = MediaKind::video;
  std::string name;
  int payloadType = 0;
  std::optional<int> clockRate;
  std::optional<int> channels;
  std::map<std::string, std::string> parameters;

  bool operator==(const RtpCodecParameters&) const = default;
};

// A sender's parameters. Writing them back keeps the stack's own bookkeeping (transaction,
// header extensions) of the moment of writing; the number of encodings must not change.
struct RtpParameters {
  std::vector<RtpEncodingParameters> encodings;
  std::vector<RtpCodecParameters> codecs;
  std::optional<DegradationPreference> degradationPreference;

  bool operator==(const RtpParameters&) const = default;
};

// Bandwidth-estimation limits of a whole peer connection, in bits per second.
struct BitrateSettings {
  std::optional<int> minBitrateBps;
  std::optional<int> startBitrateBps;
  std::optional<int> maxBitrateBps;

  bool operator==(const BitrateSettings&) const = default;
};

struct DataChannelInit {
  bool ordered = true;
  std::optional<int> maxRetransmits;
  std::optional<int> maxPacketLifeTimeMilliseconds;
  std::string protocol;
  bool negotiated = false;
  std::optional<int> id;

  bool operator==(const DataChannelInit&) const = default;
};

enum class DataChannelState { connecting, open, closing, closed };

struct DataChannelMessage {
  std::vector<std::uint8_t> data;
  bool binary = true;

  bool operator==(const DataChannelMessage&) const = default;
};

struct OfferAnswerOptions {
  bool iceRestart = false;
};

// Processing switches of an audio source; absent leaves the stack's default.
struct AudioSourceOptions {
  std::optional<bool> echoCancellation;
  std::optional<bool> autoGainControl;
  std::optional<bool> noiseSuppression;
  std::optional<bool> highpassFilter;
};

enum class VideoPixelFormat { bgra, i420, nv12 };

// A borrowed picture handed to a video source; the pixels only need to live for the call.
// BGRA uses plane 0; I420 uses planes 0 (Y), 1 (U) and 2 (V); NV12 uses planes 0 (Y) and 1
// (interleaved U and V, one pair per 2x2 block of pixels).
struct VideoFrameView {
  VideoPixelFormat format = VideoPixelFormat::bgra;
  int width = 0;
  int height = 0;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  std::int64_t timestampMicros = 0;
};

// Whether a video source takes `frame`: a positive size and every plane its format uses.
// Others are dropped.
bool isPushableVideoFrame(const VideoFrameView& frame);

// The pixels of one decoded frame, copied out of the stack: I420 in the colours the sender
// encoded, planes packed without padding. Y holds width x height bytes, U and V each hold
// chromaWidth() x chromaHeight() bytes; the stride of a plane is its width.
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;

  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
};

// What is reported of one decoded remote video frame.
struct ReceivedVideoFrame {
  int width = 0;
  int height = 0;
  std::int64_t timestampMicros = 0;
  // The decoded pixels, only for an observer registered with `withPixels`; null otherwise.
  // Shared and immutable, so holding a frame past the call costs no copy.
  std::shared_ptr<const I420Picture> pixels;
};

// How a remote-video observer is fed. Pixels cost a copy of every decoded frame on the
// decoder's thread, so only observers that look at the picture ask for them; an observer that
// counts frames or reads their size pays nothing.
struct RemoteVideoObserverOptions {
  bool withPixels = false;
};

struct RemoteTrackInfo {
  MediaKind kind = MediaKind::video;
  std::string trackID;
  std::optional<std::string> mid;
};

}  // namespace vesk::platform::webrtc

namespace vesk::platform::webrtc {

// Fresh process-wide identities for backends; thread-safe.
PeerConnectionID allocatePeerConnectionID();
DataChannelID allocateDataChannelID();

}  // namespace vesk::platform::webrtc
