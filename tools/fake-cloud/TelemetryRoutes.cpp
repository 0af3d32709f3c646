/*
 * Passes telemetry batches with the caller's bearer token to the shared state, which makes the
 * reply, once the body has parsed as a JSON object; otherwise answers 400.
 */
#include "tools/fake-cloud/FakeCloudRoutes.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {

void registerTelemetryRoutes(FakeCloudServer& server) {
  FakeCloudState& state = server.state();
  server.addRoute("POST", "/v1/telemetry/batch", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body) return FakeCloudReply::error(400, "invalid_request");
    return state.recordTelemetry(request.bearerToken(), *body);
  });
}

}  // namespace vesk::fakecloud
