#pragma once

namespace vesk::fakecloud {

class FakeCloudServer;

// Each group of routes registers itself on the server; one file per group.
void registerConfigRoutes(FakeCloudServer& server);     // GET /v1/config
void registerAuthRoutes(FakeCloudServer& server);       // POST /v1/auth/refresh, /v1/auth/logout
void registerPairingRoutes(FakeCloudServer& server);    // POST /v1/pairings/claim, /v1/pairings/<id>/claim
void registerTurnRoutes(FakeCloudServer& server);       // POST /v1/turn/credentials
void registerTelemetryRoutes(FakeCloudServer& server);  // POST /v1/telemetry/batch

}  // namespace vesk::fakecloud
