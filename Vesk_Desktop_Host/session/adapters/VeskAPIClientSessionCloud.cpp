/*
 * Makes the session's cloud requests through the borrowed API client and reduces the replies to
 * what the session uses. Client errors become summary text, except for telemetry, where the caller
 * learns just success or failure.
 */
#include "Vesk_Desktop_Host/session/adapters/VeskAPIClientSessionCloud.h"

#include <utility>

namespace vesk::host {

runtime::Task<runtime::Result<std::vector<platform::webrtc::IceServer>, std::string>>
VeskAPIClientSessionCloud::requestTURNCredentials(std::optional<runtime::Uuid> sessionID) {
  CloudResult<TURNResponse> reply = co_await client_.requestTURNCredentials(sessionID, VeskAPIClient::kDefaultTimeoutSeconds);
  if (!reply) co_return runtime::fail(reply.error().summary());
  std::vector<platform::webrtc::IceServer> servers;
  // Copies the reply's servers in order into the peer connection's own type; an empty list is
  // still a success.
  for (const auto& server : reply->iceServers) {
    servers.push_back(platform::webrtc::IceServer{server.urls, server.username, server.credential});
  }
  co_return servers;
}

runtime::Result<platform::http::HttpRequest, std::string> VeskAPIClientSessionCloud::webSocketRequest(
    const std::string& path) const {
  auto request = client_.webSocketRequest(path);
  if (!request) return runtime::fail(request.error().summary());
  return std::move(request).value();
}

runtime::Task<bool> VeskAPIClientSessionCloud::sendTelemetry(TelemetryEvent event) {
  // A braced temporary inside a co_await expression trips GCC 12: name it.
  std::vector<TelemetryEvent> events;
  // The client takes batches, so the single event is sent as a batch of one.
  events.push_back(std::move(event));
  runtime::Task<CloudResult<void>> sending = client_.requestTelemetryBatch(std::move(events));
  CloudResult<void> sent = co_await sending;
  co_return sent.ok();
}

runtime::Task<runtime::Result<std::optional<SessionCloud::RetinaFusion>, std::string>>
VeskAPIClientSessionCloud::requestRuntimeConfiguration() {
  runtime::Task<CloudResult<session::VeskServiceConfiguration>> fetching =
      client_.requestServiceConfiguration(VeskAPIClient::kDefaultTimeoutSeconds);
  CloudResult<session::VeskServiceConfiguration> reply = co_await fetching;
  if (!reply) co_return runtime::fail(reply.error().summary());
  // Success may carry no value: an empty `retinaFusion` means the configuration arrived without
  // that setting, which differs from a failed request.
  co_return reply->retinaFusion;
}

}  // namespace vesk::host
