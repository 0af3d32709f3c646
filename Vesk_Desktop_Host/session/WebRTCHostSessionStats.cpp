/*
 * Hands three small requests on to the video source, the connection health and the session's own
 * spawn(), keeping no state itself.
 */
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

using platform::webrtc::WebRTCSessionStats;

void WebRTCHostSession::repeatLastFrame() { videoSource_->repeatLastFrame(); }

void WebRTCHostSession::routeConnected(session::ConnectionRoute route) { connectionHealth_.noteRouteConnected(route); }

void WebRTCHostSession::spawnStatisticsTask(runtime::Task<void> task) { spawn(std::move(task)); }

}  // namespace vesk::host
