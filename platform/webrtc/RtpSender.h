#pragma once

#include <optional>
#include <string>

#include "core/runtime/Result.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// The sender of one local track. Main thread.
class RtpSender {
 public:
  virtual ~RtpSender() = default;

  virtual MediaKind kind() const = 0;
  // The id of the track it sends; absent when it sends none.
  virtual std::optional<std::string> trackID() const = 0;
  virtual RtpParameters parameters() const = 0;
  // Fails with the stack's error, for example when the number of encodings changed.
  virtual runtime::Result<void, WebRTCError> setParameters(const RtpParameters& parameters) = 0;
};

}  // namespace vesk::platform::webrtc
