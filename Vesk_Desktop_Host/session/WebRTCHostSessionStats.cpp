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
  detailFusionCoordinator_->noteStatistics(sample.availableOutgoingBitrateBps, sample.actualBitrateBps);
  if (sample.route == WebRTCSessionStats::Route::unknown || sample.route == lastReportedRoute_) return;
  lastReportedRoute_ = sample.route;
  // A new route is a working connection: the recovery counters start again.
  const session::ConnectionRoute route =
      sample.route == WebRTCSessionStats::Route::turn ? session::ConnectionRoute::turnUDP : session::ConnectionRoute::direct;
  (void)recovery_.actions(session::NetworkTransition::connected(route));
  spawn(sendRouteTelemetry(
      TelemetryEvent{"connection_route_selected", platform::webrtc::rawValue(sample.route),
                     sample.roundTripTimeMilliseconds.value_or(0)}));
}

runtime::Task<void> WebRTCHostSession::sendRouteTelemetry(TelemetryEvent event) {
  std::shared_ptr<SessionCloud> api = api_;
  if (!api) co_return;
  // Telemetry is best effort: a failure is neither retried nor queued.
  (void)co_await api->sendTelemetry(std::move(event));
}

}  // namespace vesk::host
