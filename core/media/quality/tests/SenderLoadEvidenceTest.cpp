#include "core/media/quality/SenderLoadEvidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// One statistics interval of a table: its time in seconds and what the send side read.
struct Step {
  const char* name;
  double atSeconds;
  Interval interval;
  Bps counts;
};

void expectCounts(SenderLoadEvidence& evidence, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Interval interval = step.interval;
    interval.atMicros = static_cast<std::uint64_t>(step.atSeconds * 1'000'000);
    EXPECT_EQ(evidence.estimate(interval), step.counts);
  }
}

// Verify, interval by interval, which estimates count: the stack's fall from 14.5 to its 4.13 Mbit/s
// floor while the sender sent 0.1 Mbit/s with no loss and no delay does not at first (what the link
// last showed counts); a fall with load (a quarter of the lowered estimate or more), loss, a long
// round trip or a queue counts as it is and shows the link's limit; a rise with load counts at once;
// once the limit has shown, an idle rise never does; a reset forgets what the link showed.
TEST(SenderLoadEvidenceTest, VerifyThatAnIdleLinksEstimateFallIsNoEvidence) {
  SenderLoadEvidence evidence;
  expectCounts(evidence, {
      {"the first estimate counts", 0, {14'500'000, 100'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"a fall while idle and quiet", 20, {4'132'800, 100'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"it rests at the floor", 22, {4'132'800, 190'000, 0.0, 3.0, 0.01}, 14'500'000},
      {"typing: the pacer's spread is no delay", 24, {4'132'800, 540'000, 0.0, 1.0, 7.3}, 14'500'000},
      {"no send rate known: counts", 26, {4'132'800, std::nullopt, 0.0, 3.0, 0.01}, 4'132'800},
      {"a rise with load counts at once", 28, {20'000'000, 5'000'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with loss", 34, {10'000'000, 100'000, 0.02, 3.0, 0.01}, 10'000'000},
      {"a rise with load", 36, {20'000'000, 5'000'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with a long round trip", 42, {10'000'000, 100'000, 0.0, 150.0, 0.01}, 10'000'000},
      {"a rise with load again", 44, {20'000'000, 5'000'000, 0.0, 3.0, 0.01}, 20'000'000},
      {"a fall with a queue", 46, {4'132'800, 3'000'000, 0.0, 3.0, 5.0}, 4'132'800},
      {"a rise to 16 Mbit/s with load", 48, {16'000'000, 4'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"a fall while the sender used a quarter of the lowered estimate", 50, {4'132'800, 1'033'200, 0.0, 3.0, 0.01},
       4'132'800},
      {"an idle rise while the link's limit is remembered", 52, {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 4'132'800},
      {"still not a minute on", 112, {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 4'132'800},
      {"nor ten minutes on", 652, {16'000'000, 1'000'000, 0.0, 3.0, 0.01}, 4'132'800},
      {"a rise to 16 Mbit/s with load", 654, {16'000'000, 4'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"just under a quarter: idle", 656, {4'132'800, 1'033'199, 0.0, 3.0, 0.01}, 16'000'000},
      {"sending more than the lowered estimate is load", 658, {4'000'000, 6'000'000, 0.0, 3.0, 0.01}, 4'000'000},
      {"a rise to 16 Mbit/s with load again", 660, {16'000'000, 6'000'000, 0.0, 3.0, 0.01}, 16'000'000},
      {"loss not a number shows nothing", 690, {4'132'800, 100'000, NAN, 3.0, 0.01}, 16'000'000},
      {"no estimate stays none", 692, {std::nullopt, 100'000, 0.0, 3.0, 0.01}, std::nullopt},
      {"and changes nothing", 694, {4'132'800, 100'000, 0.0, 3.0, 0.01}, 16'000'000},
  });
  evidence.reset();
  EXPECT_EQ(evidence.estimate({4'132'800, 100'000, 0.0, 3.0, 0.01, 696'000'000}), Bps(4'132'800))
      << "nothing shown after a reset";
}

// Verify how long a deep idle fall is held: the stack probes the link back from it, and on an
// unlimited link the estimate is back from its floor 8 s later, so the fall never counts; where the
// estimate is still down 12 s after the fall began, the probe failed and the fall counts, also when
// the estimate came back above two thirds for a moment in between. A shallow fall (to 20 of 28)
// draws no probe and is held for minutes.
TEST(SenderLoadEvidenceTest, VerifyThatADeepIdleFallCountsOnceTheStacksProbeHadItsTime) {
  const Interval shown{28'000'000, 3'000, 0.0, 1.0, 0.01};
  const Interval floor{4'132'800, 500'000, 0.0, 1.0, 7.4};
  const Interval spike{24'150'000, 500'000, 0.0, 1.0, 0.01};
  const Interval shallow{20'000'000, 500'000, 0.0, 1.0, 0.01};
  SenderLoadEvidence evidence;
  expectCounts(evidence, {
      {"the link shows 28 Mbit/s", 0, shown, 28'000'000},
      {"a fall to the floor", 20, floor, 28'000'000},
      {"held 6 s into it", 26, floor, 28'000'000},
      {"back 8 s later", 28, shown, 28'000'000},
      {"and stands", 32, shown, 28'000'000},
      {"another fall", 60, floor, 28'000'000},
      {"8 s into it", 68, floor, 28'000'000},
      {"back for a moment, a shallow fall", 70, spike, 28'000'000},
      {"down again, 11 s into the fall", 71, floor, 28'000'000},
      {"12 s after the fall began: the link is narrow", 72, floor, 4'132'800},
      {"and it stays at the floor", 74, floor, 4'132'800},
      {"the probes pass later: the link showed its limit", 80, shown, 4'132'800},
      {"a minute later", 140, shown, 4'132'800},
  });
  SenderLoadEvidence restful;
  expectCounts(restful, {
      {"the link shows 28 Mbit/s", 0, shown, 28'000'000},
      {"a shallow fall", 2, shallow, 28'000'000},
      {"held minutes later", 302, shallow, 28'000'000},
      {"and a deep one from there still has its 12 s", 304, floor, 28'000'000},
      {"11 s into it", 315, floor, 28'000'000},
      {"12 s into it", 316, floor, 4'132'800},
  });
}

// Verify that an idle rise is what the link showed only once it has stood: after the floor of a
// narrow link counted, a probe that slipped through the shaper for one or two periods (24.15 Mbit/s)
// is not believed; a rise that stands 4 s counts at the lowest figure it showed, and a deep idle
// fall from it is held no longer than it had stood (6 s); a rise with load counts at once. Once
// scrolling has shown the link's limit (with loss), the stack's probes passing a shaper's burst
// allowance raise the estimate back to 28 Mbit/s, which never counts while the user only types (the
// link showed its loss in more than one interval); the
// floor right after the loss counts at once; load counts.
TEST(SenderLoadEvidenceTest, VerifyThatAnIdleRiseIsWhatTheLinkShowedOnlyOnceItStood) {
  SenderLoadEvidence evidence;
  expectCounts(evidence, {
      {"a narrow link's floor", 0, {4'132'800, 3'000'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"a probe slips through", 2, {24'150'000, 500'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"the floor again", 4, {4'132'800, 500'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"a rise for two periods", 6, {24'000'000, 500'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"2 s on", 8, {22'000'000, 500'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"the floor once more", 10, {4'132'800, 500'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"a restored link rises", 12, {20'000'000, 3'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"wanders", 14, {18'000'000, 3'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"and stands 4 s", 16, {22'000'000, 3'000, 0.0, 1.0, 0.01}, 18'000'000},
      {"an idle fall is held at the lowest it stood at", 18, {4'132'800, 3'000, 0.0, 1.0, 0.01}, 18'000'000},
      {"4 s into the fall", 22, {4'132'800, 3'000, 0.0, 1.0, 0.01}, 18'000'000},
      {"6 s into it, as long as the figure had stood", 24, {4'132'800, 3'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"a rise with load counts at once", 26, {24'000'000, 8'000'000, 0.0, 1.0, 0.01}, 24'000'000},
      {"scrolling fills the link: loss", 28, {10'000'000, 2'000'000, 0.05, 1.0, 0.01}, 10'000'000},
      {"and loss again", 30, {10'000'000, 2'000'000, 0.05, 1.0, 0.01}, 10'000'000},
      {"the stack's probes pass the shaper", 32, {24'000'000, 300'000, 0.0, 1.0, 0.01}, 10'000'000},
      {"and the estimate stands while the user types", 34, {28'000'000, 300'000, 0.0, 1.0, 0.01}, 10'000'000},
      {"40 s after the link showed its limit", 68, {28'000'000, 300'000, 0.0, 1.0, 0.01}, 10'000'000},
      {"five minutes after", 328, {28'000'000, 300'000, 0.0, 1.0, 0.01}, 10'000'000},
      {"scrolling again: some loss, and an idle rise", 330, {24'000'000, 1'500'000, 0.05, 1.0, 0.01}, 10'000'000},
      {"the floor right after, idle and quiet", 332, {4'132'800, 450'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"the probes pass again", 334, {28'000'000, 300'000, 0.0, 1.0, 0.01}, 4'132'800},
      {"a restored link the sender loads", 400, {28'000'000, 9'000'000, 0.0, 1.0, 0.01}, 28'000'000},
  });
}

// Verify that the stack's start-up shows no limit (a session's first 20 s, as read on a busy
// machine): its start value of 2 Mbit/s and a first probe of 10 Mbit/s come before any send rate; a
// fall to 4.57 while the first key frame goes out is held only as long as 10 had stood and then
// counts, but shows no limit, so the rise to 22.76 counts once it has stood; a long round trip in
// the start-up is no trouble that makes a later deep fall count at once. Nor does a deep fall from
// a figure that stood only 10 s, counted after as long: the stack's probe had no time to fail.
TEST(SenderLoadEvidenceTest, VerifyThatTheStacksStartUpShowsNoLimit) {
  SenderLoadEvidence evidence;
  expectCounts(evidence, {
      {"the start value", 0, {2'000'000, std::nullopt, std::nullopt, 8.0, std::nullopt}, 2'000'000},
      {"a first probe, no send rate yet", 2, {10'000'000, std::nullopt, 0.0, 0.0, std::nullopt}, 10'000'000},
      {"a fall while the first key frame goes out", 4, {4'572'226, 726'280, 0.0, 0.0, 28.8}, 10'000'000},
      {"10 had stood 2 s: the fall counts", 6, {4'700'416, 316'081, 0.0, 0.0, 6.8}, 4'700'416},
      {"an idle rise", 10, {7'272'000, 72'423, 0.0, 0.0, 0.01}, 4'700'416},
      {"stood 4 s", 14, {7'272'000, 2'611, 0.0, 0.0, 0.0}, 7'272'000},
      {"a long round trip on a busy machine, and a rise", 16, {22'764'800, 318'913, 0.0, 180.0, 0.37}, 7'272'000},
      {"the rise has stood", 20, {22'764'800, 2'613, 0.0, 1.0, 0.0}, 22'764'800},
      {"a deep idle fall after the start-up is held", 22, {13'391'058, 208'001, 0.0, 1.0, 0.08}, 22'764'800},
      {"and a rise from it stands", 30, {28'000'000, 2'619, 0.0, 1.0, 0.0}, 22'764'800},
      {"4 s on", 34, {28'000'000, 2'619, 0.0, 1.0, 0.0}, 28'000'000},
      {"a deep idle fall 10 s after 28 began to stand", 40, {4'132'800, 2'619, 0.0, 1.0, 0.0}, 28'000'000},
      {"held 8 s", 48, {4'132'800, 2'619, 0.0, 1.0, 0.0}, 28'000'000},
      {"counts after as long as 28 had stood", 50, {4'132'800, 2'619, 0.0, 1.0, 0.0}, 4'132'800},
      {"but shows no limit: a rise", 52, {28'000'000, 2'619, 0.0, 1.0, 0.0}, 4'132'800},
      {"that stands", 56, {28'000'000, 2'619, 0.0, 1.0, 0.0}, 28'000'000},
  });
}

// Verify that heavy loss counts at no more than what was sent, whatever the estimate beside it: a
// 2 Mbit/s link that dropped 81 % of a 1.42 Mbit/s burst while the stack still read 9.71 Mbit/s
// (the real stack, typing on a link narrow from the start) counts 1.42, and the 28 its probes bring
// back while the user types never counts. A loss report can arrive in the interval after its
// packets, so the interval before bounds it too; with nothing sent in either the estimate counts as
// any loss's, and with nothing sent in either it says nothing. Lighter loss and the stack's start-up
// leave the estimate as it is, and a sender that sent more than the estimate leaves the estimate.
TEST(SenderLoadEvidenceTest, VerifyThatHeavyLossCountsAtNoMoreThanWhatWasSent) {
  SenderLoadEvidence evidence;
  expectCounts(evidence, {
      {"a first probe", 0, {10'000'000, std::nullopt, std::nullopt, 1.0, std::nullopt}, 10'000'000},
      {"heavy loss in the start-up counts as it is", 4, {4'132'800, 726'280, 0.5, 0.0, std::nullopt}, 4'132'800},
      {"a rise with load in the start-up", 10, {28'000'000, 9'000'000, 0.0, 1.0, 0.01}, 28'000'000},
      {"a still screen", 30, {28'000'000, 210'000, 0.0, 1.0, 0.04}, 28'000'000},
      {"typing on a narrow link: heavy loss", 64, {9'710'000, 1'420'000, 0.81, 1.0, 6.26}, 1'420'000},
      {"the probes pass the shaper", 66, {28'000'000, 400'000, 0.0, 1.0, 0.01}, 1'420'000},
      {"and the user types on", 120, {28'000'000, 240'000, 0.0, 1.0, 0.02}, 1'420'000},
      {"a rise with load", 130, {20'000'000, 6'000'000, 0.0, 1.0, 0.01}, 20'000'000},
      {"a loss report after its burst", 132, {20'000'000, 30'000, 0.3, 1.0, 0.01}, 6'000'000},
      {"a rise with load again", 140, {20'000'000, 6'000'000, 0.0, 1.0, 0.01}, 20'000'000},
      {"nothing sent", 142, {20'000'000, 0.0, 0.0, 1.0, 0.0}, 20'000'000},
      {"loss with nothing sent in either interval says nothing", 144, {18'000'000, 0.0, 0.3, 1.0, 0.0}, 20'000'000},
      {"light loss of a loaded link", 150, {16'000'000, 4'000'000, 0.05, 1.0, 0.01}, 16'000'000},
      {"heavy loss of a sender above the estimate", 160, {12'000'000, 15'000'000, 0.2, 1.0, 9.0}, 12'000'000},
  });
}

// Verify that loss counts only when the sender gave the link something to drop: `kLossLoadShare`
// of the estimate (the larger of the interval's and the one that counted) and `kLossPackets` video
// packets, in the interval or the one before. A still screen that lost one of its 3 packets, a
// fifth of 6, half of typing's 23 packets, 3 s of loss while typing that the stack answered with
// its floor (as the real stack read it), a sender at 2 % of the estimate, or 40 packets: none
// counts, and no limit shows (an idle rise to 30 Mbit/s counts once it has stood). The 2 Mbit/s
// link's heavy loss, 3 % of what the link showed in 50 packets, a report that comes an interval
// after its burst, light loss of a loaded link and loss whose load is not known all count, and
// show the limit (no idle rise counts after them).
TEST(SenderLoadEvidenceTest, VerifyThatLossCountsOnlyWhenTheSenderGaveTheLinkSomethingToDrop) {
  struct Case {
    const char* name;
    Interval before;  // at 30 s
    Interval lossy;   // at 32 s
    std::int64_t counts;
    bool showsLimit;
  };
  const auto packets = [](Interval interval, std::optional<double> sent) {
    interval.packetsSent = sent;
    return interval;
  };
  const Interval still = packets({28'000'000, 108'000, 0.0, 1.0, 0.01}, 3);
  const Interval scrolling = packets({28'000'000, 6'000'000, 0.0, 1.0, 0.5}, 1'250);
  const Case cases[] = {
      {"one of a still screen's 3 packets", still, packets({28'000'000, 108'000, 0.332, 1.0, 0.01}, 3), 28'000'000,
       false},
      {"a fifth of a still screen's 6 packets", still, packets({28'000'000, 108'000, 0.2, 1.0, 0.01}, 6), 28'000'000,
       false},
      {"half of typing's 23 packets", still, packets({28'000'000, 109'000, 0.5, 1.0, 0.05}, 23), 28'000'000, false},
      {"a fall beside half of typing's packets", still, packets({24'000'000, 109'000, 0.5, 1.0, 0.05}, 23),
       28'000'000, false},
      {"3 s of loss while typing, the stack at its floor", packets({5'219'494, 21'160, 0.2, 10.0, 0.0}, 4),
       packets({4'138'895, 436'496, 0.746, 2.0, 0.007}, 91), 28'000'000, false},
      {"many packets at 2 % of the estimate", still, packets({28'000'000, 560'000, 0.3, 1.0, 0.5}, 117), 28'000'000,
       false},
      {"a real share in 40 packets", still, packets({28'000'000, 1'500'000, 0.3, 1.0, 0.5}, 40), 28'000'000, false},
      {"the 2 Mbit/s link's heavy loss", still, packets({9'710'000, 1'420'000, 0.81, 1.0, 6.26}, 296), 1'420'000,
       true},
      {"3 % of what the link showed in 50 packets", still, packets({9'710'000, 860'000, 0.81, 1.0, 6.26}, 50), 860'000,
       true},
      {"a report an interval after its burst", scrolling, packets({28'000'000, 30'000, 0.3, 1.0, 0.01}, 5),
       6'000'000, true},
      {"light loss of a loaded link", scrolling, packets({20'000'000, 4'000'000, 0.05, 1.0, 0.5}, 830), 20'000'000,
       true},
      {"heavy loss without a packet count", {28'000'000, 108'000, 0.0, 1.0, 0.01},
       {9'710'000, 1'420'000, 0.81, 1.0, 6.26}, 1'420'000, true},
      {"loss whose load is not known", {28'000'000, std::nullopt, 0.0, 1.0, 0.01},
       {20'000'000, std::nullopt, 0.3, 1.0, 0.01}, 20'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLoadEvidence evidence;
    const Interval idleRise = packets({30'000'000, 108'000, 0.0, 1.0, 0.01}, 3);
    expectCounts(evidence, {
        {"the first estimate, with load", 0, {28'000'000, 9'000'000, 0.0, 1.0, 0.5}, 28'000'000},
        {"the interval before", 30, c.before, 28'000'000},
        {"the lossy interval", 32, c.lossy, c.counts},
        {"an idle rise", 34, idleRise, c.counts},
        {"stood 4 s", 38, idleRise, c.showsLimit ? c.counts : 30'000'000},
    });
  }
}

// Verify that the delays of a computer short of CPU show no limit of the link. With a busy loop on
// every core, a still screen on loopback read round trips of 156 ms beside falls to 4.13 Mbit/s,
// and estimates of 4 to 15 Mbit/s for minutes, while the host's threads waited for a CPU four
// fifths of the time they were ready to run: the round trip is no trouble and the falls count as
// no more than estimates, so once the computer has CPU to spare and the stack is back at 28 Mbit/s,
// the idle rise counts once it has stood. The same readings with CPU to spare (or its share not
// known) show the limit and the rise never counts; so does heavy loss while the computer is short of
// CPU, and a deep fall whose probe failed in an interval with CPU to spare, a long round trip
// before it, counts at once as the link's answer.
TEST(SenderLoadEvidenceTest, VerifyThatTheDelaysOfAComputerShortOfCpuShowNoLimit) {
  const auto cpu = [](Interval interval, std::optional<double> share) {
    interval.cpuWaitShare = share;
    return interval;
  };
  struct Case {
    const char* name;
    std::optional<double> loaded;  // the CPU share while the computer is busy
    Bps fallCounts;                // what the first fall counts
    Bps afterwards;                // what counts once the stack is back and stood
  };
  const Case cases[] = {
      {"short of CPU", 0.8, 28'000'000, 28'000'000},
      {"just short of CPU", 0.5, 28'000'000, 28'000'000},
      {"CPU to spare", 0.49, 4'132'800, 4'132'800},
      {"the share not known", std::nullopt, 4'132'800, 4'132'800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLoadEvidence evidence;
    const Interval still = cpu({28'000'000, 210'000, 0.0, 1.0, 0.01}, 0.0);
    expectCounts(evidence, {
        {"the first estimate, with load", 0, cpu({28'000'000, 9'000'000, 0.0, 1.0, 0.5}, 0.0), 28'000'000},
        {"a still screen", 30, still, 28'000'000},
        {"a fall beside a long round trip", 32, cpu({4'132'800, 78'700, 0.0, 156.0, 0.002}, c.loaded), c.fallCounts},
        {"a long round trip again", 34, cpu({15'013'000, 267'100, 0.0, 158.0, 0.007}, c.loaded), c.fallCounts},
        {"the floor, 12 s on", 44, cpu({4'132'800, 7'600, 0.0, 5.0, 0.0}, c.loaded), 4'132'800},
        {"CPU to spare, the stack back at 28", 46, still, 4'132'800},
        {"stood 2 s", 48, still, 4'132'800},
        {"stood 4 s", 50, still, c.afterwards},
        {"a minute on", 110, still, c.afterwards},
    });
  }

  SenderLoadEvidence lossy;
  expectCounts(lossy, {
      {"the first estimate, with load", 0, cpu({28'000'000, 9'000'000, 0.0, 1.0, 0.5}, 0.0), 28'000'000},
      {"a still screen", 30, cpu({28'000'000, 108'000, 0.0, 1.0, 0.01}, 0.5), 28'000'000},
      {"heavy loss while short of CPU", 32, cpu({9'710'000, 1'420'000, 0.81, 200.0, 6.26}, 0.5), 1'420'000},
      {"CPU to spare, the stack back at 28", 34, cpu({28'000'000, 240'000, 0.0, 1.0, 0.02}, 0.0), 1'420'000},
      {"a minute on", 94, cpu({28'000'000, 240'000, 0.0, 1.0, 0.02}, 0.0), 1'420'000},
  });

  SenderLoadEvidence troubled;
  expectCounts(troubled, {
      {"the first estimate, with load", 0, cpu({28'000'000, 9'000'000, 0.0, 1.0, 0.5}, 0.0), 28'000'000},
      {"a long round trip with CPU to spare", 30, cpu({28'000'000, 108'000, 0.0, 160.0, 0.01}, 0.0), 28'000'000},
      {"a deep fall while short of CPU, right after", 32, cpu({4'132'800, 108'000, 0.0, 1.0, 0.01}, 0.5), 4'132'800},
      {"the stack back at 28 with CPU to spare", 34, cpu({28'000'000, 108'000, 0.0, 1.0, 0.01}, 0.0), 4'132'800},
      {"a minute on", 94, cpu({28'000'000, 108'000, 0.0, 1.0, 0.01}, 0.0), 4'132'800},
  });
}

// Verify that a narrow link that shows its limit by its delays alone (4 Mbit/s, round trips of
// 350 ms, 20 ms in the pacer, no loss: a deep queue) is remembered while other programs keep the
// computer busy: its still screen's idle rise to 12 Mbit/s never counts while the host's threads
// waited for a CPU for none of their ready time (two busy programs sharing one core leave the host
// the others) up to nearly half of it. Only a host short of CPU itself (four fifths, as beside a
// busy loop on every core) reads those delays as its own.
TEST(SenderLoadEvidenceTest, VerifyThatOtherProgramsLoadKeepsANarrowLinksDelaysItsOwn) {
  struct Case {
    double share;
    Bps counts;  // at the end of the still screen
  };
  const Case cases[] = {{0.0, 4'000'000}, {0.12, 4'000'000}, {0.29, 4'000'000}, {0.46, 4'000'000}, {0.8, 12'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    SenderLoadEvidence evidence;
    std::optional<std::int64_t> counted;
    std::uint64_t at = 0;
    const auto step = [&](std::int64_t estimate, double sent, double roundTrip, double delay, double packets) {
      Interval interval{estimate, sent, 0.0, roundTrip, delay, at, packets, c.share};
      counted = evidence.estimate(interval);
      at += 2'000'000;
    };
    for (int k = 0; k < 12; ++k) step(28'000'000, 100'000, 20, 0.5, 20);
    for (const std::int64_t estimate : {20'000'000, 12'000'000, 7'000'000, 4'500'000, 4'000'000, 4'000'000}) {
      step(estimate, 4'000'000, 350, 20, 800);
    }
    for (const std::int64_t estimate : {6'000'000, 9'000'000, 12'000'000, 12'000'000, 12'000'000, 12'000'000}) {
      step(estimate, 80'000, 25, 0.5, 15);
    }
    for (int k = 0; k < 60; ++k) step(12'000'000, 80'000, 25, 0.5, 15);
    EXPECT_EQ(counted, c.counts);
  }
}

// Verify that a limit one interval alone showed is held, not kept for the session: a still screen
// replayed as the real stack read it, where one interval's round trip of 190 ms met the stack's
// fall to 6 Mbit/s (or to 11.2), or one loaded interval lost a tenth of its packets beside a fall,
// while the raw estimate came back to 12 to 16 Mbit/s. The fallen figure counts for 30 s, and the
// idle rise counts once it has stood. Trouble in a second interval while the first is held, or a
// fall with load, makes the limit the link's for the rest of the session.
TEST(SenderLoadEvidenceTest, VerifyThatALimitOneIntervalShowedIsHeldNotKept) {
  struct Case {
    const char* name;
    Interval showing;                // at 40 s
    std::optional<Interval> again;   // at 50 s
    Bps held;                        // what counts while it is held
    Bps afterwards;                  // what counts a minute after the showing
  };
  const Interval still{14'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8};
  const Interval spike{6'000'000, 95'000, 0.0, 190.0, 0.4, 0, 8};
  const Case cases[] = {
      {"a long round trip beside a fall to 6", spike, std::nullopt, 6'000'000, 12'000'000},
      {"beside the natural fall to 11.2", {11'200'000, 95'000, 0.0, 190.0, 0.4, 0, 8}, std::nullopt, 11'200'000,
       12'000'000},
      {"a lossy loaded interval beside a fall", {9'000'000, 3'000'000, 0.1, 30.0, 2.0, 0, 600}, std::nullopt, 3'000'000,
       12'000'000},
      {"a long round trip again 10 s later", spike, Interval{12'000'000, 95'000, 0.0, 200.0, 0.4, 0, 8}, 6'000'000,
       6'000'000},
      {"loss again 10 s later", spike, Interval{12'000'000, 2'000'000, 0.05, 30.0, 2.0, 0, 600}, 6'000'000, 6'000'000},
      {"a fall with load 10 s later", spike, Interval{5'000'000, 3'000'000, 0.0, 30.0, 2.0, 0, 600}, 5'000'000,
       5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderLoadEvidence evidence;
    const auto at = [](Interval interval, double seconds) {
      interval.atMicros = static_cast<std::uint64_t>(seconds * 1'000'000);
      return interval;
    };
    EXPECT_EQ(evidence.estimate(at({16'000'000, 6'000'000, 0.0, 30.0, 2.0, 0, 600}, 0)), Bps(16'000'000));
    EXPECT_EQ(evidence.estimate(at(still, 38)), Bps(16'000'000)) << "a shallow idle fall is held";
    EXPECT_EQ(evidence.estimate(at(c.showing, 40)), c.again ? Bps(6'000'000) : c.held) << "the showing counts";
    double t = 42;
    if (c.again) {
      for (; t < 50; t += 2) evidence.estimate(at({12'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8}, t));
      evidence.estimate(at(*c.again, t));
      t += 2;
    }
    // The raw estimate back at 12 to 16 Mbit/s on a still screen.
    for (; t < 68; t += 2) {
      EXPECT_EQ(evidence.estimate(at({t < 56 ? 16'000'000 : 12'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8}, t)), c.held)
          << "at " << t << " s";
    }
    for (; t < 100; t += 2) evidence.estimate(at({12'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8}, t));
    EXPECT_EQ(evidence.estimate(at({12'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8}, t)), c.afterwards);
    EXPECT_EQ(evidence.estimate(at({12'000'000, 90'000, 0.0, 30.0, 0.4, 0, 8}, 1'000)), c.afterwards)
        << "the rest of the session";
  }
}

// Verify the share of their ready time in which the threads waited: from two readings of their
// running totals, none where either is missing, a total went back or the threads were never ready.
TEST(SenderLoadEvidenceTest, VerifyThatTheCpuWaitShareIsOfTheThreadsReadyTime) {
  using Times = SenderLoadEvidence::CpuTimes;
  struct Case {
    const char* name;
    std::optional<Times> before;
    std::optional<Times> after;
    Figure share;
  };
  const Case cases[] = {
      {"waited a fifth", Times{1'000, 500}, Times{5'000, 1'500}, 0.2},
      {"waited four fifths", Times{0, 0}, Times{100, 400}, 0.8},
      {"never waited", Times{0, 0}, Times{100, 0}, 0.0},
      {"never ready", Times{100, 50}, Times{100, 50}, std::nullopt},
      {"a thread ended: its run time gone", Times{5'000, 100}, Times{4'000, 200}, std::nullopt},
      {"a thread ended: its waiting gone", Times{5'000, 900}, Times{6'000, 200}, std::nullopt},
      {"no reading before", std::nullopt, Times{100, 100}, std::nullopt},
      {"no reading now", Times{100, 100}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SenderLoadEvidence::cpuWaitShare(c.before, c.after), c.share);
  }
}

}  // namespace
}  // namespace vesk::media
