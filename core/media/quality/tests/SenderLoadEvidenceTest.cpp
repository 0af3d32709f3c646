#include "core/media/quality/SenderLoadEvidence.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::media {
namespace {

using Bps = std::optional<std::int64_t>;
using Figure = std::optional<double>;
using Interval = SenderLoadEvidence::Interval;

// Verify which send delays count as a queue: the pacer spreading a refined frame while the sender
// types on an unlimited link (7 ms at 0.5 of 20 Mbit/s) is none; the same delay while the sender
// uses half the estimate or more counts, and so does any delay whose load is not known.
TEST(SenderLoadEvidenceTest, VerifyThatOnlyALoadedLinksSendDelayCountsAsAQueue) {
  struct Case {
    const char* name;
    Interval interval;
    Figure queueing;
  };
  const Case cases[] = {
      {"typing on an unlimited link", {20'000'000, 500'000, 0.0, 1.0, 7.0}, std::nullopt},
      {"a severe delay of an idle sender is still a spread", {20'000'000, 500'000, 0.0, 1.0, 25.0}, std::nullopt},
      {"just under half the estimate", {8'000'000, 3'999'999, 0.0, 1.0, 7.0}, std::nullopt},
      {"half the estimate: a queue", {8'000'000, 4'000'000, 0.0, 1.0, 7.0}, 7.0},
      {"a 4 Mbit/s link the sender fills", {4'132'800, 4'100'000, 0.0, 30.0, 12.5}, 12.5},
      {"no send rate: counts as it is", {20'000'000, std::nullopt, 0.0, 1.0, 7.0}, 7.0},
      {"a send rate not a number: counts as it is", {20'000'000, NAN, 0.0, 1.0, 7.0}, 7.0},
      {"no estimate: counts as it is", {std::nullopt, 500'000, 0.0, 1.0, 7.0}, 7.0},
      {"no delay stays none", {20'000'000, 19'000'000, 0.0, 1.0, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SenderLoadEvidence::queueingDelayMilliseconds(c.interval), c.queueing);
  }
}

// Verify, interval by interval, which estimates count: the stack's fall from 14.5 to its 4.13 Mbit/s
// floor while the sender sent 0.1 Mbit/s with no loss and no delay does not (what the link last
// showed counts); a fall with load (a quarter of the lowered estimate or more), loss, a long round
// trip or a queue counts as it is, and so does every rise; a reset forgets what the link showed.
TEST(SenderLoadEvidenceTest, VerifyThatAnIdleLinksEstimateFallIsNoEvidence) {
  struct Step {
    const char* name;
    Interval interval;
    Bps counts;
  };
  const Step steps[] = {
      {"the first estimate counts", {14'500'000, 100'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"a fall while idle and quiet", {4'132'800, 100'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"it rests at the floor", {4'132'800, 190'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"typing: the pacer's spread is no delay", {4'132'800, 540'000, 0.0, 1.0, 7.3}, 14'500'000},
      {"no send rate known: counts", {4'132'800, std::nullopt, 0.0, 3.0, 0.01}, 4'132'800},
      {"a rise counts", {20'000'000, 100'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with loss", {10'000'000, 100'000, 0.02, 3.0, 0.01}, 10'000'000},
      {"a rise back", {20'000'000, 100'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with a long round trip", {10'000'000, 100'000, 0.0, 150.0, 0.01}, 10'000'000},
      {"a rise back again", {20'000'000, 100'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with a queue", {4'132'800, 3'000'000, 0.0, 3.0, 5.0}, 4'132'800},
      {"a rise to 16 Mbit/s", {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"a fall while the sender used a quarter of the lowered estimate", {4'132'800, 1'033'200, 0.0, 3.0, 0.01},
       4'132'800},
      {"a rise to 16 Mbit/s once more", {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"just under a quarter: idle", {4'132'800, 1'033'199, 0.0, 3.0, 0.01}, 16'000'000},
      {"sending more than the lowered estimate is load", {4'000'000, 6'000'000, 0.0, 3.0, 0.01}, 4'000'000},
      {"a rise to 16 Mbit/s yet again", {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"loss not a number shows nothing", {4'132'800, 100'000, NAN, 3.0, 0.01}, 16'000'000},
      {"no estimate stays none", {std::nullopt, 100'000, 0.0, 3.0, 0.01}, std::nullopt},
      {"and changes nothing", {4'132'800, 100'000, 0.0, 3.0, 0.01}, 16'000'000},
  };
  SenderLoadEvidence evidence;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(evidence.estimate(step.interval), step.counts);
  }
  evidence.reset();
  EXPECT_EQ(evidence.estimate({4'132'800, 100'000, 0.0, 3.0, 0.01}), Bps(4'132'800)) << "nothing shown after a reset";
}

}  // namespace
}  // namespace vesk::media
