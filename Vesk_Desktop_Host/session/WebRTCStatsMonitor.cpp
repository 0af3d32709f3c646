/*
 * Samples a peer connection's statistics at a fixed interval and turns running totals into rates
 * and averages by comparing each sample with the one before. The loop in run() fetches and parses
 * a report, fills in the interval values, logs a summary, calls the handler and sleeps. The two
 * stored samples are the baselines for the next round; stop() and resetIntervals() clear them.
 * samplingGeneration_ ties a loop to the start() that made it, so a replaced loop cannot write
 * into its successor's baselines.
 */
#include "Vesk_Desktop_Host/session/WebRTCStatsMonitor.h"

#include <cmath>
#include <utility>

#include "core/runtime/Sleep.h"
#include "platform/webrtc/AsyncOperations.h"
#include "platform/webrtc/StatisticsReportParser.h"

namespace vesk::host {

using platform::webrtc::WebRTCSessionStats;

namespace {

// The placeholders must match the arguments in logSummary() in order and type.
constexpr const char* kSummaryFormat =
    "route=%{public}s fps=%{public}f dropped=%{public}llu rtt_ms=%{public}f available_out_mbps=%{public}f "
    "loss_fraction=%{public}f resolution=%{public}ux%{public}u actual_mbps=%{public}f "
    "transport_send_mbps=%{public}f transport_receive_mbps=%{public}f repair_mbps=%{public}f "
    "retransmitted_mbps=%{public}f target_mbps=%{public}f encode_ms=%{public}f packet_send_queue_ms=%{public}f "
    "decode_ms=%{public}f jitter_buffer_ms=%{public}f processing_ms=%{public}f avg_qp=%{public}f nack=%{public}llu "
    "pli=%{public}llu retransmitted=%{public}llu repair_bytes=%{public}llu codec=%{public}s "
    "quality_limit=%{public}s encoder=%{public}s hardware=%{public}s";

// Bits per second between two readings of a byte counter; absent when either is missing or the
// counter went back (the stream or transport was reset).
std::optional<double> byteRate(std::optional<std::uint64_t> previous, std::optional<std::uint64_t> current,
                               double seconds) {
  // The test for a smaller value also keeps the unsigned subtraction below from wrapping round to
  // a huge number.
  if (!previous || !current || *current < *previous) return std::nullopt;
  // From 1,000,000 to 1,250,000 bytes in 2 seconds is 250,000 * 8 / 2 = 1,000,000 bits per second.
  // The caller makes sure that seconds is above zero.
  return static_cast<double>(*current - *previous) * 8.0 / seconds;
}

// The interval's average of `total` per `count`; absent unless the total did not fall and the
// count grew.
std::optional<double> intervalAverage(std::optional<double> previousTotal, std::optional<double> currentTotal,
                                      std::optional<double> previousCount, std::optional<double> currentCount,
                                      double scale) {
  if (!previousTotal || !currentTotal || !previousCount || !currentCount) return std::nullopt;
  // Strict growth of the count rules out a division by zero, and the negated form also refuses a
  // count that is not a number.
  if (*currentTotal < *previousTotal || !(*currentCount > *previousCount)) return std::nullopt;
  // With encode time going from 2.0 to 2.3 seconds, frames from 100 to 160 and a scale of 1000,
  // this gives 0.3 / 60 * 1000 = 5 ms per frame.
  return (*currentTotal - *previousTotal) / (*currentCount - *previousCount) * scale;
}

// A missing rate is logged as 0, so the log line alone does not tell it from a real zero.
double megabits(std::optional<double> bps) { return bps ? *bps / 1'000'000 : 0; }

}  // namespace

WebRTCStatsMonitor::WebRTCStatsMonitor(runtime::Executor& executor) : executor_(executor) {}

// Replaces any loop already running. The connection is held weakly, so sampling alone does not
// keep it open.
void WebRTCStatsMonitor::start(std::weak_ptr<platform::webrtc::PeerConnection> connection,
                               std::chrono::microseconds interval, Handler handler) {
  thread_.check();
  // Comes first because it raises samplingGeneration_ and clears the baselines; the new loop has
  // to be given the raised number.
  stop();
  task_ = run(std::move(connection), interval, std::move(handler), samplingGeneration_);
  task_.start(executor_);
}

// Does not wait for the loop to end. A loop still waiting for its report wakes later, finds the
// stop request or the changed generation, and leaves without touching the samples. Calling this
// with no loop running is fine.
void WebRTCStatsMonitor::stop() {
  thread_.check();
  ++samplingGeneration_;
  if (task_.valid()) task_.cancel();
  task_ = {};
  previousTrafficSample_.reset();
  previousQualitySample_.reset();
}

// The loop keeps running; its next sample has no rates or averages and only serves as the new
// baseline.
void WebRTCStatsMonitor::resetIntervals() {
  thread_.check();
  previousTrafficSample_.reset();
  previousQualitySample_.reset();
}

runtime::Task<void> WebRTCStatsMonitor::run(std::weak_ptr<platform::webrtc::PeerConnection> connection,
                                            std::chrono::microseconds interval, Handler handler,
                                            std::uint64_t generation) {
  const std::stop_token token = co_await runtime::currentStopToken();
  for (;;) {
    if (token.stop_requested()) co_return;
    // Locked anew in each round and moved into the request, so the loop holds no reference of its
    // own while it sleeps.
    std::shared_ptr<platform::webrtc::PeerConnection> held = connection.lock();
    if (!held) co_return;
    // Not cut short by cancellation: the stack always completes the request.
    const platform::webrtc::StatsReport report = co_await platform::webrtc::statisticsReport(std::move(held));
    // This check has to stand before the delta steps: stop() may have cleared the baselines during
    // the wait, and an old report stored now would become the first baseline of the next run.
    if (token.stop_requested() || generation != samplingGeneration_) co_return;
    WebRTCSessionStats sample = platform::webrtc::parseStatisticsReport(report);
    // Both delta steps come before the log and the handler, which read the values they fill in.
    applyTrafficDeltas(sample);
    applyQualityDeltas(sample);
    logSummary(sample);
    handler(sample);
    // An interrupted sleep leads to the check at the top of the loop.
    (void)co_await runtime::sleepFor(executor_, interval);
  }
}

void WebRTCStatsMonitor::applyTrafficDeltas(WebRTCSessionStats& sample) {
  // Cleared first, so a rate that this interval cannot supply stays absent on every early return.
  sample.actualBitrateBps.reset();
  sample.transportSendBitrateBps.reset();
  sample.transportReceiveBitrateBps.reset();
  sample.repairBitrateBps.reset();
  sample.retransmittedBitrateBps.reset();

  // The new counters are stored before any test, so even a sample that yields no rate becomes the
  // baseline for the next one.
  const std::optional<TrafficCounters> previous = std::exchange(
      previousTrafficSample_,
      TrafficCounters{sample.sampleTimestampMicroseconds, sample.selectedCandidatePairID,
                      sample.primaryVideoStreamIdentity, sample.repairVideoStreamIdentity, sample.mediaBytes,
                      sample.transportBytesSent, sample.transportBytesReceived, sample.repairBytes,
                      sample.retransmittedBytes});
  // Rates compare like with like: a new candidate pair starts its own counters.
  if (!previous || !(previous->timestampMicroseconds < sample.sampleTimestampMicroseconds) ||
      previous->selectedCandidatePairID != sample.selectedCandidatePairID) {
    return;
  }
  // Microseconds to seconds: stamps of 5,000,000 and 7,000,000 give 2.
  const double seconds = (sample.sampleTimestampMicroseconds - previous->timestampMicroseconds) / 1'000'000;
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  sample.transportSendBitrateBps = byteRate(previous->transportBytesSent, sample.transportBytesSent, seconds);
  sample.transportReceiveBitrateBps =
      byteRate(previous->transportBytesReceived, sample.transportBytesReceived, seconds);
  // Media and retransmitted bytes are counted per stream, so a changed primary stream leaves these
  // two absent while the transport rates still hold.
  if (previous->primaryVideoStreamIdentity == sample.primaryVideoStreamIdentity) {
    sample.actualBitrateBps = byteRate(previous->mediaBytes, sample.mediaBytes, seconds);
    sample.retransmittedBitrateBps = byteRate(previous->retransmittedBytes, sample.retransmittedBytes, seconds);
  }
  // Compared separately, as the repair stream has an identity of its own and can change without
  // the primary one.
  if (previous->repairVideoStreamIdentity == sample.repairVideoStreamIdentity) {
    sample.repairBitrateBps = byteRate(previous->repairBytes, sample.repairBytes, seconds);
  }
}

// Works like applyTrafficDeltas(), but its averages are per frame, packet or emitted jitter buffer
// item, so it needs no timestamps.
void WebRTCStatsMonitor::applyQualityDeltas(WebRTCSessionStats& sample) {
  sample.averageEncodeMilliseconds.reset();
  sample.averagePacketSendDelayMilliseconds.reset();
  sample.averageDecodeMilliseconds.reset();
  sample.averageJitterBufferMilliseconds.reset();
  sample.averageProcessingMilliseconds.reset();
  sample.averageQP.reset();
  sample.packetsSentInInterval.reset();

  const std::optional<QualityCounters> previous = std::exchange(
      previousQualitySample_,
      QualityCounters{sample.primaryVideoStreamIdentity, sample.framesEncodedTotal, sample.packetsSentTotal,
                      sample.framesDecodedTotal, sample.totalEncodeSeconds, sample.totalPacketSendDelaySeconds,
                      sample.totalDecodeSeconds, sample.totalJitterBufferSeconds, sample.jitterBufferEmittedCount,
                      sample.totalProcessingDelaySeconds, sample.qpSumTotal});
  if (!previous) return;
  // Refers to the sample just stored; the exchange above has filled it, and nothing in this
  // function resets it.
  const QualityCounters& current = *previousQualitySample_;
  // Totals of different streams cannot be subtracted. The new stream's totals are already stored,
  // so averages can return with the next sample.
  if (previous->primaryVideoStreamIdentity != current.primaryVideoStreamIdentity) {
    logger_.info("quality_interval_reset=primary_stream_changed");
    return;
  }
  // An unchanged count is accepted here and gives 0 packets, whereas the averages below need their
  // count to grow.
  if (previous->packetsSent && current.packetsSent && *current.packetsSent >= *previous->packetsSent) {
    sample.packetsSentInInterval = *current.packetsSent - *previous->packetsSent;
  }
  sample.averageEncodeMilliseconds = intervalAverage(previous->totalEncodeSeconds, current.totalEncodeSeconds,
                                                     previous->framesEncoded, current.framesEncoded, 1000);
  sample.averagePacketSendDelayMilliseconds =
      intervalAverage(previous->totalPacketSendDelaySeconds, current.totalPacketSendDelaySeconds,
                      previous->packetsSent, current.packetsSent, 1000);
  sample.averageDecodeMilliseconds = intervalAverage(previous->totalDecodeSeconds, current.totalDecodeSeconds,
                                                     previous->framesDecoded, current.framesDecoded, 1000);
  sample.averageJitterBufferMilliseconds =
      intervalAverage(previous->totalJitterBufferSeconds, current.totalJitterBufferSeconds,
                      previous->jitterBufferEmittedCount, current.jitterBufferEmittedCount, 1000);
  sample.averageProcessingMilliseconds =
      intervalAverage(previous->totalProcessingDelaySeconds, current.totalProcessingDelaySeconds,
                      previous->framesDecoded, current.framesDecoded, 1000);
  // A sender counts encoded frames, a receiver decoded ones; each sample uses what it has.
  const auto frames = [](const QualityCounters& counters) {
    return counters.framesEncoded ? counters.framesEncoded : counters.framesDecoded;
  };
  // The scale is 1 because QP has no unit to convert: a sum going from 3000 to 4500 over 50 more
  // frames averages 30.
  sample.averageQP = intervalAverage(previous->qpSum, current.qpSum, frames(*previous), frames(current), 1);
}

void WebRTCStatsMonitor::logSummary(const WebRTCSessionStats& sample) const {
  const std::optional<bool> hardware = sample.hardwareEncoderInUse();
  logger_.info(kSummaryFormat, platform::webrtc::rawValue(sample.route), sample.framesPerSecond.value_or(-1),
               sample.framesDropped.value_or(0), sample.roundTripTimeMilliseconds.value_or(-1),
               megabits(sample.availableOutgoingBitrateBps), sample.packetLossFraction.value_or(-1),
               sample.frameWidth.value_or(0), sample.frameHeight.value_or(0), megabits(sample.actualBitrateBps),
               megabits(sample.transportSendBitrateBps), megabits(sample.transportReceiveBitrateBps),
               megabits(sample.repairBitrateBps), megabits(sample.retransmittedBitrateBps),
               megabits(sample.targetBitrateBps), sample.averageEncodeMilliseconds.value_or(-1),
               sample.averagePacketSendDelayMilliseconds.value_or(-1), sample.averageDecodeMilliseconds.value_or(-1),
               sample.averageJitterBufferMilliseconds.value_or(-1), sample.averageProcessingMilliseconds.value_or(-1),
               sample.averageQP.value_or(-1), sample.nackCount.value_or(0), sample.pliCount.value_or(0),
               sample.retransmittedBytes.value_or(0), sample.repairBytes.value_or(0),
               sample.codecMIMEType.value_or("unknown"), sample.qualityLimitationReason.value_or("unknown"),
               sample.encoderImplementation.value_or("unknown"),
               hardware ? (*hardware ? "true" : "false") : "unknown");
}

}  // namespace vesk::host
