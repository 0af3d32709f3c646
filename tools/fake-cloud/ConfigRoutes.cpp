#include "tools/fake-cloud/FakeCloudRoutes.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {

void registerConfigRoutes(FakeCloudServer& server) {
  FakeCloudState& state = server.state();
  // The configuration document is public: the host reads it before it is registered.
  server.addRoute("GET", "/v1/config",
                  [&state](const FakeCloudRequest&) { return FakeCloudReply::json(200, state.configuration()); });
}

}  // namespace vesk::fakecloud
