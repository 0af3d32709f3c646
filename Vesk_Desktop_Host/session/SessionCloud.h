#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/cloud/TelemetryEvent.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/service/VeskServiceConfiguration.h"
#include "platform/http/HttpRequest.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::host {

// What the session asks of the cloud service client during a session: fresh TURN credentials,
// the request that reopens its signaling socket and the service configuration. Main thread.
class SessionCloud {
 public:
  virtual ~SessionCloud() = default;

  // POST /v1/turn/credentials for the session (15 s); the ICE servers in reply order, or a
  // description of the failure.
  virtual runtime::Task<runtime::Result<std::vector<platform::webrtc::IceServer>, std::string>> requestTURNCredentials(
      std::optional<runtime::Uuid> sessionID) = 0;
  // The WebSocket request for `path` (ws or wss from the base URL, 20 s, the bearer token when
  // one is held), or a description of why no URL can be formed.
  virtual runtime::Result<platform::http::HttpRequest, std::string> webSocketRequest(const std::string& path) const = 0;
  // POST /v1/telemetry/batch with the one event (15 s); true when the service took it.
  virtual runtime::Task<bool> sendTelemetry(TelemetryEvent event) = 0;
  // GET /v1/config (15 s): the configuration's feature block (none when the document has none),
  // or a description of the failure.
  using RetinaFusion = session::VeskServiceConfiguration::RetinaFusion;
  virtual runtime::Task<runtime::Result<std::optional<RetinaFusion>, std::string>> requestRuntimeConfiguration() = 0;
};

}  // namespace vesk::host
