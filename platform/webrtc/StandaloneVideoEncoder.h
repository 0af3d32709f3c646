#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/runtime/Result.h"
#include "platform/webrtc/VideoEncoderHook.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// The stack's H.264 encoder on its own, set up as a session's video sender sets it up (realtime
// video, one stream, the stock frame dropping and key-frame interval) and shaped by the same
// hook: the floor that the host's cost per frame is read against. Pictures are converted to the
// encoder's own format when kept, so that encoding measures the encoder alone.
struct StandaloneEncoderSettings {
  int width = 0;
  int height = 0;
  int framesPerSecond = 60;
  // The bit rate the stack asks of the encoder; the hook shapes it as in a session.
  std::uint32_t bitrateBps = 0;
  // What the stack tells its encoder about the machine.
  int cores = 1;
};

struct StandaloneEncodeFigures {
  std::size_t framesSubmitted = 0;
  std::size_t framesEncoded = 0;  // the rest the encoder's rate control skipped
  std::uint64_t bytes = 0;
  double cpuMillisPerFrame = 0;   // the process's CPU time over the encoding, per frame submitted
  double wallMillisPerFrame = 0;
};

class StandaloneVideoEncoder {
 public:
  virtual ~StandaloneVideoEncoder() = default;
  // Converts `picture` (the encoder's size) and keeps it; a picture of another size is refused.
  virtual bool keep(const VideoFrameView& picture) = 0;
  virtual std::size_t keptPictures() const = 0;
  // Encodes `frames` frames on the calling thread as fast as it can: the kept pictures in turn,
  // again from the first when they run out, stamped at the set frame rate.
  virtual runtime::Result<StandaloneEncodeFigures, WebRTCError> encode(std::size_t frames) = 0;
};

// Fails when the stack has no H.264 encoder or refuses the settings.
runtime::Result<std::unique_ptr<StandaloneVideoEncoder>, WebRTCError> createStandaloneH264Encoder(
    const StandaloneEncoderSettings& settings, std::shared_ptr<VideoEncoderHook> hook);

}  // namespace vesk::platform::webrtc
