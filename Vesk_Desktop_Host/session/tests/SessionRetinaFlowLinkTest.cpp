// RetinaFlow's active mode on a link whose estimate follows what the sender is let send: the grant
// and the ceilings the mode chooses, over minutes of virtual time, opened through the session's
// release policy (the product requests shadow at most).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/tests/SendSideLinkModel.h"
#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using media::FusionFeatures;
using media::FusionRetinaFlowMode;

class SessionRetinaFlowLinkTest : public SessionTest {
 public:
  SessionRetinaFlowLinkTest() {
    session = makeSession([this](WebRTCHostSessionDependencies& d) {
      d.release = HostReleasePolicy::openedForTest();
      d.cpuTimes = [this] { return std::optional(cpuTimesNow()); };
    });
  }

  // A session on a retina plan, stepped on a still picture until adaptive fusion grants the active
  // mode (within 30 s).
  void activeSession() {
    retinaSession();
    for (auto elapsed = 0s; elapsed < 30s && !active(); elapsed += 2s) step(Content::still);
    ASSERT_TRUE(active());
  }
  // A session that asks for the retina profile, just connected.
  void retinaSession() {
    // The service keeps naming RetinaFlow at every 45 s refresh of a run.
    const SessionCloud::RetinaFusion retinaFlow{.fastLaneEnabled = true,
                                                .retinaFlowEnabled = true,
                                                .customH264Enabled = false,
                                                .hevcEnabled = false,
                                                .detailEnabled = false};
    for (int refresh = 0; refresh < 12; ++refresh) queueConfiguration(retinaFlow);
    SessionStartRequest start = request();
    start.features = FusionFeatures::retinaFusionV1;
    ASSERT_TRUE(run(session->start(start)));
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    executor.runUntilIdle();
    wire::VeskWire_VideoProfileIntent intent;
    intent.set_request_id(3);
    intent.set_profile(wire::VIDEO_PROFILE_RETINA);
    run(session->applyVideoProfileIntent(std::move(intent), std::nullopt, std::nullopt));
    baseline = *capture->runningPlan();
  }

  // Out of line: GCC 12 takes the result's string for uninitialised when the queueing is inlined.
  [[gnu::noinline]] void queueConfiguration(const SessionCloud::RetinaFusion& block) {
    cloud->queueConfiguration(std::optional(block));
  }
  bool active() const {
    return inspect(session).effectiveRetinaFlowAuthorityMode() == FusionRetinaFlowMode::active &&
           inspect(session).configuredRetinaFlowMediaMode() == FusionRetinaFlowMode::active;
  }
  // The video ceiling the sender is held to now.
  std::int64_t senderCeilingBps() const {
    return inspect(session).videoSender()->parameters().encodings.at(0).maxBitrateBps.value_or(28'000'000);
  }

  // What the send side reads in one period, when a test gives it instead of the link model: the
  // stack's estimate, the transport's send rate, the video packets' average send delay, the loss
  // the receiver reported and the video packets sent (by default, the send rate in packets of
  // 1,200 bytes).
  struct Reading {
    double estimateBps;
    double sentBps;
    double sendDelayMilliseconds;
    double packetLossFraction = 0;
    std::optional<double> packets = std::nullopt;
    double roundTripTimeMilliseconds = 20;
  };
  static double packetsOf(double sentBps) { return std::max(1.0, std::round(sentBps * 2 / 8 / 1200)); }

  // One statistics period of 2 s: what the link model gives for the content and the sender's
  // ceiling now (or `reading`), and the picture (a still one gives one quiet frame; typing 12
  // frames, each with a line changed; a moving one 60 frames a second, half of each changed). The
  // ceiling after the period is kept in `ceilings`, the estimate in `estimates`.
  void step(Content content, std::optional<Reading> reading = std::nullopt) {
    ++reports;
    SendSideLinkModel::Period period;
    if (reading) {
      period.estimateBps = reading->estimateBps;
      period.sentBps = reading->sentBps;
      period.packetLossFraction = reading->packetLossFraction;
      period.roundTripTimeMilliseconds = reading->roundTripTimeMilliseconds;
      const double packets = reading->packets.value_or(packetsOf(reading->sentBps));
      sent.packets = sent.packets.value_or(0) + packets;
      sent.packetSendDelaySeconds += packets * reading->sendDelayMilliseconds / 1000;
    } else {
      period = link.period(content, static_cast<double>(senderCeilingBps()));
      sent.packets = sent.packets.value_or(0) + packetsOf(period.sentBps);
    }
    sent.transportBytes += period.sentBps * 2 / 8;
    estimates.push_back(period.estimateBps);
    peer()->queueStatsReport(SendSideLinkModel::report(reports, period.estimateBps, sent,
                                                       period.roundTripTimeMilliseconds, period.packetLossFraction));
    const media::VideoPixelSize size = capture->runningPlan()->captureSize;
    const auto frame = [&](double dirtyFraction) {
      media::RetinaFlowSample sample;
      sample.monotonicMicros = executor.nowMicros();
      sample.frameSize = size;
      std::vector<media::RetinaFlowPixelRect> dirty;
      const auto rows = static_cast<std::int64_t>(static_cast<double>(size.height) * dirtyFraction);
      if (rows > 0) dirty.push_back({0, 0, size.width, rows});
      sample.dirtyRects = dirty;
      capture->submitRetinaFlowSample(sample);
    };
    if (content == Content::still) {
      frame(0.0);
      executor.advance(2s);
    } else if (content == Content::typing) {
      for (int typed = 0; typed < 12; ++typed) {
        frame(0.01);
        executor.advance(2000ms / 12);
      }
      executor.advance(2000ms - 2000ms / 12 * 12);
    } else {
      for (auto elapsed = 0ms; elapsed < 2000ms; elapsed += 16ms) {
        frame(0.5);
        executor.advance(16ms);
      }
      executor.advance(2000ms - 2000ms / 16 * 16);
    }
    ceilings.push_back(senderCeilingBps());
  }
  void stepFor(std::chrono::seconds duration, Content content) {
    for (auto elapsed = 0s; elapsed < duration; elapsed += 2s) step(content);
  }

  // Changes of the sender's ceiling among the periods from `first` on.
  static std::size_t changes(const std::vector<std::int64_t>& ceilings, std::size_t first) {
    std::size_t changed = 0;
    for (std::size_t i = std::max<std::size_t>(first, 1); i < ceilings.size(); ++i) {
      if (ceilings[i] != ceilings[i - 1]) ++changed;
    }
    return changed;
  }
  // How often adaptive fusion's authority moved into `mode` ("active": a grant, "shadow": a
  // withdrawal), from its records in order; a decision that only repeats the mode is no move.
  std::size_t authorityMovesInto(const std::string& mode) const {
    std::size_t moves = 0;
    std::string current = "shadow";
    for (const std::string& t : logSink->texts("RetinaFlow")) {
      if (t.rfind("c1_authority ", 0) != 0 || t.find("source=adaptive_health") == std::string::npos) continue;
      const std::size_t at = t.find("authority_mode=") + std::string("authority_mode=").size();
      const std::string next = t.substr(at, t.find(' ', at) - at);
      if (next != current && next == mode) ++moves;
      current = next;
    }
    return moves;
  }
  std::size_t appliedWith(const std::string& part) const {
    const auto texts = logSink->texts("RetinaFlow");
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.rfind("state=", 0) == 0 && t.find(part) != std::string::npos;
    }));
  }

  SendSideLinkModel link;
  SendSideLinkModel::SentTotals sent;
  // From now on, the host's threads, ready to run a tenth of the time, wait for a CPU `share` of
  // that; the session reads their running totals.
  void setCpuWaitShare(double share) {
    cpuTimes_ = cpuTimesNow();
    cpuTimesSinceMicros_ = executor.nowMicros();
    cpuWaitShare_ = share;
  }
  media::SenderLoadEvidence::CpuTimes cpuTimesNow() const {
    const double ready = 0.1 * static_cast<double>(executor.nowMicros() - cpuTimesSinceMicros_);
    return {cpuTimes_.ranMicros + static_cast<std::uint64_t>((1 - cpuWaitShare_) * ready),
            cpuTimes_.waitedMicros + static_cast<std::uint64_t>(cpuWaitShare_ * ready)};
  }
  double cpuWaitShare_ = 0;
  media::SenderLoadEvidence::CpuTimes cpuTimes_;
  runtime::Micros cpuTimesSinceMicros_ = 0;
  media::VideoStreamPlan baseline;
  std::vector<std::int64_t> ceilings;
  std::vector<double> estimates;
  int reports = 0;
};

// Verify that a link with room for everything keeps the grant: on a still picture the mode holds
// the sender at detail refinement's 6.8 Mbit/s and the estimate, following that ceiling, wanders
// down to about 5.6 Mbit/s, under adaptive fusion's 8 Mbit/s and RetinaFlow's 6 Mbit/s; for 300 s
// the grant is never withdrawn and, once the picture has settled, the ceiling never changes.
TEST_F(SessionRetinaFlowLinkTest, AnUnlimitedLinkKeepsTheGrantAndOneCeiling) {
  activeSession();
  stepFor(10s, Content::still);
  const std::size_t settled = ceilings.size();
  ASSERT_EQ(ceilings.back(), 6'800'000) << "detail refinement at a low quantiser";
  stepFor(300s, Content::still);
  EXPECT_EQ(authorityMovesInto("shadow"), 0u) << "the grant was withdrawn";
  EXPECT_EQ(authorityMovesInto("active"), 1u);
  EXPECT_TRUE(active());
  EXPECT_EQ(changes(ceilings, settled), 0u);
  EXPECT_EQ(ceilings.back(), 6'800'000);
  EXPECT_EQ(appliedWith("pressure=constrained") + appliedWith("pressure=severe"), 0u);
  run(session->stop());
}

// Verify that an unlimited link keeps the grant through what a still screen and typing show the send
// side, 300 s still and then 180 s of typing while the sender sends 3 kbit/s and then 0.5 Mbit/s:
// every 40 s the stack's estimate falls from 28 Mbit/s to its 4.13 Mbit/s floor on a burst a busy
// receiver took in late, with no loss and no delay, and its own probe brings it back 8 s later;
// while the user types it also dips to 10.2 Mbit/s, and refined frames wait 7.4 to 13.6 ms in the
// pacer. A 4 Mbit/s link that the sender fills, with a longer delay, still withdraws the grant, once.
TEST_F(SessionRetinaFlowLinkTest, AnIdleLinksEstimateFallAndThePacersSpreadKeepTheGrant) {
  activeSession();
  stepFor(10s, Content::still);
  // The stack's estimate in period `i` of a phase: at the floor in the last 8 s of every 40 s.
  const auto idleEstimate = [](int i, double usual) { return i % 20 >= 16 ? 4'132'800.0 : usual; };
  for (int i = 0; i < 150; ++i) step(Content::still, Reading{idleEstimate(i, 28'000'000), 3'000, 0.01});
  EXPECT_EQ(authorityMovesInto("shadow"), 0u) << "withdrawn while the screen was still";
  for (int i = 0; i < 90; ++i) {
    const double usual = i % 7 == 5 ? 10'200'000 : 20'000'000;
    step(Content::typing, Reading{idleEstimate(i, usual), 500'000, i % 2 == 0 ? 7.4 : 13.6});
  }
  EXPECT_EQ(authorityMovesInto("shadow"), 0u) << "withdrawn while the user typed";
  EXPECT_EQ(authorityMovesInto("active"), 1u);
  EXPECT_TRUE(active());
  EXPECT_EQ(appliedWith("pressure=severe"), 0u);

  for (auto elapsed = 0s; elapsed < 30s; elapsed += 2s) step(Content::moving, Reading{4'132'800, 4'000'000, 12.0});
  EXPECT_EQ(authorityMovesInto("shadow"), 1u);
  EXPECT_FALSE(active());
  run(session->stop());
}

// Verify that a 12 Mbit/s link, under moving content, settles on the ceiling of `constrained`
// motion (8.9 Mbit/s) and stays there: the estimate above that ceiling is not read as the room to
// go back up. The grant, which needs 8 Mbit/s, stays.
TEST_F(SessionRetinaFlowLinkTest, ATwelveMegabitLinkSettlesOnOneCeiling) {
  activeSession();
  stepFor(10s, Content::moving);
  const std::int64_t wide = ceilings.back();
  ASSERT_GT(wide, 14'000'000) << "motion on the wide link";
  link.setLimitBps(12'000'000);
  stepFor(10s, Content::moving);
  const std::size_t settled = ceilings.size();
  stepFor(60s, Content::moving);
  EXPECT_LE(changes(ceilings, settled), 1u);
  EXPECT_EQ(ceilings.back(), 8'900'000);
  EXPECT_EQ(authorityMovesInto("shadow"), 0u) << "the grant was withdrawn";
  EXPECT_TRUE(active());
  run(session->stop());
}

// Verify that a 4 Mbit/s link under moving content withdraws the grant once and keeps it withdrawn,
// and that the link, restored to 20 Mbit/s, is not granted the active mode again on a still picture
// (which shows nothing of the link: a minute of it) but is once moving content has loaded it, after
// 15 s of health.
TEST_F(SessionRetinaFlowLinkTest, AFourMegabitLinkWithdrawsOnceAndARestoredLinkIsGrantedAfterTheHealthGate) {
  activeSession();
  stepFor(30s, Content::still);
  ASSERT_EQ(authorityMovesInto("shadow"), 0u) << "withdrawn before the link narrowed";
  link.setLimitBps(4'000'000);
  stepFor(60s, Content::moving);
  EXPECT_EQ(authorityMovesInto("shadow"), 1u);
  EXPECT_FALSE(active());
  EXPECT_EQ(inspect(session).effectiveRetinaFlowAuthorityMode(), FusionRetinaFlowMode::shadow);
  EXPECT_EQ(*capture->runningPlan(), baseline) << "the capture is back on the plan RetinaFlow started from";

  // The restored link's estimate rises while the sender is idle: no evidence after the link showed
  // its limit. Moving content shows the link; the health gate follows.
  link.setLimitBps(20'000'000);
  stepFor(60s, Content::still);
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again on what a still picture showed";
  auto loaded = 0s;
  for (; loaded < 60s && authorityMovesInto("active") < 2; loaded += 2s) step(Content::moving);
  EXPECT_GE(loaded, 14s) << "granted before the health gate";
  EXPECT_LE(loaded, 30s) << "the loaded link was not believed";
  EXPECT_EQ(authorityMovesInto("active"), 2u);
  EXPECT_TRUE(active());
  EXPECT_EQ(authorityMovesInto("shadow"), 1u);
  run(session->stop());
}

// Verify that a link too narrow for the active mode loses the grant within seconds of showing it
// and never gets it back while it stays narrow. The grant is given on an unlimited link; the link
// then narrows to 2, 3 or 4 Mbit/s under a still picture (which shows nothing of it), and the user
// types: the stack's estimate rests at its 4.13 Mbit/s floor while the sender sends 0.5 Mbit/s,
// with no loss, a short round trip and no queue. Every 10 s one of the stack's probes slips through
// the shaper's burst allowance and reads 24.15 Mbit/s for one period. Then scrolling, typing again
// and a still picture: no grant.
class SessionRetinaFlowNarrowLinkTest : public SessionRetinaFlowLinkTest,
                                        public ::testing::WithParamInterface<double> {};

TEST_P(SessionRetinaFlowNarrowLinkTest, ANarrowLinkLosesTheGrantWithinSecondsAndNeverGetsItBack) {
  activeSession();
  stepFor(10s, Content::still);
  link.setLimitBps(GetParam());
  stepFor(30s, Content::still);
  ASSERT_EQ(authorityMovesInto("shadow"), 0u) << "withdrawn before the link showed itself";
  int typed = 0;
  const auto typing = [&] {
    if (++typed % 5 == 0) {
      step(Content::typing, Reading{24'150'000, SendSideLinkModel::kTypingSentBps, 0.01});
    } else {
      step(Content::typing);
    }
  };
  for (auto elapsed = 0s; elapsed < 16s; elapsed += 2s) typing();
  EXPECT_LE(estimates[estimates.size() - 2], 4'200'000) << "the link showed itself";
  EXPECT_EQ(authorityMovesInto("shadow"), 1u) << "not withdrawn within 16 s of typing";
  for (auto elapsed = 0s; elapsed < 44s; elapsed += 2s) typing();
  stepFor(30s, Content::moving);
  for (auto elapsed = 0s; elapsed < 60s; elapsed += 2s) typing();
  stepFor(60s, Content::still);
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again on the narrow link";
  EXPECT_EQ(authorityMovesInto("shadow"), 1u);
  EXPECT_FALSE(active());
  run(session->stop());
}

// Verify that once scrolling has filled a 2 Mbit/s link (loss, the estimate at the floor) and the
// grant is gone, the estimate the stack's probes bring back to 28 Mbit/s within seconds (a shaper
// that passes bursts of tens of kilobytes passes every probe) and keep there while the user types
// at 0.25 Mbit/s never gives the grant back: five minutes of it, as the real stack read a 2 Mbit/s
// link after scrolling. The floor read right after a lossy period counts at once.
TEST_F(SessionRetinaFlowLinkTest, AnEstimateBackAfterScrollingFilledANarrowLinkWaits) {
  activeSession();
  stepFor(10s, Content::still);
  link.setLimitBps(2'000'000);
  stepFor(20s, Content::moving);
  ASSERT_EQ(authorityMovesInto("shadow"), 1u);
  for (auto elapsed = 0s; elapsed < 300s; elapsed += 2s) step(Content::typing, Reading{28'000'000, 250'000, 0.01});
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again while the user typed on the narrow link";
  run(session->stop());
}

// Verify that a loss while the user types on a narrow link, read with an estimate still high
// (24.2 Mbit/s at 1.5 Mbit/s sent, 42 % lost), withdraws the grant, and that the floor read in the
// next period, while the sender is idle again, counts at once: the grant does not come back while
// the probes lift the estimate to 28 Mbit/s and the user goes on typing, a burst of it losing as
// much every 20 s.
TEST_F(SessionRetinaFlowLinkTest, TheFloorRightAfterALossCountsAtOnce) {
  activeSession();
  stepFor(30s, Content::still);
  for (int burst = 0; burst < 6; ++burst) {
    step(Content::typing, Reading{24'200'000, 1'500'000, 0.01, 0.42});
    step(Content::typing, Reading{SendSideLinkModel::kFloorBps, 450'000, 0.01});
    for (auto elapsed = 0s; elapsed < 16s; elapsed += 2s) step(Content::typing, Reading{28'000'000, 250'000, 0.01});
  }
  EXPECT_EQ(authorityMovesInto("shadow"), 1u) << "the loss did not withdraw the grant";
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again on the narrow link";
  run(session->stop());
}

// Verify that heavy loss read beside an estimate above adaptive fusion's line withdraws the grant,
// and keeps it away, on a link narrow from the start: 81 % lost of a 1.42 Mbit/s burst of typing
// while the stack still read 9.71 Mbit/s, then 28 Mbit/s again at once while the user types for two
// minutes, as the real stack read a 2 Mbit/s link, a burst losing as much every 20 s.
TEST_F(SessionRetinaFlowLinkTest, HeavyLossBesideAHighEstimateKeepsTheGrantAway) {
  activeSession();
  stepFor(30s, Content::still);
  for (int burst = 0; burst < 6; ++burst) {
    step(Content::typing, Reading{9'710'000, 1'420'000, 6.26, 0.81});
    step(Content::typing, Reading{28'000'000, 400'000, 0.01});
    for (auto elapsed = 0s; elapsed < 16s; elapsed += 2s) step(Content::typing, Reading{28'000'000, 240'000, 0.02});
  }
  EXPECT_EQ(authorityMovesInto("shadow"), 1u) << "the loss did not withdraw the grant";
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again on the narrow link";
  run(session->stop());
}

// Verify that the delays of a computer short of CPU keep the grant away only while they last: with
// a busy loop on every core from the session's start, a still screen read round trips of 156 ms and
// more beside estimates of 4 to 15 Mbit/s for a minute and a half (the host's threads waited for a
// CPU four fifths of the time they were ready to run), and no grant came; once the computer has CPU to spare and the stack reads the
// link as before, the grant comes within two minutes. The same readings with CPU to spare show a
// narrow link, and the grant never comes.
class SessionRetinaFlowBusyComputerTest : public SessionRetinaFlowLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionRetinaFlowBusyComputerTest, TheDelaysOfAComputerShortOfCpuKeepTheGrantAwayOnlyWhileTheyLast) {
  const bool shortOfCpu = GetParam();
  setCpuWaitShare(shortOfCpu ? 0.8 : 0.0);
  retinaSession();
  // What the send side read, in order, on the busy machine.
  const Reading busy[] = {
      {11'850'000, 4'900, 0.0, 0, std::nullopt, 1},      {6'925'000, 369'800, 0.006, 0, std::nullopt, 4},
      {14'469'000, 114'600, 0.005, 0, std::nullopt, 10}, {4'132'800, 229'500, 0.007, 0, std::nullopt, 1},
      {15'013'000, 267'100, 0.007, 0, std::nullopt, 158}, {6'626'400, 204'200, 0.004, 0, std::nullopt, 57},
      {4'952'900, 101'600, 0.006, 0, std::nullopt, 55},  {4'132'800, 78'700, 0.002, 0, std::nullopt, 156},
  };
  stepFor(20s, Content::still);
  for (int round = 0; round < 5; ++round) {
    for (const Reading& reading : busy) step(Content::still, reading);
  }
  EXPECT_FALSE(active()) << "granted while the stack read the link low";
  setCpuWaitShare(0);
  stepFor(120s, Content::still);
  EXPECT_EQ(active(), shortOfCpu);
  run(session->stop());
}

INSTANTIATE_TEST_SUITE_P(ShortOfCpuOrNot, SessionRetinaFlowBusyComputerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ShortOfCpu" : "CpuToSpare");
                         });

// Loss that says nothing of the link: what the send side reads while the screen shows `content`
// on an unlimited link whose estimate stays at 28 Mbit/s, before, during (`lossy`) and after it.
struct SmallLoss {
  const char* name;
  Content content;
  std::vector<double> lossy;  // the loss each lossy period reports
};

void PrintTo(const SmallLoss& loss, std::ostream* os) { *os << loss.name; }

class SessionRetinaFlowSmallLossTest : public SessionRetinaFlowLinkTest,
                                       public ::testing::WithParamInterface<SmallLoss> {};

// Verify that loss which says nothing of the link leaves the grant to the health gate: a still
// screen (0.11 Mbit/s on the transport, 3 video packets a period) that loses one packet now and
// then, so that one report says a third was lost; 3 s of a fifth lost on a still screen; and 3 s of
// half lost while the user types (0.11 Mbit/s, 23 packets a period). The grant may go while the
// receiver reports the loss, and is back within two minutes of the same content.
TEST_P(SessionRetinaFlowSmallLossTest, LossOfAFewPacketsLeavesTheGrantToTheHealthGate) {
  const SmallLoss& c = GetParam();
  const Reading usual = c.content == Content::still ? Reading{28'000'000, 108'000, 0.01, 0, 3}
                                                    : Reading{28'000'000, 109'000, 0.05, 0, 23};
  activeSession();
  for (auto elapsed = 0s; elapsed < 30s; elapsed += 2s) step(c.content, usual);
  ASSERT_TRUE(active());
  for (const double loss : c.lossy) {
    Reading lossy = usual;
    lossy.packetLossFraction = loss;
    step(c.content, lossy);
  }
  for (auto elapsed = 0s; elapsed < 120s; elapsed += 2s) step(c.content, usual);
  EXPECT_TRUE(active()) << "the grant did not come back";
  EXPECT_EQ(authorityMovesInto("active"), authorityMovesInto("shadow") + 1);
  run(session->stop());
}

INSTANTIATE_TEST_SUITE_P(
    StillAndTyping, SessionRetinaFlowSmallLossTest,
    ::testing::Values(SmallLoss{"OnePacketOfAStillScreen", Content::still, {0.332}},
                      SmallLoss{"AFifthOfAStillScreenFor3s", Content::still, {0.2, 0.2}},
                      SmallLoss{"HalfWhileTypingFor3s", Content::typing, {0.5, 0.5}}),
    [](const ::testing::TestParamInfo<SmallLoss>& info) { return std::string(info.param.name); });

// Verify that a narrow link that shows its limit by its delays alone keeps the grant away while
// other programs keep the computer busy: scrolling over 4 Mbit/s with a deep queue (round trips of
// 350 ms, 20 ms in the pacer, no loss) withdraws the grant, and the still screen after it, on which
// the stack's probes lift the estimate to 12 Mbit/s, never gives it back for two minutes while the
// host's threads wait for a CPU for none of their ready time (other programs' load that leaves the
// host its CPUs), an eighth of it or nearly half.
class SessionRetinaFlowDelayOnlyLinkTest : public SessionRetinaFlowLinkTest,
                                           public ::testing::WithParamInterface<double> {};

TEST_P(SessionRetinaFlowDelayOnlyLinkTest, ANarrowLinkShownByItsDelaysIsRememberedWhileOtherProgramsRun) {
  activeSession();
  stepFor(10s, Content::still);
  setCpuWaitShare(GetParam());
  for (const double estimate : {20'000'000.0, 12'000'000.0, 7'000'000.0, 4'500'000.0, 4'000'000.0, 4'000'000.0}) {
    step(Content::moving, Reading{estimate, 4'000'000, 20.0, 0, 800, 350});
  }
  EXPECT_EQ(authorityMovesInto("shadow"), 1u) << "the narrow link kept the grant";
  for (const double estimate : {6'000'000.0, 9'000'000.0}) step(Content::still, Reading{estimate, 80'000, 0.5, 0, 15, 25});
  for (auto elapsed = 0s; elapsed < 120s; elapsed += 2s) {
    step(Content::still, Reading{12'000'000, 80'000, 0.5, 0, 15, 25});
  }
  EXPECT_EQ(authorityMovesInto("active"), 1u) << "granted again on the 4 Mbit/s link";
  EXPECT_FALSE(active());
  run(session->stop());
}

INSTANTIATE_TEST_SUITE_P(HostThreadsWaiting, SessionRetinaFlowDelayOnlyLinkTest, ::testing::Values(0.0, 0.12, 0.46),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return "Share" + std::to_string(static_cast<int>(info.param * 100));
                         });

// Verify that one interval's trouble on a link with room to spare costs the grant for less than a
// minute: a still screen replayed as the real stack read it, where one round trip of 190 ms met the
// stack's fall to 6 Mbit/s, or one loaded interval lost a tenth of its packets beside a fall, and
// the raw estimate came back to 12 to 16 Mbit/s at once. The grant is withdrawn and back within 60 s
// of healthy samples.
struct OneShowing {
  const char* name;
  Content content;
  double estimateBps;
  double sentBps;
  double packetLossFraction;
  double roundTripTimeMilliseconds;
};

void PrintTo(const OneShowing& showing, std::ostream* os) { *os << showing.name; }

class SessionRetinaFlowOneShowingTest : public SessionRetinaFlowLinkTest,
                                        public ::testing::WithParamInterface<OneShowing> {};

TEST_P(SessionRetinaFlowOneShowingTest, ALimitOneIntervalShowedLetsTheGrantBackWithinAMinute) {
  const OneShowing& c = GetParam();
  const Reading still{16'000'000, 90'000, 0.4, 0, 8, 30};
  retinaSession();
  for (auto elapsed = 0s; elapsed < 60s && !active(); elapsed += 2s) step(Content::still, still);
  ASSERT_TRUE(active());
  for (auto elapsed = 0s; elapsed < 30s; elapsed += 2s) step(Content::still, still);
  ASSERT_TRUE(active());
  step(c.content, Reading{c.estimateBps, c.sentBps, 2.0, c.packetLossFraction, packetsOf(c.sentBps),
                          c.roundTripTimeMilliseconds});
  auto healthy = 0s;
  for (; healthy < 90s && (authorityMovesInto("shadow") == 0 || !active()); healthy += 2s) {
    step(Content::still, Reading{healthy < 16s ? 16'000'000.0 : 12'000'000.0, 90'000, 0.4, 0, 8, 30});
  }
  EXPECT_EQ(authorityMovesInto("shadow"), 1u) << "the trouble did not withdraw the grant";
  EXPECT_TRUE(active()) << "the grant did not come back";
  EXPECT_LE(healthy, 60s) << "the grant came back only after a minute of healthy samples";
  run(session->stop());
}

INSTANTIATE_TEST_SUITE_P(
    ReplayedStillScreen, SessionRetinaFlowOneShowingTest,
    ::testing::Values(OneShowing{"ALongRoundTripBesideAFall", Content::still, 6'000'000, 95'000, 0, 190},
                      OneShowing{"OneLossyReport", Content::moving, 9'000'000, 3'000'000, 0.1, 30}),
    [](const ::testing::TestParamInfo<OneShowing>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(TwoThreeAndFourMegabits, SessionRetinaFlowNarrowLinkTest,
                         ::testing::Values(2'000'000.0, 3'000'000.0, 4'000'000.0));

}  // namespace
}  // namespace vesk::host::testing
