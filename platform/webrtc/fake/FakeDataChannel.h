#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/fake/FakeCallLog.h"

namespace vesk::platform::webrtc {

// A data channel that keeps what is sent on it and lets the test raise its events. Events are
// posted to the observer's executor like the real channel's.
class FakeDataChannel final : public DataChannel {
 public:
  FakeDataChannel(std::string label, DataChannelInit init, std::shared_ptr<FakeCallLog> log);

  DataChannelID channelID() const override { return id_; }
  std::string label() const override { return label_; }
  std::string protocol() const override { return init_.protocol; }
  bool ordered() const override { return init_.ordered; }
  std::optional<int> maxRetransmits() const override { return init_.maxRetransmits; }
  std::optional<int> maxPacketLifeTimeMilliseconds() const override { return init_.maxPacketLifeTimeMilliseconds; }
  DataChannelState state() const override;
  std::uint64_t bufferedAmount() const override;
  bool send(std::span<const std::uint8_t> data, bool binary = true) override;
  void close() override;
  void setObserver(std::weak_ptr<DataChannelObserver> observer, runtime::Executor& deliverOn) override;

  // Script. Any thread.
  void setState(DataChannelState state);  // raises onStateChange
  void receive(DataChannelMessage message);  // raises onMessage
  void setBufferedAmount(std::uint64_t amount);  // raises onBufferedAmountChange
  void failSends(bool fail);
  std::vector<DataChannelMessage> sentMessages() const;
  const DataChannelInit& init() const { return init_; }

 private:
  template <class F>
  void raise(F event);

  const DataChannelID id_;
  const std::string label_;
  const DataChannelInit init_;
  std::shared_ptr<FakeCallLog> log_;
  mutable std::mutex mutex_;
  DataChannelState state_ = DataChannelState::connecting;
  std::uint64_t bufferedAmount_ = 0;
  bool failSends_ = false;
  std::vector<DataChannelMessage> sent_;
  std::weak_ptr<DataChannelObserver> observer_;
  runtime::Executor* executor_ = nullptr;
};

}  // namespace vesk::platform::webrtc
