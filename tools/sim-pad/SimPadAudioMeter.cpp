/*
 * Keeps the last second of played-out stereo audio in one ring per channel and measures level,
 * strongest frequency and tone shares from it. Playout writes the rings and counters under the
 * mutex; readers copy them under the same mutex and analyse the copies after releasing it, so the
 * long scans don't hold up playout. The copies stay in storage order, not time order: a frequency
 * with whole cycles in the window keeps its power under such a rotation, as only its phase
 * changes.
 */
#include "tools/sim-pad/SimPadAudioMeter.h"

#include <algorithm>
#include <cmath>

namespace vesk::simpad {

namespace {

// In 16-bit sample units this is 32.768, so a chunk peaking at 32 is not audible and one peaking
// at 33 is.
constexpr double kAudibleLevel = 32768.0 / 1000.0;  // -60 dBFS

// Power of `frequency` in `samples` (Goertzel).
double power(std::span<const float> samples, double sampleRate, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
  double previous = 0;
  double beforePrevious = 0;
  for (const float sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  // The result is not normalised: a sine of amplitude A with whole cycles in n samples gives (A *
  // n / 2) squared.
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double dbfs(std::span<const float> samples) {
  double sum = 0;
  for (const float sample : samples) sum += double(sample) * sample;
  // The divisor is at least 1, so an empty span gives an rms of 0 and takes the -120 branch, which
  // also avoids log10(0).
  const double rms = std::sqrt(sum / std::max<std::size_t>(samples.size(), 1));
  return rms > 0 ? 20 * std::log10(rms / 32768.0) : -120;
}

}  // namespace

void SimPadAudioMeter::play(std::span<const std::int16_t> interleaved) {
  std::lock_guard lock(mutex_);
  int peak = 0;
  // Steps by left/right pairs; an unpaired last sample is dropped.
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    left_[writeIndex_] = interleaved[i];
    right_[writeIndex_] = interleaved[i + 1];
    writeIndex_ = (writeIndex_ + 1) % kWindowFrames;
    peak = std::max({peak, std::abs(int(interleaved[i])), std::abs(int(interleaved[i + 1]))});
  }
  ++chunks_;
  if (peak > kAudibleLevel) ++audibleChunks_;
}

std::uint64_t SimPadAudioMeter::audibleChunks() const {
  std::lock_guard lock(mutex_);
  return audibleChunks_;
}

SimPadAudioLevels SimPadAudioMeter::levels() const {
  std::vector<float> left;
  std::vector<float> right;
  SimPadAudioLevels levels;
  {
    std::lock_guard lock(mutex_);
    left = left_;
    right = right_;
    levels.chunks = chunks_;
    levels.audibleChunks = audibleChunks_;
  }
  levels.leftDbfs = dbfs(left);
  levels.rightDbfs = dbfs(right);
  levels.leftHz = strongestFrequency(left, kSampleRate, 50, 8'000);
  levels.rightHz = strongestFrequency(right, kSampleRate, 50, 8'000);
  return levels;
}

std::vector<SimPadToneShare> SimPadAudioMeter::toneShares(std::span<const double> tones, double halfWidthHz) const {
  std::vector<float> left;
  std::vector<float> right;
  {
    std::lock_guard lock(mutex_);
    left = left_;
    right = right_;
  }
  std::vector<SimPadToneShare> shares;
  for (const double hz : tones) {
    shares.push_back({bandShare(left, kSampleRate, hz, halfWidthHz), bandShare(right, kSampleRate, hz, halfWidthHz)});
  }
  return shares;
}

double SimPadAudioMeter::bandShare(std::span<const float> samples, double sampleRate, double hz, double halfWidthHz) {
  const std::size_t n = samples.size();
  double energy = 0;
  for (const float sample : samples) energy += double(sample) * sample;
  if (n < 4 || energy <= 0) return 0;
  // The bins strictly between 0 and the Nyquist frequency: each stands for itself and its mirror,
  // so by Parseval a signal's energy is 2 / n times the sum of their powers (plus those two).
  const double binHz = sampleRate / static_cast<double>(n);
  // Starting at bin 1 leaves out the constant part and keeps a negative bound from being cast to
  // unsigned.
  const auto first = static_cast<std::size_t>(std::max(1.0, std::ceil((hz - halfWidthHz) / binHz)));
  // Integer division stops below Nyquist: n = 8 gives bin 3, n = 7 also 3. When first exceeds
  // last, the share is 0.
  const auto last = static_cast<std::size_t>(
      std::min(static_cast<double>((n - 1) / 2), std::floor((hz + halfWidthHz) / binHz)));
  double band = 0;
  for (std::size_t bin = first; bin <= last; ++bin) {
    band += power(samples, sampleRate, static_cast<double>(bin) * binHz);
  }
  return std::min(1.0, 2 * band / (static_cast<double>(n) * energy));
}

std::optional<double> SimPadAudioMeter::strongestFrequency(std::span<const float> samples, double sampleRate,
                                                           double lowHz, double highHz) {
  if (dbfs(samples) < -80) return std::nullopt;
  // A coarse scan in 10 Hz steps, then 1 Hz steps around the strongest.
  const auto scan = [&](double from, double to, double step) {
    double best = from;
    // Below any real power, so the first frequency is taken; ties keep the lower one.
    double bestPower = -1;
    for (double frequency = from; frequency <= to; frequency += step) {
      const double p = power(samples, sampleRate, frequency);
      if (p > bestPower) {
        bestPower = p;
        best = frequency;
      }
    }
    return best;
  };
  const double coarse = scan(lowHz, highHz, 10);
  // The clamps keep the fine scan inside the caller's range: a coarse result of 50 with lowHz 50
  // scans 50 to 60.
  return scan(std::max(lowHz, coarse - 10), std::min(highHz, coarse + 10), 1);
}

}  // namespace vesk::simpad
