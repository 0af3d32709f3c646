#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/AudioPlayoutSink.h"

namespace vesk::simpad {

// What the tablet heard of the host's system audio, per channel over the last second.
struct SimPadAudioLevels {
  std::uint64_t chunks = 0;         // 10 ms chunks played out
  std::uint64_t audibleChunks = 0;  // of them, chunks whose peak is above -60 dBFS
  double leftDbfs = -120;           // RMS level of the last second
  double rightDbfs = -120;
  std::optional<double> leftHz;     // strongest frequency of the last second, 50 to 8,000 Hz
  std::optional<double> rightHz;
};

// How much of each channel's energy lies near one frequency: 0 (none of it) to 1 (all of it).
struct SimPadToneShare {
  double left = 0;
  double right = 0;
};

// The tablet's loudspeaker: takes the played-out audio and measures it. Played on the factory's
// playout thread; `levels` from any thread.
class SimPadAudioMeter final : public platform::webrtc::AudioPlayoutSink {
 public:
  static constexpr std::size_t kWindowFrames = kSampleRate;  // one second

  void play(std::span<const std::int16_t> interleaved) override;
  SimPadAudioLevels levels() const;
  // `levels().audibleChunks` without analysing the window: cheap enough to poll.
  std::uint64_t audibleChunks() const;

  // For each of `tones`, the share of each channel's energy over the last second that lies within
  // `halfWidthHz` of it, all read from the same second. A packet the tablet lost and concealed, or
  // one that came late and had the playout stretched around it, spreads a little of a tone's
  // energy to its sides but leaves most of it near the tone, whereas the strongest frequency of
  // such a second can move by several hertz. A channel that carries the other tone, or both, has
  // none or half of its energy near its own.
  std::vector<SimPadToneShare> toneShares(std::span<const double> tones, double halfWidthHz) const;

  // The share of the energy of `samples` (mono, at `sampleRate`) that lies in the frequency bins
  // of their transform within `halfWidthHz` of `hz`; 0 for silence.
  static double bandShare(std::span<const float> samples, double sampleRate, double hz, double halfWidthHz);

  // The strongest frequency of `samples` (mono, at `sampleRate`) between `lowHz` and `highHz`;
  // none for silence.
  static std::optional<double> strongestFrequency(std::span<const float> samples, double sampleRate, double lowHz,
                                                  double highHz);

 private:
  mutable std::mutex mutex_;
  std::vector<float> left_ VESK_GUARDED_BY(mutex_) = std::vector<float>(kWindowFrames);
  std::vector<float> right_ VESK_GUARDED_BY(mutex_) = std::vector<float>(kWindowFrames);
  std::size_t writeIndex_ VESK_GUARDED_BY(mutex_) = 0;
  std::uint64_t chunks_ VESK_GUARDED_BY(mutex_) = 0;
  std::uint64_t audibleChunks_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::simpad
