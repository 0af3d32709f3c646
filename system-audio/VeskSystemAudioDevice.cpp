/*
 * Turns the PCM buffers of one producer thread into 10 ms chunks that a second thread offers to
 * the WebRTC stack. `consumeSampleBuffer` converts through libswresample without the lock and
 * appends the result to a ring; `deliverLoop` takes 960 samples at a time and lets the delegate
 * pull them through a `ChunkSource`. Audio flows only once the device is initialised, recording
 * and enabled, in whatever order those calls come. Stopping, switching and terminating empty the
 * ring and raise `generation_`, which makes a conversion under way at that moment discard its
 * result.
 */
#include "system-audio/VeskSystemAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/threads/ThreadName.h"

namespace vesk::host {
namespace {

using platform::webrtc::AudioRenderBuffer;
using platform::webrtc::AudioTimestamp;
using platform::webrtc::kAudioParameterError;

constexpr std::uint32_t kChunkBytes = VeskSystemAudioDevice::kChunkSamples * sizeof(std::int16_t);  // 1,920

// All three are packed (interleaved) formats, so `swr_convert` needs one input pointer whatever
// the channel count. A value outside the enum yields `AV_SAMPLE_FMT_NONE`, which
// `consumeSampleBuffer` refuses.
AVSampleFormat toAV(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::s16:
      return AV_SAMPLE_FMT_S16;
    case AudioSampleFormat::s32:
      return AV_SAMPLE_FMT_S32;
    case AudioSampleFormat::f32:
      return AV_SAMPLE_FMT_FLT;
  }
  return AV_SAMPLE_FMT_NONE;
}

// Hands the chunk being delivered to the stack when it asks for exactly one chunk's shape.
class ChunkSource final : public platform::webrtc::AudioRenderSource {
 public:
  explicit ChunkSource(const std::int16_t* chunk) : chunk_(chunk) {}
  std::int32_t render(std::uint32_t frames, std::span<AudioRenderBuffer> buffers) const override {
    // The copy below has a fixed length of 1,920 bytes, so a smaller buffer would be overrun and a
    // larger one left partly unfilled.
    if (frames != VeskSystemAudioDevice::kFramesPerChunk || buffers.size() != 1 ||
        buffers[0].channels != VeskSystemAudioDevice::kChannels || buffers[0].byteSize != kChunkBytes ||
        buffers[0].data == nullptr) {
      return kAudioParameterError;
    }
    std::memcpy(buffers[0].data, chunk_, kChunkBytes);
    return 0;
  }

 private:
  // Not owned: it points at the local array of `deliverLoop`, so a source is valid only during the
  // `deliverRecordedData` call it is passed to.
  const std::int16_t* chunk_;
};

std::uint64_t hostTimeNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void VeskSystemAudioDevice::SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

VeskSystemAudioDevice::VeskSystemAudioDevice(const runtime::Clock& clock) : clock_(clock) {}

VeskSystemAudioDevice::~VeskSystemAudioDevice() { terminateDevice(); }

bool VeskSystemAudioDevice::initializeWithDelegate(std::shared_ptr<platform::webrtc::AudioDeliveryTarget> delegate) {
  std::lock_guard lock(mutex_);
  if (!terminated_) return true;  // already running: the first delegate stays
  delegate_ = std::move(delegate);
  // The lock is held until return, so the new thread cannot enter its loop before
  // `deliveryThread_` is assigned. `recording_` and `enabled_` keep the values they had.
  terminated_ = false;
  threadFinished_ = false;
  deliveryThread_ = std::thread([this] {
    // The thread is joined by terminateDevice (and the destructor) before the device goes away.
    platform::threads::nameCurrentThread("vesk-sys-audio");
    deliverLoop();
  });
  return true;
}

// Must not be called on the delivery thread, which would then wait for itself. Leaves `enabled_`
// as it is, so after a restart only recording has to be started again.
bool VeskSystemAudioDevice::terminateDevice() {
  std::thread finished;
  {
    std::unique_lock lock(mutex_);
    terminated_ = true;
    recording_ = false;
    sampleCount_ = 0;
    ++generation_;
    condition_.notify_all();
    // Waiting releases the lock, which the loop needs in order to leave. With no thread ever
    // started, or after an earlier termination, `threadFinished_` is already true and this returns
    // at once.
    condition_.wait(lock, [this] { return threadFinished_; });
    delegate_.reset();
    finished = std::move(deliveryThread_);
  }
  if (finished.joinable()) finished.join();
  return true;
}

bool VeskSystemAudioDevice::isInitialized() const {
  std::lock_guard lock(mutex_);
  return !terminated_;
}

bool VeskSystemAudioDevice::startRecording() {
  std::lock_guard lock(mutex_);
  recording_ = true;
  sampleCount_ = 0;
  condition_.notify_all();
  return true;
}

bool VeskSystemAudioDevice::stopRecording() {
  std::lock_guard lock(mutex_);
  recording_ = false;
  sampleCount_ = 0;
  // A buffer may be in conversion without the lock right now. The new number keeps it out of the
  // ring even if recording starts again before the conversion ends.
  ++generation_;
  condition_.notify_all();
  return true;
}

bool VeskSystemAudioDevice::isRecording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

bool VeskSystemAudioDevice::captureEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void VeskSystemAudioDevice::setCaptureEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  ++generation_;
  sampleCount_ = 0;
  condition_.notify_all();
}

// Works in three steps: check the state and note the generation under the lock, convert without
// it, then lock again and append. The converter members are touched outside the lock, hence the
// single producer thread.
void VeskSystemAudioDevice::consumeSampleBuffer(const AudioSampleBuffer& buffer) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !recording_ || terminated_) return;
    generation = generation_;
  }
  if (buffer.data == nullptr || buffer.frames < 1 || static_cast<std::size_t>(buffer.frames) > kMaximumInputFrames ||
      buffer.channels < 1 || buffer.channels > 2 || buffer.sampleRate < 8'000 || buffer.sampleRate > 96'000 ||
      toAV(buffer.format) == AV_SAMPLE_FMT_NONE) {
    return;
  }

  const AudioStreamFormat format{buffer.format, buffer.sampleRate, buffer.channels};
  // The resampler keeps a little past input, so a new generation gets a fresh one, or audio from
  // before a stop would leak into the new recording. A missing converter, as after a failed setup,
  // is tried again with the next buffer.
  if (!converter_ || converterGeneration_ != generation || sourceFormat_ != format) {
    {
      std::lock_guard lock(mutex_);
      // If the generation has moved on, the call that moved it has already emptied the ring.
      if (generation_ == generation) sampleCount_ = 0;
    }
    converterGeneration_ = generation;
    sourceFormat_ = format;
    converter_.reset();
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, buffer.channels);
    av_channel_layout_default(&outLayout, static_cast<int>(kChannels));
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(kSampleRate), &inLayout,
                            toAV(buffer.format), buffer.sampleRate, 0, nullptr) < 0 ||
        context == nullptr) {
      return;
    }
    converter_.reset(context);
    if (swr_init(context) < 0) {
      converter_.reset();
      return;
    }
  }
  if (!converter_) return;

  // Room for the resampled buffer plus 32 spare frames: 441 frames at 44,100 Hz give 480 + 32 =
  // 512.
  const int capacity = static_cast<int>(
      std::ceil(static_cast<double>(buffer.frames) * kSampleRate / buffer.sampleRate) + 32);
  std::vector<std::int16_t> output(static_cast<std::size_t>(capacity) * kChannels);
  auto* out = reinterpret_cast<std::uint8_t*>(output.data());
  const auto* in = static_cast<const std::uint8_t*>(buffer.data);
  const int produced = swr_convert(converter_.get(), &out, capacity, &in, buffer.frames);
  // Zero is normal while the resampler is still collecting input; a negative result is an error.
  // Both leave the ring as it was.
  if (produced <= 0) return;

  std::lock_guard lock(mutex_);
  if (generation_ != generation || !enabled_ || !recording_ || terminated_) return;
  const runtime::Micros now = clock_.nowMicros();
  if (now - lastEnqueueMicros_ > kStaleAfterMicros) sampleCount_ = 0;
  lastEnqueueMicros_ = now;
  // A single buffer longer than the ring keeps only its newest samples.
  std::size_t samples = static_cast<std::size_t>(produced) * kChannels;
  const std::int16_t* first = output.data();
  if (samples > kRingSamples) {
    first += samples - kRingSamples;
    samples = kRingSamples;
  }
  // Writing starts behind the newest sample and wraps. With 5,000 samples held and 960 added, the
  // total of 5,960 overwrites the oldest 200, so the read index moves on by 200 and the count
  // stays at 5,760. Every step is an even number of samples, which keeps left and right in place.
  for (std::size_t i = 0; i < samples; ++i) ring_[(readIndex_ + sampleCount_ + i) % kRingSamples] = first[i];
  const std::size_t total = sampleCount_ + samples;
  if (total > kRingSamples) readIndex_ = (readIndex_ + (total - kRingSamples)) % kRingSamples;  // oldest overwritten
  sampleCount_ = std::min(total, kRingSamples);
  condition_.notify_one();
}

// `sampleTime` is local and grows by 480 with each delivered chunk only, so it starts at zero with
// each new thread and does not count dropped audio.
void VeskSystemAudioDevice::deliverLoop() {
  std::array<std::int16_t, kChunkSamples> chunk = {};
  std::uint64_t sampleTime = 0;
  std::unique_lock lock(mutex_);
  while (!terminated_) {
    if (!(recording_ && enabled_ && sampleCount_ >= kChunkSamples)) {
      // Waits without a predicate because the loop tests every condition again after each wake-up,
      // spurious ones included.
      condition_.wait(lock);
      continue;
    }
    // This copy keeps the delegate alive while the lock is released for the call.
    const auto delegate = delegate_;
    const bool recording = recording_;
    bool took = false;
    if (clock_.nowMicros() - lastEnqueueMicros_ > kStaleAfterMicros) {
      sampleCount_ = 0;  // the producer fell silent: drop rather than deliver late
    } else {
      for (std::size_t i = 0; i < kChunkSamples; ++i) chunk[i] = ring_[(readIndex_ + i) % kRingSamples];
      readIndex_ = (readIndex_ + kChunkSamples) % kRingSamples;
      sampleCount_ -= kChunkSamples;
      took = true;
    }
    // Never hold the lock while the stack runs.
    lock.unlock();
    if (took && recording && delegate) {
      const AudioTimestamp timestamp{sampleTime, hostTimeNanos(), true, true};
      delegate->deliverRecordedData(timestamp, 0, kFramesPerChunk, ChunkSource(chunk.data()));
      sampleTime += kFramesPerChunk;
    }
    chunk.fill(0);
    lock.lock();
  }
  // Set under the lock as the loop's last act; `terminateDevice` waits for it before it drops the
  // delegate and joins.
  threadFinished_ = true;
  condition_.notify_all();
}

}  // namespace vesk::host
