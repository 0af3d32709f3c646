/*
 * Implements PeerConnection on top of the WebRTC stack's own connection. Calls translate the
 * host's types to native ones and forward them; immediate results come back as a Result, while
 * asynchronous ones go through a completion relay tied to the core's executor and fed by an
 * observer or a lambda. createPeerConnection() builds the event receiver first, then the native
 * connection that points to it, then the wrapper that owns both, and teardown runs the opposite
 * way. Descriptions are read on the signaling thread and leave it as plain text.
 */
#include <algorithm>

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "platform/webrtc/CompletionRelay.h"
#include "platform/webrtc/libwebrtc/LibWebRTCConnectionEvents.h"
#include "platform/webrtc/libwebrtc/LibWebRTCConversions.h"
#include "platform/webrtc/libwebrtc/LibWebRTCDataChannel.h"
#include "platform/webrtc/libwebrtc/LibWebRTCRtpTransceiver.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {
namespace {

using VoidResult = runtime::Result<void, WebRTCError>;
using DescriptionResult = runtime::Result<SessionDescription, WebRTCError>;

// Given to the description and void relays as they are made, next to the completion. getStats()
// passes an empty report instead, since its completion has no error to carry.
WebRTCError abandoned() { return WebRTCError{WebRTCErrorType::internalError, "operation abandoned"}; }

// --- Completion observers: each holds a relay that carries the result to the executor.

class CreateDescriptionObserver : public lw::CreateSessionDescriptionObserver {
 public:
  explicit CreateDescriptionObserver(std::shared_ptr<CompletionRelay<DescriptionResult>> relay)
      : relay_(std::move(relay)) {}
  void OnSuccess(lw::SessionDescriptionInterface* description) override {
    // The stack hands over ownership with the raw pointer, so it is wrapped before anything else
    // can return or throw.
    std::unique_ptr<lw::SessionDescriptionInterface> owned(description);
    std::string sdp;
    owned->ToString(&sdp);
    // Only the type and the SDP text travel on; the native description is freed when this callback
    // returns.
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
    // One callback covers both outcomes, told apart by error.ok(). Both arms are spelled as
    // VoidResult to give the conditional a single type.
    relay_->deliver(error.ok() ? VoidResult() : VoidResult(runtime::fail(toError(error))));
  }

 private:
  std::shared_ptr<CompletionRelay<VoidResult>> relay_;
};

// Twin of SetLocalObserver, needed because the stack declares a separate interface and callback
// name for each direction.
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
    // A null report becomes an empty one, so the completion still gets a value.
    relay_->deliver(report ? convertReport(*report) : StatsReport{});
  }

 private:
  std::shared_ptr<CompletionRelay<StatsReport>> relay_;
};


class LibWebRTCPeerConnection final : public PeerConnection {
 public:
  LibWebRTCPeerConnection(PeerConnectionID id, std::shared_ptr<FactoryCore> core,
                          std::unique_ptr<ConnectionEvents> events,
                          rtc::scoped_refptr<lw::PeerConnectionInterface> connection)
      : id_(id), core_(std::move(core)), events_(std::move(events)), connection_(std::move(connection)) {}
  ~LibWebRTCPeerConnection() override {
    // The native connection is shut down first, and the sinks are detached while it is still
    // referenced. Releasing it earlier would leave detachSinks() to work after the connection
    // might be gone.
    connection_->Close();
    events_->detachSinks();
    connection_ = nullptr;  // before the events object it points to
  }

  PeerConnectionID id() const override { return id_; }

  runtime::Result<std::shared_ptr<RtpSender>, WebRTCError> addTrack(const std::shared_ptr<MediaTrack>& track,
                                                                    const std::vector<std::string>& streamIDs) override {
    // Only tracks that also implement NativeTrack can be unwrapped. A null `track` takes the same
    // path: the cast of a null pointer yields null, and the caller gets invalidParameter.
    auto* native = dynamic_cast<NativeTrack*>(track.get());
    if (native == nullptr) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "foreign track"});
    auto sender = connection_->AddTrack(native->nativeTrack(), streamIDs);
    if (!sender.ok()) return runtime::fail(toError(sender.error()));
    return makeRtpSender(core_, sender.MoveValue());
  }
  // Unlike addTrack(), which lets the stack reuse a suitable transceiver, this asks for a new one
  // with the given direction and streams.
  runtime::Result<std::shared_ptr<RtpTransceiver>, WebRTCError> addTransceiver(const std::shared_ptr<MediaTrack>& track,
                                                                              const TransceiverInit& init) override {
    auto* native = dynamic_cast<NativeTrack*>(track.get());
    if (native == nullptr) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "foreign track"});
    lw::RtpTransceiverInit nativeInit;
    nativeInit.direction = toNative(init.direction);
    nativeInit.stream_ids = init.streamIDs;
    auto transceiver = connection_->AddTransceiver(native->nativeTrack(), nativeInit);
    if (!transceiver.ok()) return runtime::fail(toError(transceiver.error()));
    return makeRtpTransceiver(core_, transceiver.MoveValue());
  }
  // Built from the native list on each call and in its order; this class keeps no list of its own.
  // Empty when the connection has no transceivers.
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override {
    std::vector<std::shared_ptr<RtpTransceiver>> all;
    for (auto& transceiver : connection_->GetTransceivers()) {
      all.push_back(makeRtpTransceiver(core_, transceiver));
    }
    return all;
  }
  runtime::Result<std::shared_ptr<DataChannel>, WebRTCError> createDataChannel(const std::string& label,
                                                                              const DataChannelInit& init) override {
    lw::DataChannelInit nativeInit;
    nativeInit.ordered = init.ordered;
    // The two limits are alternatives in WebRTC: a caller sets at most one, and a channel with
    // neither is fully reliable.
    nativeInit.maxRetransmits = opt(init.maxRetransmits);
    nativeInit.maxRetransmitTime = opt(init.maxPacketLifeTimeMilliseconds);
    nativeInit.protocol = init.protocol;
    nativeInit.negotiated = init.negotiated;
    // -1 tells the stack that no id was chosen, so it assigns one itself. An explicit 0 is a valid
    // id and passes through unchanged. With `negotiated` set, both peers must name the same id.
    nativeInit.id = init.id.value_or(-1);
    auto channel = connection_->CreateDataChannelOrError(label, &nativeInit);
    if (!channel.ok()) return runtime::fail(toError(channel.error()));
    return makeDataChannel(core_, channel.MoveValue());
  }

  void createOffer(const OfferAnswerOptions& options, DescriptionCompletion completion) override {
    auto relay = makeCompletionRelay<DescriptionResult>(*core_->executor, std::move(completion),
                                                        runtime::fail(abandoned()));
    lw::PeerConnectionInterface::RTCOfferAnswerOptions nativeOptions;
    nativeOptions.ice_restart = options.iceRestart;
    // The temporary reference lasts until the end of this statement. The stack takes its own
    // during the call, which keeps the observer, and through it the relay, alive until the result
    // arrives.
    connection_->CreateOffer(rtc::make_ref_counted<CreateDescriptionObserver>(relay).get(), nativeOptions);
  }
  // Needs a remote offer to be applied first; without one the stack reports failure through
  // OnFailure(), and the completion receives that error.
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
    // A parse failure also goes through the relay, so the caller learns of it by the completion,
    // as with an error from the stack, and the connection is not touched.
    if (!native.ok()) return relay->deliver(runtime::fail(native.error()));
    connection_->SetLocalDescription(std::move(native.value()), rtc::make_ref_counted<SetLocalObserver>(relay));
  }
  // Has to succeed before addIceCandidate() can, since the stack refuses candidates while there is
  // no remote description.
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
    // Text that does not parse ends here as syntaxError; a candidate that parses but is refused by
    // the connection is reported by the callback below.
    if (!native) return relay->deliver(runtime::fail(WebRTCError{WebRTCErrorType::syntaxError, error.description}));
    // The relay is captured by value because the callback may run after this method has returned.
    connection_->AddIceCandidate(std::move(native), [relay](lw::RTCError result) {
      relay->deliver(result.ok() ? VoidResult() : VoidResult(runtime::fail(toError(result))));
    });
  }
  std::optional<SessionDescription> localDescription() const override {
    // The native pointer belongs to the connection and may be replaced on the signaling thread, so
    // fetching it and copying its text must be one task there. Capturing by reference is fine
    // because the caller blocks until the task is done.
    return core_->signaling->BlockingCall([&] { return copy(connection_->local_description()); });
  }
  std::optional<SessionDescription> remoteDescription() const override {
    return core_->signaling->BlockingCall([&] { return copy(connection_->remote_description()); });
  }
  void restartIce() override { connection_->RestartIce(); }
  PeerConnectionConfiguration configuration() const override {
    // Read back from the stack rather than from a stored copy, so it reflects the last
    // setConfiguration() that succeeded.
    const auto native = connection_->GetConfiguration();
    PeerConnectionConfiguration configuration;
    for (const auto& server : native.servers) {
      IceServer plain;
      plain.urls = server.urls;
      // `uri` is the stack's older single-address field. It counts only when `urls` is empty, and
      // then becomes a list of one.
      if (plain.urls.empty() && !server.uri.empty()) plain.urls.push_back(server.uri);
      // Mirrors apply(), which writes an unset name or credential as an empty string. A name
      // explicitly set to empty therefore comes back as unset.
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
    // apply() writes only kRelay or kAll, so this two-way test recovers what it stored.
    configuration.iceTransportPolicy = native.type == P::kRelay ? IceTransportPolicy::relay : IceTransportPolicy::all;
    configuration.dscp = native.dscp();
    return configuration;
  }
  runtime::Result<void, WebRTCError> setConfiguration(const PeerConnectionConfiguration& configuration) override {
    // Starting from the current configuration keeps every native setting that apply() does not
    // write. A fresh one would reset those to defaults, and the stack rejects changes to some of
    // them.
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
    // Values are in bits per second. The stack checks them against each other: a minimum of 500000
    // with a maximum of 300000 is refused, and the error is returned.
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
  // Leaves connection_ and events_ in place, so later calls still reach a closed native connection
  // instead of a null one. The destructor closes again, which the stack accepts.
  void close() override { connection_->Close(); }

  // Static because createPeerConnection() needs it before any wrapper exists. `native` may be
  // fresh or, from setConfiguration(), already filled, so fields not assigned here keep their
  // values.
  static void apply(const PeerConnectionConfiguration& configuration,
                    lw::PeerConnectionInterface::RTCConfiguration& native) {
    using P = lw::PeerConnectionInterface;
    // addTransceiver() and transceivers() depend on this; the stack offers them only under Unified
    // Plan.
    native.sdp_semantics = lw::SdpSemantics::kUnifiedPlan;
    // Without this, replacing one server by another through setConfiguration() would leave two in
    // the list.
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
  // On success the caller owns the native description and moves it into the stack.
  static runtime::Result<std::unique_ptr<lw::SessionDescriptionInterface>, WebRTCError> parse(
      const SessionDescription& description) {
    lw::SdpParseError error;
    auto native = lw::CreateSessionDescription(toNative(description.type), description.sdp, &error);
    // Only the parser's description: the offending line may carry ICE credentials.
    if (!native) return runtime::fail(WebRTCError{WebRTCErrorType::syntaxError, error.description});
    return native;
  }
  // Call it on the signaling thread, as both callers do. Null means no description has been set
  // yet.
  static std::optional<SessionDescription> copy(const lw::SessionDescriptionInterface* native) {
    if (native == nullptr) return std::nullopt;
    SessionDescription description{fromNative(native->GetType()), {}};
    native->ToString(&description.sdp);
    return description;
  }

  const PeerConnectionID id_;
  // Members are destroyed in reverse order, so this share of the factory and its threads is given
  // up last, after the connection and the events object that rely on them.
  std::shared_ptr<FactoryCore> core_;
  std::unique_ptr<ConnectionEvents> events_;
  // Not null from construction until the destructor clears it, so methods use it unchecked.
  rtc::scoped_refptr<lw::PeerConnectionInterface> connection_;
};


}  // namespace

runtime::Result<std::shared_ptr<PeerConnection>, WebRTCError> createPeerConnection(
    std::shared_ptr<FactoryCore> core, const PeerConnectionConfiguration& configuration,
    std::weak_ptr<webrtc::PeerConnectionObserver> observer) {
  const PeerConnectionID id = allocatePeerConnectionID();
  auto events = std::make_unique<ConnectionEvents>(id, core, std::move(observer));
  lw::PeerConnectionInterface::RTCConfiguration native;
  LibWebRTCPeerConnection::apply(configuration, native);
  // The native connection keeps this raw observer pointer, so the events object must outlive it.
  // Moving the unique_ptr into the wrapper later does not change the object's address.
  lw::PeerConnectionDependencies dependencies(events.get());
  auto connection = core->factory->CreatePeerConnectionOrError(native, std::move(dependencies));
  // On failure no wrapper is made, and the events object is freed on return.
  if (!connection.ok()) return runtime::fail(toError(connection.error()));
  return std::shared_ptr<PeerConnection>(
      std::make_shared<LibWebRTCPeerConnection>(id, std::move(core), std::move(events), connection.MoveValue()));
}

}  // namespace vesk::platform::webrtc::backend
