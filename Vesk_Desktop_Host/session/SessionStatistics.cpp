#include "Vesk_Desktop_Host/session/SessionStatistics.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vesk::host {

using platform::webrtc::WebRTCSessionStats;

SessionStatistics::SessionStatistics(runtime::Executor& executor, Host& host) : host_(host), monitor_(executor) {}

void SessionStatistics::beginSession() {
  thread_.check();
  lastReportedRoute_ = WebRTCSessionStats::Route::unknown;
  keyFrameRequests_ = {};
}

void SessionStatistics::endSession() {
  thread_.check();
  keyFrameRequests_ = {};
}

void SessionStatistics::start() {
  thread_.check();
  std::shared_ptr<platform::webrtc::PeerConnection> connection = host_.sessionConnection();
  if (!connection) return;
  // The host owns these statistics: while it lives, so do they.
  std::weak_ptr<void> lifetime = host_.sessionLifetime();
  std::weak_ptr<platform::webrtc::PeerConnection> sampled = connection;
  monitor_.start(connection, kStatsInterval, [this, lifetime, sampled](const WebRTCSessionStats& sample) {
    const std::shared_ptr<void> alive = lifetime.lock();
    if (!alive) return;
    // A sample of a connection that has since been replaced says nothing about this one.
    const std::shared_ptr<platform::webrtc::PeerConnection> current = host_.sessionConnection();
    if (!current || current != sampled.lock()) return;
    handleSample(sample);
  });
}

void SessionStatistics::stop() {
  thread_.check();
  monitor_.stop();
}

void SessionStatistics::resetIntervals() {
  thread_.check();
  monitor_.resetIntervals();
}

void SessionStatistics::handleSample(const WebRTCSessionStats& sample) {
  thread_.check();
  // A still screen gives its one picture when the capture starts. The encoder drops a picture
  // that waited too long for the connection to carry it, or that came while it was held back,
  // and nothing on the screen makes another: until a picture has been encoded, every sample
  // (the first is taken as the peers connect) gives the last one again.
  //
  // A tablet that lost a packet asks for a key frame. The stack makes the next picture one, but a
  // still screen makes no next picture, and the tablet's picture would stay broken until the screen
  // changes: while a request goes unanswered, every sample gives the last picture again.
  const bool keyFrameOwed = keyFrameStillOwed(sample);
  if (sample.framesEncodedTotal.value_or(0) <= 0 || keyFrameOwed) host_.repeatLastFrame();
  for (const SampleUser& user : sampleUsers_) user(sample);
  if (sample.route == WebRTCSessionStats::Route::unknown || sample.route == lastReportedRoute_) return;
  lastReportedRoute_ = sample.route;
  // A new route is a working connection: the recovery counters start again.
  const session::ConnectionRoute route =
      sample.route == WebRTCSessionStats::Route::turn ? session::ConnectionRoute::turnUDP : session::ConnectionRoute::direct;
  host_.routeConnected(route);
  host_.spawnStatisticsTask(
      sendRouteTelemetry(TelemetryEvent{"connection_route_selected", platform::webrtc::rawValue(sample.route),
                                        sample.roundTripTimeMilliseconds.value_or(0)}));
}

bool SessionStatistics::keyFrameStillOwed(const WebRTCSessionStats& sample) {
  const std::uint64_t pli = sample.pliCount.value_or(0);
  const std::uint64_t fir = sample.firCount.value_or(0);
  const std::uint64_t requested = pli + std::min(fir, std::numeric_limits<std::uint64_t>::max() - pli);
  KeyFrameRequests& last = keyFrameRequests_;
  const bool asked = requested > last.requested;
  const bool encodedSince = (sample.framesEncodedTotal && *sample.framesEncodedTotal != last.frames) ||
                            (sample.keyFramesEncodedTotal && *sample.keyFramesEncodedTotal != last.keyFrames);
  if (asked) {
    // Whether a key frame left after the request or before it, the sample cannot tell: the
    // picture is given once; the frame it makes is a key frame if one is still owed.
    last.owed = true;
  } else if (encodedSince || (!sample.framesEncodedTotal && !sample.keyFramesEncodedTotal)) {
    // A frame encoded since the picture was given again answered whatever was owed (without any
    // count, nothing could tell: each request gives the picture once).
    last.owed = false;
  }
  // A stream the stack made anew counts from zero again; its counts are the next baseline.
  last.requested = requested;
  if (sample.framesEncodedTotal) last.frames = *sample.framesEncodedTotal;
  if (sample.keyFramesEncodedTotal) last.keyFrames = *sample.keyFramesEncodedTotal;
  return last.owed;
}

runtime::Task<void> SessionStatistics::sendRouteTelemetry(TelemetryEvent event) {
  // The host owns the task: it outlives it.
  std::shared_ptr<SessionCloud> cloud = host_.sessionCloud();
  if (!cloud) co_return;
  // Telemetry is best effort: a failure is neither retried nor queued.
  (void)co_await cloud->sendTelemetry(std::move(event));
}

}  // namespace vesk::host
