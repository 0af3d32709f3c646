#pragma once

#include <cstdint>
#include <span>

namespace vesk::platform::webrtc {

// Takes a factory's received audio as the stack mixes it for playout: 10 ms chunks of 48 kHz
// stereo signed 16-bit interleaved PCM, pulled at real-time pace on the factory's playout thread
// while a remote audio track plays. The tablet side of tests uses it; the host plays nothing.
class AudioPlayoutSink {
 public:
  static constexpr std::uint32_t kSampleRate = 48'000;
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::uint32_t kFramesPerChunk = 480;

  virtual ~AudioPlayoutSink() = default;
  // One chunk of `kFramesPerChunk` frames; valid for the call only.
  virtual void play(std::span<const std::int16_t> interleaved) = 0;
};

}  // namespace vesk::platform::webrtc
