/*
 * Lets the shared state answer requests for TURN credentials from the bearer token and the JSON
 * body, and replies 400 itself when no JSON object can be read.
 */
#include "tools/fake-cloud/FakeCloudRoutes.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {

void registerTurnRoutes(FakeCloudServer& server) {
  FakeCloudState& state = server.state();
  server.addRoute("POST", "/v1/turn/credentials", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body) return FakeCloudReply::error(400, "invalid_request");
    return state.turnCredentials(request.bearerToken(), *body);
  });
}

}  // namespace vesk::fakecloud
