#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/media/live/SystemAudioCapturing.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/audio/SystemOutputTap.h"
#include "system-audio/AudioSampleBuffer.h"

namespace vesk::host {

// Taps the system's sound output and hands every buffer, as it comes, to the system-audio device
// (the session's `systemAudioLifecycle` drives it). Buffers are not copied: the device converts
// them during the call.
//
// Threads: `start` and `stop` on the main thread; the tap's callbacks (`refreshFormat`,
// `consumeInput`, the tap's end) on the tap's own thread. `running` and `hasReceivedInput` are
// read on the main thread and written on both, hence atomic.
class VeskPrivateAudioCapture final : public media::SystemAudioCapturing {
 public:
  // Where each usable buffer goes: the device's `consumeSampleBuffer` in the product.
  using SampleConsumer = std::function<void(const AudioSampleBuffer&)>;

  static constexpr int kMaximumInputFrames = 4'800;
  static constexpr int kMinimumSampleRate = 8'000;
  static constexpr int kMaximumSampleRate = 96'000;

  VeskPrivateAudioCapture(std::unique_ptr<platform::audio::SystemOutputTap> tap, SampleConsumer consumer);
  // Stops first.
  ~VeskPrivateAudioCapture() override;
  VeskPrivateAudioCapture(const VeskPrivateAudioCapture&) = delete;
  VeskPrivateAudioCapture& operator=(const VeskPrivateAudioCapture&) = delete;

  bool running() const override { return running_.load(); }
  // At least one buffer reached the device since the last usable format.
  bool hasReceivedInput() const override { return receivedInput_.load(); }
  // True when capture runs (at once when it already does); a tap that fails to start, or whose
  // format cannot be used (not 1 or 2 channels, not 8,000 to 96,000 Hz), leaves nothing running.
  bool start() override;
  // Tears everything down and returns once no tap callback runs; safe at any time.
  void stop() override;

  // The tap's format as the device would take it; none when it cannot be used.
  static std::optional<AudioStreamFormat> usableFormat(const platform::audio::TapFormat& format);

 private:
  // Tap thread.
  void refreshFormat(const platform::audio::TapFormat& format);
  void consumeInput(const platform::audio::TapBuffer& buffer);

  std::unique_ptr<platform::audio::SystemOutputTap> tap_;
  SampleConsumer consumer_;
  runtime::Logger logger_{"SystemAudio"};
  std::atomic<bool> running_{false};
  std::atomic<bool> receivedInput_{false};
  mutable std::mutex formatMutex_;
  std::optional<AudioStreamFormat> format_ VESK_GUARDED_BY(formatMutex_);
  int bytesPerFrame_ VESK_GUARDED_BY(formatMutex_) = 0;
};

}  // namespace vesk::host
