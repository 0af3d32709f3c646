#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vesk::media {

enum class DetailChannelState { connecting, open, closing, closed };

// The detail data channel as the detail sender sees it; the session binds it to a WebRTC data
// channel. Used on the session's main thread only.
class DetailChannel {
 public:
  virtual ~DetailChannel() = default;

  virtual std::string label() const = 0;
  virtual std::string protocol() const = 0;
  virtual bool isOrdered() const = 0;
  virtual DetailChannelState state() const = 0;
  // Bytes handed to the channel and not yet sent.
  virtual std::uint64_t bufferedAmount() const = 0;
  // Sends `bytes` as one binary message; true when the channel accepted it.
  virtual bool send(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace vesk::media
