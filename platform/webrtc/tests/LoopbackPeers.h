#pragma once

// Two real peer connections in one process, for tests that run inside a loopback-only network
// namespace: each side's events land on the test's executor, ICE candidates go straight to the
// other side (held until its remote description is set), and the offer/answer exchange is one
// coroutine.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"
#include "platform/webrtc/AsyncOperations.h"
#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "platform/webrtc/ReceivedFrameTiming.h"

namespace vesk::platform::webrtc::testing {

// One side of the call, recording what it received. Set `connection` and `other` before use.
class LoopbackPeer final : public PeerConnectionObserver,
                           public RemoteVideoObserver,
                           public ReceivedFrameTimingObserver,
                           public DataChannelObserver {
 public:
  // `echo`: answers every data-channel message with one of its length + 1, bytes 0xAB.
  static std::shared_ptr<LoopbackPeer> make(runtime::Executor& executor, bool echo = false) {
    auto peer = std::shared_ptr<LoopbackPeer>(new LoopbackPeer(executor, echo));
    peer->self_ = peer;
    return peer;
  }

  void onConnectionChange(PeerConnectionID id, PeerConnectionState s) override {
    if (connection && id == connection->id()) state = s;
  }
  void onIceCandidate(PeerConnectionID, const IceCandidate& candidate) override {
    if (other != nullptr) other->deliverCandidate(candidate);
  }
  void onDataChannel(PeerConnectionID, std::shared_ptr<DataChannel> channel) override {
    remoteChannels[channel->label()] = channel;
    channelsByID[channel->channelID()] = channel;
    channel->setObserver(self_.lock(), executor_);
  }
  void onTrack(PeerConnectionID, const RemoteTrackInfo& track) override {
    ++(track.kind == MediaKind::video ? videoTracks : audioTracks);
  }
  void onFrame(PeerConnectionID, const ReceivedVideoFrame& frame) override {
    ++framesReceived;
    lastWidth = frame.width;
    lastHeight = frame.height;
    if (frame.pixels) {
      ++framesWithPixels;
      lastPixels = frame.pixels;
    }
  }
  void onFrameTiming(PeerConnectionID, const ReceivedFrameTiming& timing) override {
    if (timing.firstPacketReceivedMicros) {
      arrivals.push_back({timing.rtpTimestamp, *timing.firstPacketReceivedMicros, timing.decodedMicros});
    }
  }
  void onMessage(DataChannelID channel, const DataChannelMessage& message) override {
    ++messagesReceived;
    if (message.binary) ++binaryMessagesReceived;
    if (echo_) {
      std::vector<std::uint8_t> reply(message.data.size() + 1, 0xAB);
      channelsByID[channel]->send(reply, true);
    }
  }

  void deliverCandidate(const IceCandidate& candidate) {
    if (!remoteSet) {
      pending.push_back(candidate);
      return;
    }
    connection->addIceCandidate(candidate,
                                [this](runtime::Result<void, WebRTCError> r) { r.ok() ? ++added : ++refused; });
  }
  void remoteDescriptionSet() {
    remoteSet = true;
    auto held = std::move(pending);
    for (const auto& candidate : held) deliverCandidate(candidate);
  }

  std::shared_ptr<PeerConnection> connection;
  LoopbackPeer* other = nullptr;
  PeerConnectionState state = PeerConnectionState::new_;
  bool remoteSet = false;
  std::vector<IceCandidate> pending;
  int added = 0;
  int refused = 0;
  std::map<std::string, std::shared_ptr<DataChannel>> remoteChannels;
  std::map<DataChannelID, std::shared_ptr<DataChannel>> channelsByID;
  int videoTracks = 0;
  int audioTracks = 0;
  int framesReceived = 0;
  int lastWidth = 0;
  int lastHeight = 0;
  int framesWithPixels = 0;
  std::shared_ptr<const I420Picture> lastPixels;
  // Per received frame whose first packet's arrival is known: its RTP timestamp, that arrival and
  // the decoder's output.
  struct Arrival {
    std::uint32_t rtpTimestamp = 0;
    std::int64_t firstPacketMicros = 0;
    std::int64_t decodedMicros = 0;
  };
  std::vector<Arrival> arrivals;
  int messagesReceived = 0;
  int binaryMessagesReceived = 0;

 private:
  LoopbackPeer(runtime::Executor& executor, bool echo) : executor_(executor), echo_(echo) {}

  runtime::Executor& executor_;
  const bool echo_;
  std::weak_ptr<LoopbackPeer> self_;
};

// The host offers, the tablet answers; "" when every step succeeded, else the step that failed.
// Every task is made in its own statement before it is awaited: GCC 12 destroys by-value
// arguments of a coroutine called inside a co_await expression twice.
inline runtime::Task<std::string> negotiate(std::shared_ptr<LoopbackPeer> host, std::shared_ptr<LoopbackPeer> pad) {
  auto offering = createOffer(host->connection);
  auto offer = co_await std::move(offering);
  if (!offer.ok()) co_return "offer: " + offer.error().message;
  SessionDescription offerDescription = offer.value();
  auto settingLocal = setLocalDescription(host->connection, offerDescription);
  auto setLocal = co_await std::move(settingLocal);
  if (!setLocal.ok()) co_return "host local: " + setLocal.error().message;
  auto settingRemote = setRemoteDescription(pad->connection, offerDescription);
  auto setRemote = co_await std::move(settingRemote);
  if (!setRemote.ok()) co_return "pad remote: " + setRemote.error().message;
  pad->remoteDescriptionSet();
  auto answering = createAnswer(pad->connection);
  auto answer = co_await std::move(answering);
  if (!answer.ok()) co_return "answer: " + answer.error().message;
  SessionDescription answerDescription = answer.value();
  auto settingPadLocal = setLocalDescription(pad->connection, answerDescription);
  auto padLocal = co_await std::move(settingPadLocal);
  if (!padLocal.ok()) co_return "pad local: " + padLocal.error().message;
  auto settingHostRemote = setRemoteDescription(host->connection, answerDescription);
  auto hostRemote = co_await std::move(settingHostRemote);
  if (!hostRemote.ok()) co_return "host remote: " + hostRemote.error().message;
  host->remoteDescriptionSet();
  co_return "";
}

// Runs the executor's jobs on this thread until `done` holds or `limit` of real time passes.
inline bool pumpUntil(runtime::ManualExecutor& executor, const std::function<bool()>& done,
                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    executor.runUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  executor.runUntilIdle();
  return done();
}

}  // namespace vesk::platform::webrtc::testing
