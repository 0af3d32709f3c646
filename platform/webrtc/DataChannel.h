#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/Executor.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// Receives the events of a data channel on the executor chosen in `DataChannel::setObserver`.
// Each event names its channel, so one observer can serve several channels.
class DataChannelObserver {
 public:
  virtual ~DataChannelObserver() = default;

  virtual void onStateChange(DataChannelID /*channel*/, DataChannelState /*state*/) {}
  virtual void onMessage(DataChannelID /*channel*/, const DataChannelMessage& /*message*/) {}
  virtual void onBufferedAmountChange(DataChannelID /*channel*/, std::uint64_t /*bufferedAmount*/) {}
};

// One data channel. Its accessors and `send` may be called from any thread.
class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual DataChannelID channelID() const = 0;
  virtual std::string label() const = 0;
  virtual std::string protocol() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<int> maxRetransmits() const = 0;
  virtual std::optional<int> maxPacketLifeTimeMilliseconds() const = 0;
  virtual DataChannelState state() const = 0;
  virtual std::uint64_t bufferedAmount() const = 0;

  // Queues one message; false when the channel is not open or its buffer is full.
  virtual bool send(std::span<const std::uint8_t> data, bool binary = true) = 0;
  virtual void close() = 0;

  // Events are posted to `deliverOn`, which must outlive the channel; the observer is held
  // weakly and events that find it gone are dropped. Replaces an earlier observer; an empty
  // weak_ptr stops the events.
  virtual void setObserver(std::weak_ptr<DataChannelObserver> observer, runtime::Executor& deliverOn) = 0;
};

}  // namespace vesk::platform::webrtc
