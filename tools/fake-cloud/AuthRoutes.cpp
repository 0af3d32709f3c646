/*
 * Binds token refresh and logout to the server's one state object, which the handlers capture by
 * reference, so it must outlive the routes.
 */
#include "tools/fake-cloud/FakeCloudRoutes.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {

void registerAuthRoutes(FakeCloudServer& server) {
  FakeCloudState& state = server.state();
  server.addRoute("POST", "/v1/auth/refresh", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    // Malformed or non-object JSON ends here and leaves the state untouched.
    if (!body) return FakeCloudReply::error(400, "invalid_request");
    return state.refresh(*body);
  });
  server.addRoute("POST", "/v1/auth/logout",
                  [&state](const FakeCloudRequest& request) { return state.logout(request.bearerToken()); });
}

}  // namespace vesk::fakecloud
