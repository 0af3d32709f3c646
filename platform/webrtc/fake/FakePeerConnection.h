#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Executor.h"
#include "platform/webrtc/CompletionRelay.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/fake/FakeCallLog.h"
#include "platform/webrtc/fake/FakeDataChannel.h"
#include "platform/webrtc/fake/FakeMedia.h"

namespace vesk::platform::webrtc {

// Results of one kind of asynchronous operation: queued results are used first, in order; with
// none queued, an auto-completing fake answers its default, otherwise the operation waits until
// the test completes it. Completions always run on the executor, never inline. Thread-safe.
template <class T>
class FakeOperationQueue {
 public:
  void queue(T result) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(result));
  }
  void start(runtime::Executor& executor, std::function<void(T)> completion, std::optional<T> automatic,
             T abandoned) {
    auto relay = makeCompletionRelay<T>(executor, std::move(completion), std::move(abandoned));
    std::unique_lock lock(mutex_);
    if (!queued_.empty()) {
      T result = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      relay->deliver(std::move(result));
    } else if (automatic) {
      lock.unlock();
      relay->deliver(std::move(*automatic));
    } else {
      waiting_.push_back(std::move(relay));
    }
  }
  // Completes the oldest waiting operation; false when none waits.
  bool complete(T result) {
    std::shared_ptr<CompletionRelay<T>> relay;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      relay = std::move(waiting_.front());
      waiting_.pop_front();
    }
    relay->deliver(std::move(result));
    return true;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> queued_;
  std::deque<std::shared_ptr<CompletionRelay<T>>> waiting_;
};

// A scriptable peer connection: queued results and injected failures for every operation, a
// call log, and events the test raises, which reach the observer through the executor exactly
// as the real connection's do. Main thread, except the `complete...` and `raise...` operations,
// which may be called from any thread (to play a stack that completes on its own threads).
class FakePeerConnection final : public PeerConnection {
 public:
  using DescriptionResult = runtime::Result<SessionDescription, WebRTCError>;
  using VoidResult = runtime::Result<void, WebRTCError>;

  static constexpr const char* kDefaultOfferSDP =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "a=fingerprint:sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 H264/90000\r\n";

  FakePeerConnection(runtime::Executor& executor, PeerConnectionConfiguration configuration,
                     std::weak_ptr<PeerConnectionObserver> observer, std::shared_ptr<FakeCallLog> log);
  ~FakePeerConnection() override;

  PeerConnectionID id() const override { return id_; }
  runtime::Result<std::shared_ptr<RtpSender>, WebRTCError> addTrack(const std::shared_ptr<MediaTrack>& track,
                                                                    const std::vector<std::string>& streamIDs) override;
  runtime::Result<std::shared_ptr<RtpTransceiver>, WebRTCError> addTransceiver(const std::shared_ptr<MediaTrack>& track,
                                                                              const TransceiverInit& init) override;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const override;
  runtime::Result<std::shared_ptr<DataChannel>, WebRTCError> createDataChannel(const std::string& label,
                                                                              const DataChannelInit& init) override;
  void createOffer(const OfferAnswerOptions& options, DescriptionCompletion completion) override;
  void createAnswer(const OfferAnswerOptions& options, DescriptionCompletion completion) override;
  void setLocalDescription(const SessionDescription& description, VoidCompletion completion) override;
  void setRemoteDescription(const SessionDescription& description, VoidCompletion completion) override;
  void addIceCandidate(const IceCandidate& candidate, VoidCompletion completion) override;
  std::optional<SessionDescription> localDescription() const override;
  std::optional<SessionDescription> remoteDescription() const override;
  void restartIce() override;
  PeerConnectionConfiguration configuration() const override;
  runtime::Result<void, WebRTCError> setConfiguration(const PeerConnectionConfiguration& configuration) override;
  runtime::Result<void, WebRTCError> setBitrate(const BitrateSettings& settings) override;
  PeerConnectionState connectionState() const override { return state_.load(); }
  void getStats(StatsCompletion completion) override;
  void setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver> observer,
                              RemoteVideoObserverOptions options = {}) override;
  void close() override;

  // --- Script: results. Queued results come first; see FakeOperationQueue.
  void queueCreateOfferResult(DescriptionResult result) { createOffer_.queue(std::move(result)); }
  void queueCreateAnswerResult(DescriptionResult result) { createAnswer_.queue(std::move(result)); }
  void queueSetLocalDescriptionResult(VoidResult result) { setLocal_.queue(std::move(result)); }
  void queueSetRemoteDescriptionResult(VoidResult result) { setRemote_.queue(std::move(result)); }
  void queueAddIceCandidateResult(VoidResult result) { addCandidate_.queue(std::move(result)); }
  void queueStatsReport(StatsReport report) { stats_.queue(std::move(report)); }
  // With auto-completion off, operations without a queued result wait for `complete...`.
  // On by default: offers and answers answer the default SDP, the others succeed, statistics
  // answer an empty report stamped with the executor's clock.
  void setAutoComplete(bool on) { autoComplete_ = on; }
  void setOfferSDP(std::string sdp);
  bool completeCreateOffer(DescriptionResult result) { return createOffer_.complete(std::move(result)); }
  bool completeCreateAnswer(DescriptionResult result) { return createAnswer_.complete(std::move(result)); }
  bool completeSetLocalDescription(VoidResult result) { return setLocal_.complete(std::move(result)); }
  bool completeSetRemoteDescription(VoidResult result) { return setRemote_.complete(std::move(result)); }
  bool completeAddIceCandidate(VoidResult result) { return addCandidate_.complete(std::move(result)); }
  bool completeStats(StatsReport report) { return stats_.complete(std::move(report)); }
  std::size_t waitingOperations() const;

  // --- Script: failures.
  void failAddTrack(WebRTCError error) { addTrackFailure_ = std::move(error); }
  void failAddTransceiver(WebRTCError error) { addTransceiverFailure_ = std::move(error); }
  void failDataChannel(const std::string& label, WebRTCError error) { channelFailures_[label] = std::move(error); }
  void failSetConfiguration(WebRTCError error) { configurationFailure_ = std::move(error); }
  void failSetBitrate(WebRTCError error) { bitrateFailure_ = std::move(error); }

  // --- Script: events, raised on the executor as the stack's would be. Any thread.
  void raiseSignalingChange(SignalingState state);
  void raiseConnectionChange(PeerConnectionState state);  // also sets connectionState()
  void raiseIceConnectionChange(IceConnectionState state);
  void raiseIceGatheringChange(IceGatheringState state);
  void raiseIceCandidate(IceCandidate candidate);
  void raiseIceCandidatesRemoved(std::size_t count);
  void raiseDataChannel(std::shared_ptr<DataChannel> channel);
  void raiseRenegotiationNeeded();
  void raiseTrack(RemoteTrackInfo track);
  // The pixels reach the observer only when it was registered with them, as on the stack.
  void raiseRemoteVideoFrame(ReceivedVideoFrame frame);

  // --- Inspection.
  const std::shared_ptr<FakeCallLog>& log() const { return log_; }
  std::vector<std::shared_ptr<FakeDataChannel>> dataChannels() const;
  std::shared_ptr<FakeDataChannel> dataChannel(const std::string& label) const;
  std::vector<std::shared_ptr<FakeRtpTransceiver>> fakeTransceivers() const;
  std::vector<IceCandidate> addedCandidates() const;
  std::vector<BitrateSettings> bitrateSettings() const;
  RemoteVideoObserverOptions remoteVideoObserverOptions() const;
  int restartIceCount() const { return restartIceCount_.load(); }
  bool closed() const { return closed_.load(); }

 private:
  template <class F>
  void raise(F event);

  const PeerConnectionID id_;
  runtime::Executor* executor_;
  const std::weak_ptr<PeerConnectionObserver> observer_;
  std::shared_ptr<FakeCallLog> log_;

  mutable std::mutex mutex_;
  PeerConnectionConfiguration configuration_;
  std::string offerSDP_ = kDefaultOfferSDP;
  std::optional<SessionDescription> localDescription_;
  std::optional<SessionDescription> remoteDescription_;
  std::vector<std::shared_ptr<FakeRtpTransceiver>> transceivers_;
  std::vector<std::shared_ptr<FakeDataChannel>> channels_;
  std::vector<IceCandidate> candidates_;
  std::vector<BitrateSettings> bitrates_;
  std::weak_ptr<RemoteVideoObserver> videoObserver_;
  RemoteVideoObserverOptions videoObserverOptions_;

  std::atomic<PeerConnectionState> state_{PeerConnectionState::new_};
  std::atomic<int> restartIceCount_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> autoComplete_{true};

  std::optional<WebRTCError> addTrackFailure_;
  std::optional<WebRTCError> addTransceiverFailure_;
  std::map<std::string, WebRTCError> channelFailures_;
  std::optional<WebRTCError> configurationFailure_;
  std::optional<WebRTCError> bitrateFailure_;

  FakeOperationQueue<DescriptionResult> createOffer_;
  FakeOperationQueue<DescriptionResult> createAnswer_;
  FakeOperationQueue<VoidResult> setLocal_;
  FakeOperationQueue<VoidResult> setRemote_;
  FakeOperationQueue<VoidResult> addCandidate_;
  FakeOperationQueue<StatsReport> stats_;
};

}  // namespace vesk::platform::webrtc
