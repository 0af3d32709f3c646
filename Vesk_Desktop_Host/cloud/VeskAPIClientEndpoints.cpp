// The endpoints of VeskAPIClient: configuration, TURN credentials, the pairing claims and the
// telemetry batch.

#include "Vesk_Desktop_Host/cloud/ClaimPairingBody.h"
#include "Vesk_Desktop_Host/cloud/ClaimPairingByCodeBody.h"
#include "Vesk_Desktop_Host/cloud/SessionTURNBody.h"
#include "Vesk_Desktop_Host/cloud/TelemetryBody.h"
#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"

namespace vesk::host {

using runtime::fail;
using runtime::Task;

// Passes kMaximumConfigurationReplyBytes as a limit of its own for the reply; the other requests
// here leave that argument out.
Task<CloudResult<session::VeskServiceConfiguration>> VeskAPIClient::requestServiceConfiguration(double timeoutSeconds) {
  Task<CloudResult<session::VeskServiceConfiguration>> fetching =
      request<session::VeskServiceConfiguration>(std::string("/v1/config"), std::string("GET"), std::nullopt,
                                                 timeoutSeconds, kMaximumConfigurationReplyBytes);
  co_return co_await fetching;
}

Task<CloudResult<TURNResponse>> VeskAPIClient::requestTURNCredentials(std::optional<runtime::Uuid> sessionID,
                                                                      double timeoutSeconds) {
  SessionTURNBody body;
  // Without a session the member stays unset and the same endpoint is still called.
  if (sessionID) body.sessionID = sessionID->uppercaseString();
  std::optional<nlohmann::json> json = body.toJSON();
  Task<CloudResult<TURNResponse>> fetching =
      request<TURNResponse>(std::string("/v1/turn/credentials"), std::string("POST"), std::move(json), timeoutSeconds);
  co_return co_await fetching;
}

Task<CloudResult<AuthTokens>> VeskAPIClient::requestClaimPairing(std::string pairingID, std::string secret,
                                                                 runtime::Uuid deviceID,
                                                                 session::P256PublicJWK publicKeyJWK,
                                                                 std::uint64_t generation) {
  ClaimPairingBody body{std::move(secret), deviceID.uppercaseString(), "Mac", std::move(publicKeyJWK), DeviceKind::mac};
  // The identifier goes in as it stands. Escaping belongs to APIBaseURL::join, which writes a ? as
  // %3F and so keeps it inside the path.
  std::string path = "/v1/pairings/" + pairingID + "/claim";
  Task<CloudResult<AuthTokens>> claiming = claim(std::move(path), body.toJSON(), generation);
  co_return co_await claiming;
}

Task<CloudResult<AuthTokens>> VeskAPIClient::requestClaimPairingByCode(std::string shortCode, runtime::Uuid deviceID,
                                                                       session::P256PublicJWK publicKeyJWK,
                                                                       std::uint64_t generation) {
  ClaimPairingByCodeBody body{std::move(shortCode), deviceID.uppercaseString(), "Mac", std::move(publicKeyJWK),
                              DeviceKind::mac};
  Task<CloudResult<AuthTokens>> claiming = claim(std::string("/v1/pairings/claim"), body.toJSON(), generation);
  co_return co_await claiming;
}

// Shared by both ways of pairing. The generation is compared before sending and again after the
// reply, because other calls can move it while this one is suspended. With generation 3 current, a
// claim for 2 ends cancelled with nothing sent, while a claim for 4 makes 4 current first.
Task<CloudResult<AuthTokens>> VeskAPIClient::claim(std::string path, nlohmann::json body, std::uint64_t generation) {
  thread_.check();
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (cancelled || generation < authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  // A higher generation drops any refresh flight; the token already held still goes with the claim.
  advanceAuthenticationGeneration(generation);
  Task<CloudResult<AuthTokens>> sending =
      request<AuthTokens>(std::move(path), std::string("POST"), std::optional<nlohmann::json>(std::move(body)),
                          kDefaultTimeoutSeconds);
  CloudResult<AuthTokens> reply = co_await sending;
  const bool cancelledMeanwhile = (co_await runtime::currentStopToken()).stop_requested();
  // By now the generation can only be equal or higher. If setAccessToken moved it from 4 to 5
  // during the wait, storing this reply would overwrite the newer token.
  if (cancelledMeanwhile || generation != authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  // A failed claim leaves the earlier token in place. Only the access token is kept here; the
  // refresh token and expiry times reach the caller through the reply.
  if (reply) accessToken_ = reply->accessToken;
  co_return reply;
}

// Takes no generation and leaves the token state alone, so a login change during the upload does
// not turn its result into a cancellation.
Task<CloudResult<void>> VeskAPIClient::requestTelemetryBatch(std::vector<TelemetryEvent> events) {
  platform::http::HttpRequest request = baseRequest(baseURL_.join("/v1/telemetry/batch"), "POST", kDefaultTimeoutSeconds);
  // dump() throws on text that is not valid UTF-8. Catching it here lets the caller see an
  // ordinary CloudError instead of an exception from the awaited task.
  try {
    request.body = TelemetryBody{std::move(events)}.toJSON().dump();
  } catch (const nlohmann::json::exception&) {
    co_return fail(CloudError::encodingFailed("The telemetry batch is not valid UTF-8"));
  }
  request.setHeader("content-type", "application/json");
  Task<CloudResult<void>> sending = perform(std::move(request));
  co_return co_await sending;
}

}  // namespace vesk::host
