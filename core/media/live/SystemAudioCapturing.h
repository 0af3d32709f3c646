#pragma once

namespace vesk::media {

// The system-audio capture backend as the lifecycle sees it. The backend's own threads deliver
// the audio; `running` and `hasReceivedInput` are read from the main thread, so the backend makes
// those two reads safe against its threads.
class SystemAudioCapturing {
 public:
  virtual ~SystemAudioCapturing() = default;

  // Capture is running.
  virtual bool running() const = 0;
  // At least one buffer of audio has arrived since capture started.
  virtual bool hasReceivedInput() const = 0;
  // Starts capture; true when capture is running afterwards.
  virtual bool start() = 0;
  // Stops capture; harmless when it is not running.
  virtual void stop() = 0;
};

}  // namespace vesk::media
