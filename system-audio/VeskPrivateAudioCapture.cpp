/*
 * Passes audio from a system output tap to a consumer, labelling each buffer with the format the
 * tap announced last. Starting connects the tap's callbacks to this object and succeeds only when
 * a usable format is known afterwards. The callbacks share that format with start and stop under
 * one mutex, and a buffer that comes while no usable format is held is dropped.
 */
#include "system-audio/VeskPrivateAudioCapture.h"

#include <utility>

namespace vesk::host {

using platform::audio::TapFormat;
using platform::audio::TapSampleFormat;

VeskPrivateAudioCapture::VeskPrivateAudioCapture(std::unique_ptr<platform::audio::SystemOutputTap> tap,
                                                 SampleConsumer consumer)
    : tap_(std::move(tap)), consumer_(std::move(consumer)) {}

// The tap's callbacks hold this object's address, so the tap is stopped before the members go.
VeskPrivateAudioCapture::~VeskPrivateAudioCapture() { stop(); }

std::optional<AudioStreamFormat> VeskPrivateAudioCapture::usableFormat(const TapFormat& format) {
  if (format.channels < 1 || format.channels > 2) return std::nullopt;
  if (format.bytesPerFrame <= 0) return std::nullopt;
  if (format.sampleRate < kMinimumSampleRate || format.sampleRate > kMaximumSampleRate) return std::nullopt;
  AudioSampleFormat sampleFormat = AudioSampleFormat::f32;
  // Four bytes fit s32 and f32, and s16 lowers it to 2: stereo s16 must therefore come as 4 bytes
  // a frame, stereo f32 as 8.
  int bytesPerSample = 4;
  switch (format.sampleFormat) {
    case TapSampleFormat::s16: sampleFormat = AudioSampleFormat::s16; bytesPerSample = 2; break;
    case TapSampleFormat::s32: sampleFormat = AudioSampleFormat::s32; break;
    case TapSampleFormat::f32: sampleFormat = AudioSampleFormat::f32; break;
  }
  // Interleaved frames of exactly that many samples: anything else would be misread.
  if (format.bytesPerFrame != bytesPerSample * format.channels) return std::nullopt;
  return AudioStreamFormat{sampleFormat, format.sampleRate, format.channels};
}

bool VeskPrivateAudioCapture::start() {
  if (running_.load()) return true;
  platform::audio::TapCallbacks callbacks;
  callbacks.onFormat = [this](const TapFormat& format) { refreshFormat(format); };
  callbacks.onBuffer = [this](const platform::audio::TapBuffer& buffer) { consumeInput(buffer); };
  // The tap stopped by itself: the next poll of the lifecycle finds capture no longer running.
  callbacks.onEnded = [this] { running_.store(false); };
  const auto started = tap_->start(std::move(callbacks));
  if (!started) {
    logger_.error("system_audio_tap_failed kind=%{public}s reason=%{public}s",
                  platform::audio::tapErrorKindName(started.error().kind), started.error().message);
    stop();
    return false;
  }
  // The tap must have reported its format through `onFormat` by now; none yet counts as unusable,
  // just like one that was refused.
  bool usable = false;
  {
    std::lock_guard lock(formatMutex_);
    usable = format_.has_value();
  }
  if (!usable) {
    logger_.error("system_audio_tap_failed kind=unusableFormat");
    stop();
    return false;
  }
  running_.store(true);
  return true;
}

void VeskPrivateAudioCapture::stop() {
  running_.store(false);
  // Called without the format mutex, which the callbacks take: a tap that waits here for a running
  // callback would otherwise deadlock.
  tap_->stop();
  {
    std::lock_guard lock(formatMutex_);
    format_.reset();
    bytesPerFrame_ = 0;
  }
  receivedInput_.store(false);
}

void VeskPrivateAudioCapture::refreshFormat(const TapFormat& format) {
  std::lock_guard lock(formatMutex_);
  format_ = usableFormat(format);
  bytesPerFrame_ = format_ ? format.bytesPerFrame : 0;
  if (!format_) receivedInput_.store(false);
}

void VeskPrivateAudioCapture::consumeInput(const platform::audio::TapBuffer& buffer) {
  if (buffer.data == nullptr) return;
  AudioSampleBuffer samples;
  {
    std::lock_guard lock(formatMutex_);
    if (!format_ || bytesPerFrame_ <= 0) return;
    // The division drops a trailing partial frame: 1923 bytes at 4 a frame make 480 frames.
    const std::size_t frames = buffer.byteSize / static_cast<std::size_t>(bytesPerFrame_);
    if (frames < 1 || frames > static_cast<std::size_t>(kMaximumInputFrames)) return;
    samples = AudioSampleBuffer{format_->format, format_->sampleRate, format_->channels, static_cast<int>(frames),
                                buffer.data};
  }
  receivedInput_.store(true);
  // Runs outside the lock, so a slow consumer does not hold up a format change. The samples still
  // point into the tap's buffer.
  consumer_(samples);
}

}  // namespace vesk::host
