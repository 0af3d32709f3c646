#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/cloud/TelemetryEvent.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/WebRTCStatsMonitor.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/session/connection/NetworkTransition.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::host {

// The statistics of a session's connection: samples it while connected, gives a still screen's
// picture again while the tablet has none or waits for a key frame, and reports each new route
// once (to recovery and to the service). Everything else a sample tells goes to the host.
//
// Thread: main thread only. A member of its host, which it reaches through `Host`; the sampling
// callback holds the host weakly.
class SessionStatistics {
 public:
  // The session's side.
  class Host {
   public:
    virtual ~Host() = default;
    // Held weakly by the sampling callback: a sample that arrives once the host is gone is dropped.
    virtual std::weak_ptr<void> sessionLifetime() = 0;
    // The connection in use now; a sample of another one says nothing about it.
    virtual const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const = 0;
    virtual void repeatLastFrame() = 0;
    // The sample showed a route not reported before: the connection works over it.
    virtual void routeConnected(session::ConnectionRoute route) = 0;
    // The service the route is reported to; none reports nothing.
    virtual std::shared_ptr<SessionCloud> sessionCloud() const = 0;
    // Starts `task` as one the host owns until it ends.
    virtual void spawnStatisticsTask(runtime::Task<void> task) = 0;
  };

  static constexpr std::chrono::microseconds kStatsInterval{2'000'000};
  // A user of the samples (the quality adaptation, the run observer...).
  using SampleUser = std::function<void(const platform::webrtc::WebRTCSessionStats&)>;

  // `executor` and `host` outlive the statistics.
  SessionStatistics(runtime::Executor& executor, Host& host);
  SessionStatistics(const SessionStatistics&) = delete;
  SessionStatistics& operator=(const SessionStatistics&) = delete;

  // A new session: every route is new again and the key-frame counts start from zero.
  void beginSession();
  // The session ended: the counters are the connection's, and the next one counts anew.
  void endSession();
  // Samples the host's connection every `kStatsInterval`, the first at once; nothing without one.
  void start();
  void stop();
  // The stream's settings changed: the next sample starts a new interval.
  void resetIntervals();
  bool sampling() const { return monitor_.sampling(); }
  platform::webrtc::WebRTCSessionStats::Route lastReportedRoute() const { return lastReportedRoute_; }

  // Every sample of the current connection goes to each user, in the order they were added,
  // after the picture rules and before the route. Users are added once, as the host is built.
  void addSampleUser(SampleUser user) { sampleUsers_.push_back(std::move(user)); }

  void handleSample(const platform::webrtc::WebRTCSessionStats& sample);

 private:
  // Whether the sample shows a key frame the tablet asked for and has not received; remembers
  // the sample's counts for the next one.
  bool keyFrameStillOwed(const platform::webrtc::WebRTCSessionStats& sample);
  // Owned by the host (`spawnStatisticsTask`); reads the host's cloud when it runs.
  runtime::Task<void> sendRouteTelemetry(TelemetryEvent event);

  Host& host_;
  std::vector<SampleUser> sampleUsers_;
  WebRTCStatsMonitor monitor_;
  // The last route told to the recovery controller and the service; `unknown` at each start so
  // that every session reports its first route once.
  platform::webrtc::WebRTCSessionStats::Route lastReportedRoute_ = platform::webrtc::WebRTCSessionStats::Route::unknown;
  // The connection's key-frame requests (PLI and FIR), frames and key frames encoded at the last
  // sample, and whether a request may still be unanswered. Zero at each start and stop: the
  // counters are the connection's, and each session has its own.
  struct KeyFrameRequests {
    std::uint64_t requested = 0;
    double frames = 0;
    double keyFrames = 0;
    bool owed = false;
  };
  KeyFrameRequests keyFrameRequests_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
