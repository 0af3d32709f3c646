#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Result.h"
#include "platform/webrtc/RtpSender.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// One transceiver of a peer connection. Main thread.
class RtpTransceiver {
 public:
  virtual ~RtpTransceiver() = default;

  virtual MediaKind kind() const = 0;
  // Absent until negotiation assigned one.
  virtual std::optional<std::string> mid() const = 0;
  virtual TransceiverDirection direction() const = 0;
  virtual std::shared_ptr<RtpSender> sender() const = 0;
  // The codecs to negotiate, most preferred first; fails with the stack's error when the stack
  // refuses the list (for example a codec it cannot send).
  virtual runtime::Result<void, WebRTCError> setCodecPreferences(const std::vector<RtpCodecCapability>& codecs) = 0;
};

}  // namespace vesk::platform::webrtc
