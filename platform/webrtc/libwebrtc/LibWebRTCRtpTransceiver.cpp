/*
 * Adapts the stack's RTP senders and transceivers to the platform interfaces. Each wrapper holds
 * the native object and a share of the factory core, and caches no state of its own, so a getter
 * asks the native object on every call. Setters translate the values, hand them over in one native
 * call and turn its error into a WebRTCError.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCRtpTransceiver.h"

#include <algorithm>

#include "platform/webrtc/libwebrtc/LibWebRTCConversions.h"

namespace vesk::platform::webrtc::backend {
namespace {

class LibWebRTCRtpSender final : public RtpSender {
 public:
  LibWebRTCRtpSender(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::RtpSenderInterface> sender)
      : core_(std::move(core)), sender_(std::move(sender)) {}

  MediaKind kind() const override { return fromNative(sender_->media_type()); }
  std::optional<std::string> trackID() const override {
    // A sender can exist without a track, in which case there is no id to report.
    auto track = sender_->track();
    return track ? std::optional<std::string>(track->id()) : std::nullopt;
  }
  RtpParameters parameters() const override { return fromNative(sender_->GetParameters()); }
  runtime::Result<void, WebRTCError> setParameters(const RtpParameters& parameters) override {
    // Written over fresh parameters so that the stack's own bookkeeping is current.
    lw::RtpParameters native = sender_->GetParameters();
    // Encodings are matched by position, so the counts must agree. With three native encodings and
    // two given, the call fails here, before anything is handed to the stack.
    if (native.encodings.size() != parameters.encodings.size()) {
      return runtime::fail(
          WebRTCError{WebRTCErrorType::invalidModification, "the number of encodings cannot change"});
    }
    // Only the fields assigned below are replaced. Everything else in a native encoding keeps the
    // value just read from the stack.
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
    // An absent preference is written as absent, which clears one set earlier instead of leaving
    // it in place.
    native.degradation_preference =
        parameters.degradationPreference ? absl::optional<lw::DegradationPreference>(toNative(*parameters.degradationPreference))
                                         : absl::nullopt;
    const lw::RTCError error = sender_->SetParameters(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }

 private:
  // Members are destroyed in reverse order, so the native sender is let go while the core is still
  // held. Keep the core declared first.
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
    // Each call makes a new wrapper over the same native sender, so two results differ as pointers
    // though they act on one sender.
    return std::make_shared<LibWebRTCRtpSender>(core_, native_->sender());
  }
  runtime::Result<void, WebRTCError> setCodecPreferences(const std::vector<RtpCodecCapability>& codecs) override {
    // The stack compares preferences with its own capability objects, so each one is taken
    // from the stack's lists when it is there.
    const auto type = native_->media_type();
    // Both lists are asked for by media kind and held as local copies, since the search below
    // keeps iterators into them.
    auto sendable = core_->factory->GetRtpSenderCapabilities(type).codecs;
    auto receivable = core_->factory->GetRtpReceiverCapabilities(type).codecs;
    std::vector<lw::RtpCodecCapability> native;
    // The order of the input is the order of preference, so the native list is built in that same
    // order, one entry for each codec.
    for (const RtpCodecCapability& codec : codecs) {
      const auto same = [&](const lw::RtpCodecCapability& c) { return backend::fromNative(c) == codec; };
      // The comparison is made in the platform's type, by converting the native entry. The sending
      // list is searched first; a codec that can only be received is then found in the second
      // list.
      if (auto it = std::find_if(sendable.begin(), sendable.end(), same); it != sendable.end()) {
        native.push_back(*it);
      } else if (auto it2 = std::find_if(receivable.begin(), receivable.end(), same); it2 != receivable.end()) {
        native.push_back(*it2);
      } else {
        // A codec in neither list is still passed on, converted field by field, so that the stack
        // decides whether to accept it and its error reaches the caller.
        native.push_back(backend::toNative(codec));
      }
    }
    const lw::RTCError error = native_->SetCodecPreferences(native);
    if (!error.ok()) return runtime::fail(toError(error));
    return {};
  }

 private:
  // Declared before the native transceiver so that it is released after it.
  std::shared_ptr<FactoryCore> core_;
  rtc::scoped_refptr<lw::RtpTransceiverInterface> native_;
};

}  // namespace

std::shared_ptr<RtpSender> makeRtpSender(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::RtpSenderInterface> sender) {
  return std::make_shared<LibWebRTCRtpSender>(std::move(core), std::move(sender));
}

std::shared_ptr<RtpTransceiver> makeRtpTransceiver(std::shared_ptr<FactoryCore> core,
                                                   rtc::scoped_refptr<lw::RtpTransceiverInterface> transceiver) {
  return std::make_shared<LibWebRTCRtpTransceiver>(std::move(core), std::move(transceiver));
}

}  // namespace vesk::platform::webrtc::backend
