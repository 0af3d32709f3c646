#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// Samples the statistics of a peer connection at a fixed interval while the connection is up:
// each cycle asks the stack for a report, parses it, derives the interval's bit rates and
// averages from the counters of the previous sample, logs one summary line and hands the sample
// to the handler. Cycles are spaced by the interval plus the report's latency; the first report
// is asked for at once.
//
// Thread: main thread only (the executor given at construction). The sampling task is owned by
// the monitor and holds the peer connection weakly; a report that arrives after `stop` or a new
// `start` is dropped by the sampling generation.
class WebRTCStatsMonitor {
 public:
  using Handler = std::function<void(const platform::webrtc::WebRTCSessionStats&)>;

  // `executor` outlives the monitor.
  explicit WebRTCStatsMonitor(runtime::Executor& executor);
  WebRTCStatsMonitor(const WebRTCStatsMonitor&) = delete;
  WebRTCStatsMonitor& operator=(const WebRTCStatsMonitor&) = delete;

  // Stops any sampling, then samples `connection` every `interval`, calling `handler` with each
  // finished sample.
  void start(std::weak_ptr<platform::webrtc::PeerConnection> connection, std::chrono::microseconds interval,
             Handler handler);
  // Ends sampling and forgets the previous counters. Harmless when idle.
  void stop();
  // Forgets the previous counters and keeps sampling: the next sample starts a new interval and
  // carries no derived rates or averages. For a stream whose settings changed under it.
  void resetIntervals();

  bool sampling() const { return task_.valid(); }
  std::uint64_t samplingGeneration() const { return samplingGeneration_; }

  // The steps of one cycle, applied to the cycle's sample in this order.
  void applyTrafficDeltas(platform::webrtc::WebRTCSessionStats& sample);
  void applyQualityDeltas(platform::webrtc::WebRTCSessionStats& sample);
  void logSummary(const platform::webrtc::WebRTCSessionStats& sample) const;

 private:
  struct TrafficCounters {
    double timestampMicroseconds = 0;
    std::optional<std::string> selectedCandidatePairID;
    std::optional<std::string> primaryVideoStreamIdentity;
    std::optional<std::string> repairVideoStreamIdentity;
    std::optional<std::uint64_t> mediaBytes;
    std::optional<std::uint64_t> transportBytesSent;
    std::optional<std::uint64_t> transportBytesReceived;
    std::optional<std::uint64_t> repairBytes;
    std::optional<std::uint64_t> retransmittedBytes;
  };
  struct QualityCounters {
    std::optional<std::string> primaryVideoStreamIdentity;
    std::optional<double> framesEncoded;
    std::optional<double> packetsSent;
    std::optional<double> framesDecoded;
    std::optional<double> totalEncodeSeconds;
    std::optional<double> totalPacketSendDelaySeconds;
    std::optional<double> totalDecodeSeconds;
    std::optional<double> totalJitterBufferSeconds;
    std::optional<double> jitterBufferEmittedCount;
    std::optional<double> totalProcessingDelaySeconds;
    std::optional<double> qpSum;
  };

  runtime::Task<void> run(std::weak_ptr<platform::webrtc::PeerConnection> connection,
                          std::chrono::microseconds interval, Handler handler, std::uint64_t generation);

  runtime::Executor& executor_;
  runtime::Logger logger_{"WebRTCStats"};
  runtime::Task<void> task_;
  std::uint64_t samplingGeneration_ = 0;
  std::optional<TrafficCounters> previousTrafficSample_;
  std::optional<QualityCounters> previousQualitySample_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
