#pragma once

#include <cstdint>
#include <functional>

#include "core/media/detail/DetailChannel.h"
#include "core/media/detail/DetailFusionBudgetInput.h"
#include "core/media/detail/DetailTransportSender.h"
#include "core/runtime/Executor.h"

namespace vesk::media {

// What the detail sender needs to know about the session at each send attempt.
struct DetailSendConditions {
  DetailFusionBudgetInput budgetInput;  // its network pressure also marks the video as pressed
  bool controlBackpressured = false;    // either control channel has bytes buffered
  bool planeCurrentAndReady = false;    // keep draining only while the plane is current and ready
};

// Drives one `DetailTransportSender` over a detail channel: each tile is queued and followed by
// one send attempt, and while messages wait one attempt runs every 10 ms. A send attempt hands the
// chosen message to the channel as one binary message and reports the outcome to the sender.
// Only a channel that matches the detail contract is attached; without one nothing is sent.
//
// Main thread only (the executor's thread). The executor and the conditions outlive the object;
// an attached channel is borrowed until `detach`, `attach` of another, or destruction.
class DetailChannelSender {
 public:
  static constexpr std::int64_t drainIntervalMicros = 10'000;

  using Conditions = std::function<DetailSendConditions()>;

  DetailChannelSender(runtime::Executor& executor, Conditions conditions);
  ~DetailChannelSender();
  DetailChannelSender(const DetailChannelSender&) = delete;
  DetailChannelSender& operator=(const DetailChannelSender&) = delete;

  // Holds `channel` when its label, protocol and ordering match the contract; otherwise holds no
  // channel and returns false.
  bool attach(DetailChannel* channel);
  void detach();
  bool hasChannel() const { return channel_ != nullptr; }

  // A fresh, inactive sender, as when the detail plane is reset.
  void reset();

  // The queue, for activation and scope changes and telemetry.
  DetailTransportSender& sender() { return sender_; }
  const DetailTransportSender& sender() const { return sender_; }

  // Queues `packet` and makes one send attempt; true when the packet was admitted.
  bool submit(const DetailTilePacket& packet);
  // One send attempt; true when a message left on the channel.
  bool attemptSend();

 private:
  DetailTransportPrimaryTrafficState traffic(const DetailSendConditions& conditions) const;
  void scheduleDrain();

  runtime::Executor& executor_;
  Conditions conditions_;
  DetailTransportSender sender_;
  DetailChannel* channel_ = nullptr;
  runtime::TimerId drainTimer_ = 0;
};

}  // namespace vesk::media
