/*
 * Puts queued detail messages onto a WebRTC data channel, one per call. A channel opened for an
 * active activation is checked against the contract and held weakly by `attach`; `send` then asks
 * `sender_` for a message, hands its bytes to the channel and reports the outcome back. The
 * channel is locked again at each use, so its disappearance shows up as not writable, zero
 * buffered or a refused send.
 */
#include "Vesk_Desktop_Host/capture/DetailReliableHostSender.h"

#include <limits>

#include "core/media/detail/DetailTransportChannelContract.h"

namespace vesk::host {

namespace Contract = media::DetailTransportChannelContract;

std::int64_t clampedBufferedAmount(std::uint64_t bufferedAmount) {
  // A plain cast of 2^63 would come out negative; here it becomes 2^63 - 1, so the traffic state
  // never sees a negative backlog.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bufferedAmount > largest ? largest : bufferedAmount);
}

DetailReliableHostSender::DetailReliableHostSender(std::uint64_t nowMicros)
    : sender_(media::DetailTransportActivation::inactive, nowMicros) {}

std::shared_ptr<platform::webrtc::DataChannel> DetailReliableHostSender::openDetailChannel(
    platform::webrtc::PeerConnection& connection, const media::DetailTransportActivation& activation) {
  if (!activation.isActive()) return nullptr;
  platform::webrtc::DataChannelInit init;
  init.ordered = Contract::isOrdered;
  init.protocol = std::string(Contract::protocolIdentifier);
  auto created = connection.createDataChannel(std::string(Contract::label), init);
  if (!created.ok()) return nullptr;
  return *created;
}

bool DetailReliableHostSender::attach(const std::shared_ptr<platform::webrtc::DataChannel>& channel,
                                      const media::DetailTransportActivation& activation) {
  // The queue gets the activation whether or not the channel is then accepted.
  sender_.setActivation(activation);
  if (channel && activation.isActive() && Contract::matches(channel->label(), channel->protocol(), channel->ordered())) {
    channel_ = channel;
    return true;
  }
  // A refused channel also drops the one held before, so after a false return nothing can go out
  // on an earlier channel.
  channel_.reset();
  return false;
}

bool DetailReliableHostSender::channelWritable() const {
  const auto channel = channel_.lock();
  return channel && channel->state() == platform::webrtc::DataChannelState::open;
}

std::int64_t DetailReliableHostSender::channelBufferedAmount() const {
  const auto channel = channel_.lock();
  return channel ? clampedBufferedAmount(channel->bufferedAmount()) : 0;
}

bool DetailReliableHostSender::send(std::uint64_t nowMicros, const media::DetailFusionBudgetInput& budgetInput,
                                    bool controlBackpressured, bool videoBackpressured) {
  const media::DetailTransportPrimaryTrafficState traffic(controlBackpressured, videoBackpressured, channelWritable(),
                                                          channelBufferedAmount());
  std::optional<media::DetailTransportOutboundMessage> message = sender_.nextSubmission(nowMicros, budgetInput, traffic);
  if (!message) return false;
  // The channel may have gone between the choice and the send; that counts as refused.
  const auto channel = channel_.lock();
  const bool sent = channel && channel->send(message->data, true);
  // Each message taken from `nextSubmission` is completed exactly once, with false when the
  // channel is gone or refuses it.
  sender_.completeSubmission(*message, sent);
  return sent;
}

}  // namespace vesk::host
