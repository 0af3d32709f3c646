#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// What the send side's estimate and send delay show about the link, given how much of it the
// sender used in the statistics interval. Both RetinaFlow's network pressure and adaptive fusion's
// grant read the figures it gives.
//
// The send delay is the time a packet waits in the pacer. The pacer drains at no less than the
// estimate, so a queue that outlasts one frame forms only while the sender uses much of what the
// link is estimated to carry; sending far less, the delay is the pacer spreading a single large
// frame (a refined picture at a low quantiser takes some milliseconds at any rate), which says
// nothing of the link. So the delay counts only while the sender used at least `kLoadedShare` of
// the estimate.
//
// The estimator itself, with almost nothing to measure on an idle link, can fall on one burst (a
// key frame) that a busy receiver took in late. A fall while the sender sent far below even the
// lowered estimate (under `kIdleShare` of it), with the loss, the round-trip time and the queueing
// delay all short of counting as pressure, is no evidence of a narrower link by itself: the link
// was never loaded near either figure, and what it last showed counts instead. A fall with load,
// loss or delay counts as it is.
//
// But the idle link is not left untested. The stack answers a deep fall (below `kDeepFallShare`
// of the figure before it) with a probe at about that figure once the overuse has passed; where
// the link carries the probe, the estimate is back within seconds (about 8 s on an unlimited
// link). A deep fall that has lasted `kProbeAnswerMicros` has therefore been tested by the stack and
// failed: the link is narrow (a 2 or 3 Mbit/s link keeps the estimate at the stack's floor while
// the user types), and the fall counts as it is from then on. This is the stack's own probing read
// as evidence, not a guess from the send side: the sender alone, typing at a fraction of any of
// these figures, shows nothing about the link either way. A shallow fall draws no probe and can
// rest where the last burst left it for minutes, so it stays held.
//
// A rise while the sender is idle is no more evidence than such a fall. One of the stack's probes
// that slipped through a shaper's burst allowance raises the estimate for a moment, and the next
// frame larger than that allowance takes it back down; believed, it would hold a narrow link's
// floor at the probe's figure again and give the grant back on that link. So an idle rise counts
// only once it has stood for `kRiseStandsMicros`, at the lowest figure it showed meanwhile (until
// then what the link showed before counts); an estimate that stays up, as it does once an
// unlimited link has been probed, stands within seconds. A rise with load counts at once. A deep
// fall is held no longer than the figure before it had stood: a figure shown for a few seconds is
// no better evidence than the fall that followed it.
//
// Once the link has shown its limit (a fall with loss, a long round trip, a queue or load, or a
// deep fall the stack's probe did not bring back), no idle rise counts: only load shows the link
// again. A shaper that lets bursts of tens of kilobytes through at once passes every one of the
// stack's short probes, so on a 2 Mbit/s link the estimate is back at 28 Mbit/s seconds after
// scrolling has filled the link and stays there while the user types, for minutes; no span of time
// tells that link from a restored one, and the sender's load does. For the same reason a deep idle
// fall within `kProbeAnswerMicros` of loss, a long round trip or a queue counts at once. The stack's
// start-up (`kStartUpMicros`) shows no limit: its start value and first probes are its own.
//
// A narrow link shows its limit in every interval that loads it, so a limit that one interval alone
// showed is no such link's yet: a Wi-Fi link's long round trip that met one of the stack's falls, or
// one report of loss, would otherwise keep a fallen figure, and the active mode away, for the rest
// of the session on a link with room to spare. Such a limit is held for `kOneShowingHeldMicros`;
// trouble (loss, a long round trip or a queue) or a fall with load in any other interval meanwhile,
// or a deep fall the stack's probe did not bring back (which took many intervals), makes it the
// link's for the rest of the session. Held to its end without either, it is let go, and an idle
// rise counts again once it has stood. A deep fall right after trouble is the answer to that
// trouble, not another showing.
//
// Heavy loss (`kHeavyLoss` of the packets or more in one interval) shows the link's limit more
// plainly than the estimate the stack reports beside it: a link that dropped that much of what it
// was given carries no more than was sent. The stack can still read 9 or 10 Mbit/s in the interval
// in which a 2 Mbit/s link dropped four fifths of a 1.4 Mbit/s burst, and with no idle rise
// counting after it that figure would stand for the rest of the session. So such an interval
// counts at no more than the send rate (the larger of this interval's and the one before, since
// the receiver's report can describe packets sent before the interval). Lighter loss, which a busy
// radio link shows without being full, leaves the estimate to the rules above.
//
// Loss says something of the link only when the sender gave the link something to drop: at least
// `kLossPackets` video packets and `kLossLoadShare` of the estimate, in the interval or the one
// before (for the same reason as above). The estimate is the larger of the interval's and the one
// that counted before, since the stack lowers its own at once on loss, whatever caused it. A still
// screen sends a few packets a second, so one packet lost now and then, as a radio link or a busy
// router loses them, reads as a third of the interval; typing at a fiftieth of the estimate
// (0.1 to 0.5 Mbit/s of 28) loses its packets to a short blip, not to a full link, where a
// 2 Mbit/s link dropped four fifths of 1.42 Mbit/s. Such loss is none of the evidence here (neither heavy loss, nor a fall with loss, nor the
// trouble that makes a deep fall count at once), so it never shows the link's limit; the grant
// it costs is the health gate's, as after any withdrawal on a link that shows no limit. Where the
// load is not known, loss counts as it is.
//
// A computer short of CPU stretches every delay the send side measures: a packet waits for the
// pacer's thread, a report for the network thread, and the stack, reading those delays as a
// queue, lowers its estimate. With a busy loop on every core, a still screen on loopback read round
// trips of 150 ms and more and estimates of 4 to 15 Mbit/s for minutes, with no link in between.
// So in an interval in which the host's own threads, the sending and encoding ones among them,
// waited on a run queue for at least `kCpuShortShare` of the time they were ready to run (waiting
// or running), a long round trip and the pacer's delay are no trouble, and a fall
// counts as no more than the estimate it is: it shows no limit of the link, unless loss that counts
// came with it (a starved sender drops nothing; the link does). The estimate still counts as it
// falls, so the grant stays away while the stack reads the link low; once the computer has CPU to
// spare again, the stack's probes bring the estimate back and an idle rise counts once it has
// stood, as on a link that never showed its limit. A narrow link met while the computer is short
// of CPU is so left to its loss, and to the stack's own low estimate while it lasts. Where the
// share is not known, the delays count as they are.
//
// The share is the host's own, not the computer's: other programs' load shows in it only where it
// took CPUs the host wanted. The computer's share of time in which anything runnable waited reads
// 0.29 while two busy programs share one core of eight, which leaves the host the other seven, and
// 0.06 to 0.17 while a build runs; read as the host's, a narrow link that showed its limit by its
// delays alone was forgotten. Beside a busy loop on every core, when round trips on loopback reached
// 150 ms, the host's threads waited 0.74 to 0.92 of their ready time (0.4 to 2 ms on each wake); a
// host that waits at least as long as it runs has every delay it measures stretched twofold or
// more. Builds that keep the load at nearly twice the cores starve the host too (0.2 to 0.85, half
// on the median), and its delays are then partly its own.
// A plain value, one per session, fed every statistics sample in order.
class SenderLoadEvidence {
 public:
  // The sender used at least this share of the estimate: the pacer's delay is a queue.
  static constexpr double kLoadedShare = 0.5;
  // The sender used less than this share of the estimate: too little to measure the link by.
  static constexpr double kIdleShare = 0.25;
  // An idle fall below this share of what the link showed is one the stack probes back from.
  static constexpr double kDeepFallShare = 0.66;
  // How long the stack gets to bring a deep fall back (half as long again as it took on an
  // unlimited link), in microseconds.
  static constexpr std::uint64_t kProbeAnswerMicros = 12'000'000;
  // How long an idle rise must stand to count (three statistics samples).
  static constexpr std::uint64_t kRiseStandsMicros = 4'000'000;
  // How long the estimate must be back above the deep share to end a deep fall (two samples).
  static constexpr std::uint64_t kBackStandsMicros = 2'000'000;
  // How long the stack's start-up lasts: from the first estimate to its first probes' answers.
  static constexpr std::uint64_t kStartUpMicros = 20'000'000;
  // How long a limit that one interval alone showed is held (with the rise's standing and adaptive
  // fusion's 15 s health gate, the grant is back within a minute of it).
  static constexpr std::uint64_t kOneShowingHeldMicros = 30'000'000;
  // Loss from which an interval shows that the link carries no more than what was sent.
  static constexpr double kHeavyLoss = 0.1;
  // Loss counts only when the sender sent at least this share of the estimate, and at least this
  // many video packets (a tenth of them lost is five), in the interval or the one before.
  static constexpr double kLossLoadShare = 0.03;
  static constexpr double kLossPackets = 50;
  // The share of its ready time in which the host's threads waited for a CPU from which its own
  // delays, not the link's, can account for what the send side measures.
  static constexpr double kCpuShortShare = 0.5;

  // How long, in all, the host's threads have run on a CPU and waited on a run queue for one.
  struct CpuTimes {
    std::uint64_t ranMicros = 0;
    std::uint64_t waitedMicros = 0;
  };
  // The share of the time between two readings in which the threads were ready to run that they
  // spent waiting; none when either reading is missing, a total went back (a thread ended and
  // took its times with it) or the threads were never ready.
  static std::optional<double> cpuWaitShare(const std::optional<CpuTimes>& before, const std::optional<CpuTimes>& after);

  // One statistics interval as the send side saw it; every figure may be absent.
  struct Interval {
    std::optional<std::int64_t> estimateBps;  // the stack's available-bitrate estimate
    std::optional<double> sentBps;            // what the transport sent in the interval
    std::optional<double> packetLossFraction;
    std::optional<double> roundTripTimeMilliseconds;
    std::optional<double> packetSendDelayMilliseconds;  // the interval's average in the pacer
    std::uint64_t atMicros = 0;                         // when the sample was taken, monotonic
    std::optional<double> packetsSent = std::nullopt;   // video packets sent in the interval
    // The share of their ready time in the interval in which the host's threads waited for a CPU.
    std::optional<double> cpuWaitShare = std::nullopt;
  };

  // The send delay that counts as a narrow link's queue: the interval's delay when the sender
  // loaded the link (or when the load is not known), none otherwise.
  static std::optional<double> queueingDelayMilliseconds(const Interval& interval);
  // The estimate that counts for this interval (none when the interval has none).
  std::optional<std::int64_t> estimate(const Interval& interval);
  // A new session: the link has shown nothing yet.
  void reset() { *this = SenderLoadEvidence(); }

 private:
  // `estimateBps` counts and becomes what the link showed, standing since `sinceMicros`.
  std::int64_t counted(std::int64_t estimateBps, std::uint64_t sinceMicros);
  // The same for a fall that showed the link's limit: while it is held only load raises it. The
  // limit was shown by the interval at `evidenceMicros`; `lasting`: by many, so it lasts the session.
  std::int64_t limitShown(std::int64_t estimateBps, std::uint64_t nowMicros, std::uint64_t evidenceMicros,
                          bool lasting = false);
  // A fall that counts: it shows the link's limit unless `ownDelay` (this computer was short of CPU
  // and no loss that counts came with the fall), when it counts as no more than an estimate.
  std::int64_t fallCounts(std::int64_t estimateBps, std::uint64_t nowMicros, bool ownDelay, bool lasting = false);

  // What the link last showed, and since when: the last estimate that counted.
  std::optional<std::int64_t> shownBps_;
  std::uint64_t shownSinceMicros_ = 0;
  // The deep idle fall being held: when its first sample came, and since when the estimate has
  // been back above the deep share (a fall ends once its recovery has stood).
  std::optional<std::uint64_t> deepFallSinceMicros_;
  std::optional<std::uint64_t> backSinceMicros_;
  // Whether this computer was short of CPU in any interval of the deep fall being held.
  bool deepFallCpuShort_ = false;
  // An idle rise above what the link showed, not yet stood: since when, and its lowest figure.
  std::optional<std::uint64_t> riseSinceMicros_;
  std::int64_t riseLowestBps_ = 0;
  // When the session's first estimate came.
  std::uint64_t firstMicros_ = 0;
  // Whether the interval's loss, given what was sent in it and the one before, says anything of
  // the link.
  bool lossTellsOfTheLink(const Interval& interval, const std::optional<double>& sentBeforeBps,
                          const std::optional<double>& packetsBefore) const;

  // What the transport sent in the interval before, and its video packets, when known.
  std::optional<double> sentBeforeBps_;
  std::optional<double> packetsBefore_;
  // When loss, a long round trip or a queue last showed.
  std::optional<std::uint64_t> troubleMicros_;
  // The link has shown its limit: an idle rise no longer counts. Since when, which interval showed
  // it, and whether it lasts the session (else it is let go after `kOneShowingHeldMicros`).
  bool limitShown_ = false;
  std::uint64_t limitSinceMicros_ = 0;
  std::uint64_t limitEvidenceMicros_ = 0;
  bool limitLasts_ = false;
};

}  // namespace vesk::media
