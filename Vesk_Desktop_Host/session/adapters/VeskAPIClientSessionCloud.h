#pragma once

#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"

namespace vesk::host {

// What the session asks of the cloud, over the host's API client.
class VeskAPIClientSessionCloud final : public SessionCloud {
 public:
  // `client` is borrowed and outlives this object.
  explicit VeskAPIClientSessionCloud(VeskAPIClient& client) : client_(client) {}

  runtime::Task<runtime::Result<std::vector<platform::webrtc::IceServer>, std::string>> requestTURNCredentials(
      std::optional<runtime::Uuid> sessionID) override;
  runtime::Result<platform::http::HttpRequest, std::string> webSocketRequest(const std::string& path) const override;
  runtime::Task<bool> sendTelemetry(TelemetryEvent event) override;
  runtime::Task<runtime::Result<std::optional<RetinaFusion>, std::string>> requestRuntimeConfiguration() override;

 private:
  VeskAPIClient& client_;
};

}  // namespace vesk::host
