#pragma once

// How the tests read the two tones the computer plays to the tablet, one on each channel.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sim-pad/SimPadAudioMeter.h"

namespace vesk::simpad::testing {

// Wide enough for what a lost or late packet spreads beside a tone; narrow enough that a tone
// resampled at the wrong rate (44.1 kHz taken for 48 kHz moves it by 8 %) falls outside.
inline constexpr double kToneBandHz = 15;
// Of its own channel's energy, each tone holds at least this much and of the other channel's at
// most `kStrayShare`: a mono send puts half of each channel near each tone, swapped channels all
// of it near the wrong one.
inline constexpr double kOwnShare = 0.5;
inline constexpr double kStrayShare = 0.05;

// The last second the tablet played carries `leftHz` on the left and `rightHz` on the right.
inline ::testing::AssertionResult eachToneOnItsOwnChannel(const SimPadAudioMeter& meter, double leftHz,
                                                          double rightHz) {
  const std::array<double, 2> tones{leftHz, rightHz};
  const std::vector<SimPadToneShare> shares = meter.toneShares(tones, kToneBandHz);
  const SimPadToneShare& left = shares[0];
  const SimPadToneShare& right = shares[1];
  char reading[200];
  std::snprintf(reading, sizeof reading,
                "share of the left channel near %.0f Hz %.3f, near %.0f Hz %.3f; of the right channel near %.0f Hz "
                "%.3f, near %.0f Hz %.3f",
                leftHz, left.left, rightHz, right.left, rightHz, right.right, leftHz, left.right);
  const bool own = left.left >= kOwnShare && right.right >= kOwnShare;
  const bool stray = left.right <= kStrayShare && right.left <= kStrayShare;
  if (own && stray) return ::testing::AssertionSuccess() << reading;
  return ::testing::AssertionFailure()
         << (own ? "a tone is heard on the other channel: " : "a tone is missing from its own channel: ") << reading;
}

}  // namespace vesk::simpad::testing
