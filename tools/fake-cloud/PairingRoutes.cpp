/*
 * Connects the two ways of claiming a pairing, by code and by identifier, to the shared state,
 * answering 400 when the body is not a JSON object.
 */
#include "tools/fake-cloud/FakeCloudRoutes.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {

void registerPairingRoutes(FakeCloudServer& server) {
  // The handlers keep this reference, so the state must outlive the routes.
  FakeCloudState& state = server.state();
  server.addRoute("POST", "/v1/pairings/claim", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body) return FakeCloudReply::error(400, "invalid_request");
    return state.claimPairingByCode(*body);
  });
  server.addRoute("POST", "/v1/pairings/<arg>/claim", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body) return FakeCloudReply::error(400, "invalid_request");
    return state.claimPairing(request.argument, *body);
  });
}

}  // namespace vesk::fakecloud
