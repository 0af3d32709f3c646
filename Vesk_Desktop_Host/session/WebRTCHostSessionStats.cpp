#include <algorithm>
#include <limits>
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

using platform::webrtc::WebRTCSessionStats;

void WebRTCHostSession::startStatistics() {
  if (!connection_) return;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  std::weak_ptr<platform::webrtc::PeerConnection> sampled = connection_;
  statsMonitor_.start(connection_, kStatsInterval, [weak, sampled](const WebRTCSessionStats& sample) {
    auto self = weak.lock();
    // A sample of a connection that has since been replaced says nothing about this one.
    if (!self || !self->connection_ || self->connection_ != sampled.lock()) return;
    self->handleStatsSample(sample);
  });
}

void WebRTCHostSession::handleStatsSample(const WebRTCSessionStats& sample) {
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
  if (sample.framesEncodedTotal.value_or(0) <= 0 || keyFrameOwed) videoSource_->repeatLastFrame();
  // RetinaFlow's network sample, adaptive fusion's health and network, the detail plane's rates.
  quality_.observeStatisticsSample(sample);
  recordRecoverySoakStats(sample);
  if (sample.route == WebRTCSessionStats::Route::unknown || sample.route == lastReportedRoute_) return;
  lastReportedRoute_ = sample.route;
  // A new route is a working connection: the recovery counters start again.
  const session::ConnectionRoute route =
      sample.route == WebRTCSessionStats::Route::turn ? session::ConnectionRoute::turnUDP : session::ConnectionRoute::direct;
  noteRouteConnected(route);
  spawn(sendRouteTelemetry(
      TelemetryEvent{"connection_route_selected", platform::webrtc::rawValue(sample.route),
                     sample.roundTripTimeMilliseconds.value_or(0)}));
}

bool WebRTCHostSession::keyFrameStillOwed(const WebRTCSessionStats& sample) {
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

runtime::Task<void> WebRTCHostSession::sendRouteTelemetry(TelemetryEvent event) {
  std::shared_ptr<SessionCloud> api = api_;
  if (!api) co_return;
  // Telemetry is best effort: a failure is neither retried nor queued.
  (void)co_await api->sendTelemetry(std::move(event));
}

}  // namespace vesk::host
