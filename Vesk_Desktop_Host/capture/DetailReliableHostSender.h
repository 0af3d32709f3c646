#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/media/detail/DetailFusionBudgetInput.h"
#include "core/media/detail/DetailTransportActivation.h"
#include "core/media/detail/DetailTransportSender.h"
#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/PeerConnection.h"

namespace vesk::host {

// The host's end of the "detail-reliable" data channel: opens it with the detail contract
// (protocol "vesk-vdf1-v1", unordered, reliable), accepts only a channel that meets the
// contract, and moves tile packets from the transport queue onto it, one message per `send`,
// telling the queue what became of each.
//
// Main thread only. The channel is held weakly: the coordinator owns it, so a channel it closed
// and dropped is never kept alive here.
class DetailReliableHostSender {
 public:
  // Detached, with an inactive queue whose token bucket starts full at `nowMicros`.
  explicit DetailReliableHostSender(std::uint64_t nowMicros);
  DetailReliableHostSender(const DetailReliableHostSender&) = delete;
  DetailReliableHostSender& operator=(const DetailReliableHostSender&) = delete;

  // A new detail channel on `connection`; none when any of the five switches is off or the
  // connection refuses.
  static std::shared_ptr<platform::webrtc::DataChannel> openDetailChannel(platform::webrtc::PeerConnection& connection,
                                                                         const media::DetailTransportActivation& activation);

  // Sets the activation on the queue (an incomplete one empties it), then holds `channel` when
  // the activation is complete and the channel meets the contract. False, holding no channel,
  // otherwise.
  bool attach(const std::shared_ptr<platform::webrtc::DataChannel>& channel,
              const media::DetailTransportActivation& activation);
  // Forgets the channel.
  void detach() { channel_.reset(); }

  // Offers the queue one send: the message it chooses now goes to the channel as one binary
  // message. True when a message left and the channel took it.
  bool send(std::uint64_t nowMicros, const media::DetailFusionBudgetInput& budgetInput, bool controlBackpressured,
            bool videoBackpressured);

  // The attached channel while it exists.
  std::shared_ptr<platform::webrtc::DataChannel> channel() const { return channel_.lock(); }
  // Writable and buffered bytes of the attached channel (not writable and 0 without one).
  bool channelWritable() const;
  std::int64_t channelBufferedAmount() const;

  media::DetailTransportSender& queue() { return sender_; }
  const media::DetailTransportSender& queue() const { return sender_; }

 private:
  std::weak_ptr<platform::webrtc::DataChannel> channel_;
  media::DetailTransportSender sender_;
};

// A buffered amount as a signed count, the largest one when it does not fit.
std::int64_t clampedBufferedAmount(std::uint64_t bufferedAmount);

}  // namespace vesk::host
