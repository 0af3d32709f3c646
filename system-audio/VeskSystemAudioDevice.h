#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/runtime/Clock.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/AudioCaptureDevice.h"
#include "system-audio/AudioSampleBuffer.h"

struct SwrContext;

namespace vesk::host {

// The audio device the WebRTC stack records the system audio from. Whatever PCM the capture
// hands it is converted to 48 kHz stereo signed 16-bit interleaved samples and kept in a ring of
// 5,760 samples (60 ms); a delivery thread hands 480-frame (10 ms) chunks to the stack while the
// stack records and capture is enabled. It never plays anything out.
//
// Threads: one producer (the capture's thread, `consumeSampleBuffer`), the delivery thread, and
// the stack's and the session's control calls from any thread. Audio older than 60 ms is dropped
// rather than delivered late; buffered audio is discarded whenever capture is switched, recording
// stops or the device terminates.
class VeskSystemAudioDevice final : public platform::webrtc::AudioCaptureDevice {
 public:
  static constexpr std::size_t kRingSamples = 5'760;
  static constexpr std::size_t kChunkSamples = kFramesPerChunk * kChannels;  // 960
  static constexpr std::size_t kMaximumInputFrames = 4'800;
  static constexpr runtime::Micros kStaleAfterMicros = 60'000;

  // `clock` gives the uptime used to find stale audio; it must outlive the device.
  explicit VeskSystemAudioDevice(const runtime::Clock& clock);
  ~VeskSystemAudioDevice() override;
  VeskSystemAudioDevice(const VeskSystemAudioDevice&) = delete;
  VeskSystemAudioDevice& operator=(const VeskSystemAudioDevice&) = delete;

  bool initializeWithDelegate(std::shared_ptr<platform::webrtc::AudioDeliveryTarget> delegate) override;
  bool terminateDevice() override;
  bool isInitialized() const override;
  bool startRecording() override;
  bool stopRecording() override;
  bool isRecording() const override;

  static constexpr std::uint32_t deviceInputSampleRate() { return kSampleRate; }
  static constexpr std::uint32_t deviceOutputSampleRate() { return kSampleRate; }
  static constexpr double inputIOBufferDuration() { return 0.01; }
  static constexpr double outputIOBufferDuration() { return 0.01; }
  static constexpr std::uint32_t inputNumberOfChannels() { return kChannels; }
  static constexpr std::uint32_t outputNumberOfChannels() { return kChannels; }
  static constexpr double inputLatency() { return 0.01; }
  static constexpr double outputLatency() { return 0; }

  bool captureEnabled() const;
  // Switching discards what is buffered; setting the same value does nothing.
  void setCaptureEnabled(bool enabled);

  // Converts and appends one buffer (the producer's thread). Buffers of an unusable shape are
  // dropped silently: not 1 to 4,800 frames, not 1 or 2 channels, not 8,000 to 96,000 Hz.
  void consumeSampleBuffer(const AudioSampleBuffer& buffer);

 private:
  struct SwrDeleter {
    void operator()(SwrContext* context) const;
  };

  void deliverLoop();

  const runtime::Clock& clock_;

  mutable std::mutex mutex_;  // guards everything below except the converter trio
  std::condition_variable condition_;
  std::shared_ptr<platform::webrtc::AudioDeliveryTarget> delegate_ VESK_GUARDED_BY(mutex_);
  std::thread deliveryThread_ VESK_GUARDED_BY(mutex_);
  bool terminated_ VESK_GUARDED_BY(mutex_) = true;
  bool threadFinished_ VESK_GUARDED_BY(mutex_) = true;
  bool recording_ VESK_GUARDED_BY(mutex_) = false;
  bool enabled_ VESK_GUARDED_BY(mutex_) = false;
  std::uint64_t generation_ VESK_GUARDED_BY(mutex_) = 0;
  std::array<std::int16_t, kRingSamples> ring_ VESK_GUARDED_BY(mutex_) = {};
  std::size_t readIndex_ VESK_GUARDED_BY(mutex_) = 0;
  std::size_t sampleCount_ VESK_GUARDED_BY(mutex_) = 0;
  runtime::Micros lastEnqueueMicros_ VESK_GUARDED_BY(mutex_) = 0;

  // Producer only.
  std::unique_ptr<SwrContext, SwrDeleter> converter_;
  std::optional<AudioStreamFormat> sourceFormat_;
  std::uint64_t converterGeneration_ = 0;
};

}  // namespace vesk::host
