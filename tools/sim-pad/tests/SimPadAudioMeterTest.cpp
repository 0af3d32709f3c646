// How the tablet's meter reads two tones, one on each channel, from what it played out: a second
// with lost and late packets concealed and stretched the way a busy machine's playout does still
// reads as each tone on its own channel, whereas swapped channels, a mono mix or a wrong sample
// rate do not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tools/sim-pad/SimPadAudioMeter.h"
#include "tools/sim-pad/tests/StereoTones.h"

namespace vesk::simpad {
namespace {

constexpr double kLeftHz = 440;
constexpr double kRightHz = 1'000;
constexpr int kRate = SimPadAudioMeter::kSampleRate;
constexpr int kFramesPer20Ms = kRate / 50;

struct Signal {
  double leftHz = kLeftHz;
  double rightHz = kRightHz;
  bool mono = false;              // both channels carry the mix of both tones
  std::optional<unsigned> jolts;  // the seed of lost and late 20 ms packets, if any
};

// 1.2 s played out in 10 ms chunks, as the stack hands them to the tablet's loudspeaker. With
// jolts, one packet in five starts up to 10 ms back (a late packet: the playout stretches by
// repeating part of what it played) and one in ten up to 10 ms ahead (lost ones: it skips).
void playInto(SimPadAudioMeter& meter, const Signal& signal) {
  std::mt19937 random(signal.jolts.value_or(0));
  std::vector<std::int16_t> played;
  std::int64_t source = 0;
  while (played.size() < static_cast<std::size_t>(kRate) * 2 * 6 / 5) {
    if (signal.jolts) {
      const unsigned draw = random() % 10;
      if (draw < 2) source -= 100 + random() % 400;
      if (draw == 2) source += 100 + random() % 400;
    }
    for (int i = 0; i < kFramesPer20Ms; ++i, ++source) {
      const double t = static_cast<double>(source) / kRate;
      const double left = 0.4 * std::sin(2 * M_PI * signal.leftHz * t);
      const double right = 0.4 * std::sin(2 * M_PI * signal.rightHz * t);
      const double mix = (left + right) / 2;
      played.push_back(static_cast<std::int16_t>(std::lround(32767 * (signal.mono ? mix : left))));
      played.push_back(static_cast<std::int16_t>(std::lround(32767 * (signal.mono ? mix : right))));
    }
  }
  const std::size_t chunk = SimPadAudioMeter::kFramesPerChunk * SimPadAudioMeter::kChannels;
  for (std::size_t at = 0; at + chunk <= played.size(); at += chunk) {
    meter.play(std::span<const std::int16_t>(played).subspan(at, chunk));
  }
}

TEST(SimPadAudioMeterTest, VerifyThatEachToneReadsOnItsOwnChannelThroughLostAndLatePacketsAndOnlyThen) {
  struct Case {
    std::string name;
    Signal signal;
    bool onItsOwnChannel;
  };
  // The sink's 44.1 kHz taken for 48 kHz.
  constexpr double kWrongRate = 48'000.0 / 44'100;
  const std::vector<Case> cases = {
      {"clean", {}, true},
      {"lost and late packets", {.jolts = 3}, true},
      {"lost and late packets, another run", {.jolts = 11}, true},
      {"swapped channels",
       {.leftHz = kRightHz, .rightHz = kLeftHz, .mono = false, .jolts = std::nullopt}, false},
      {"mono mix", {.mono = true, .jolts = std::nullopt}, false},
      {"mono mix with lost and late packets", {.mono = true, .jolts = 3}, false},
      {"resampled at the wrong rate",
       {.leftHz = kLeftHz * kWrongRate, .rightHz = kRightHz * kWrongRate, .mono = false, .jolts = std::nullopt},
       false},
  };
  for (const Case& c : cases) {
    SimPadAudioMeter meter;
    playInto(meter, c.signal);
    const ::testing::AssertionResult read = testing::eachToneOnItsOwnChannel(meter, kLeftHz, kRightHz);
    EXPECT_EQ(static_cast<bool>(read), c.onItsOwnChannel) << c.name << ": " << read.message();
  }
}

// The jolts above are hard enough to matter: they move the strongest frequency of the second by
// more than the few hertz a tone can be read to when the playout runs smoothly.
TEST(SimPadAudioMeterTest, VerifyThatLostAndLatePacketsMoveTheStrongestFrequency) {
  SimPadAudioMeter smooth;
  playInto(smooth, {});
  EXPECT_NEAR(*smooth.levels().leftHz, kLeftHz, 1);
  EXPECT_NEAR(*smooth.levels().rightHz, kRightHz, 1);
  for (const unsigned jolts : {3u, 11u}) {
    SimPadAudioMeter jolted;
    playInto(jolted, {.jolts = jolts});
    const SimPadAudioLevels levels = jolted.levels();
    EXPECT_GT(std::max(std::abs(*levels.leftHz - kLeftHz), std::abs(*levels.rightHz - kRightHz)), 3) << jolts;
  }
}

TEST(SimPadAudioMeterTest, VerifyThatTheBandShareOfATwoToneSignalSplitsItsEnergy) {
  std::vector<float> samples(kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    samples[i] = static_cast<float>(3'000 * std::sin(2 * M_PI * 440 * t) + 1'000 * std::sin(2 * M_PI * 1'000 * t));
  }
  // Energies 9 : 1.
  EXPECT_NEAR(SimPadAudioMeter::bandShare(samples, kRate, 440, 15), 0.9, 0.001);
  EXPECT_NEAR(SimPadAudioMeter::bandShare(samples, kRate, 1'000, 15), 0.1, 0.001);
  EXPECT_NEAR(SimPadAudioMeter::bandShare(samples, kRate, 700, 15), 0, 0.001);
  EXPECT_EQ(SimPadAudioMeter::bandShare(std::vector<float>(kRate), kRate, 440, 15), 0);
}

}  // namespace
}  // namespace vesk::simpad
