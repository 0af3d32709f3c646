#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vesk::platform::webrtc {

// Time of one delivered chunk: the running sample count and the host clock in nanoseconds.
struct AudioTimestamp {
  std::uint64_t sampleTime = 0;
  std::uint64_t hostTimeNanos = 0;
  bool sampleTimeValid = false;
  bool hostTimeValid = false;
};

// One buffer the stack asks to be filled during a delivery.
struct AudioRenderBuffer {
  std::uint32_t channels = 0;
  std::uint32_t byteSize = 0;
  void* data = nullptr;
};

// Status answered by a render: 0 when the buffers were filled, `kAudioParameterError` when the
// request does not have the device's chunk shape.
inline constexpr std::int32_t kAudioParameterError = -50;

// Hands over the PCM of the chunk being delivered; only valid during `deliverRecordedData`.
class AudioRenderSource {
 public:
  virtual ~AudioRenderSource() = default;
  virtual std::int32_t render(std::uint32_t frames, std::span<AudioRenderBuffer> buffers) const = 0;
};

// The stack's side of a capture device: it takes recorded chunks. Called on the device's
// delivery thread; it pulls the data with `source.render` before it returns.
class AudioDeliveryTarget {
 public:
  virtual ~AudioDeliveryTarget() = default;
  virtual void deliverRecordedData(const AudioTimestamp& timestamp, std::uint32_t bus, std::uint32_t frames,
                                   const AudioRenderSource& source) = 0;
};

// An audio device that the stack records from (it never plays anything out). The stack calls
// these operations from its own threads; implementations are thread-safe. Chunks are 10 ms of
// 48 kHz stereo signed 16-bit interleaved PCM.
class AudioCaptureDevice {
 public:
  static constexpr std::uint32_t kSampleRate = 48'000;
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::uint32_t kFramesPerChunk = 480;

  virtual ~AudioCaptureDevice() = default;

  // Starts the device's delivery to `delegate`; true also when already initialised (the first
  // delegate stays).
  virtual bool initializeWithDelegate(std::shared_ptr<AudioDeliveryTarget> delegate) = 0;
  // Stops delivering and returns once the delivery thread has finished.
  virtual bool terminateDevice() = 0;
  virtual bool isInitialized() const = 0;
  virtual bool startRecording() = 0;
  virtual bool stopRecording() = 0;
  virtual bool isRecording() const = 0;
};

}  // namespace vesk::platform::webrtc
