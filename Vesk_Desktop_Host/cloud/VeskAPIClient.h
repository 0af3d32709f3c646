#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"
#include "Vesk_Desktop_Host/cloud/AuthTokens.h"
#include "Vesk_Desktop_Host/cloud/CloudError.h"
#include "Vesk_Desktop_Host/cloud/RefreshFlight.h"
#include "Vesk_Desktop_Host/cloud/RefreshedTokens.h"
#include "Vesk_Desktop_Host/cloud/TURNResponse.h"
#include "Vesk_Desktop_Host/cloud/TelemetryEvent.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "core/session/service/VeskServiceConfiguration.h"
#include "platform/http/HttpClient.h"

namespace vesk::host {

// The host's one client of the cloud service: every call becomes one HTTPS request with a JSON
// body and reply (or the URL and request of a WebSocket). It holds the bearer access token, the
// authentication generation (the highest the host has given it; work for a lower one is
// refused, superseded work ends in a cancellation error) and the single token-refresh flight.
// No request is ever retried here; retries belong to the callers.
//
// Thread: a serialised object confined to `executor`'s thread (the main thread). Operations are
// tasks awaited from tasks on that executor; `co_await client.refreshTokens(...)` runs as part of
// the awaiting task, so cancelling that task cancels the HTTP exchange under way. An operation
// gives the thread up while it waits, and other operations may run meanwhile; the ones that can
// change the credentials check the generation again after every wait.
class VeskAPIClient {
 public:
  // Key prefix of the refresh-attempt record in the user defaults.
  static constexpr std::string_view kRefreshAttemptKeyPrefix = "vesk.refreshAttempt.";
  static constexpr double kDefaultTimeoutSeconds = 15;
  static constexpr double kWebSocketTimeoutSeconds = 20;
  // The most of a reply body the client reads; the request fails past it. Tokens, TURN
  // credentials and error bodies take a few kilobytes; the configuration document somewhat more.
  static constexpr std::size_t kMaximumReplyBytes = 64 * 1024;
  static constexpr std::size_t kMaximumConfigurationReplyBytes = 256 * 1024;

  // `session`, `defaults` and `executor` are borrowed and outlive the client.
  VeskAPIClient(APIBaseURL baseURL, platform::http::HttpClient& session, runtime::PreferencesStore& defaults,
                runtime::Executor& executor);
  ~VeskAPIClient();
  VeskAPIClient(const VeskAPIClient&) = delete;
  VeskAPIClient& operator=(const VeskAPIClient&) = delete;

  const APIBaseURL& baseURL() const { return baseURL_; }
  const std::optional<std::string>& accessToken() const { return accessToken_; }
  std::uint64_t authenticationGeneration() const { return authenticationGeneration_; }

  // --- Request primitives ---------------------------------------------------------------------
  // One JSON request: "accept: application/json", the bearer token when one is held at this
  // moment, and with a body "content-type: application/json". A 2xx reply's body is returned
  // for the caller to decode; any other status fails with `APIError`. A reply body larger than
  // `maximumReplyBytes` fails with the transport error `dataLengthExceedsMaximum`.
  runtime::Task<CloudResult<std::string>> requestText(std::string path, std::string method,
                                                      std::optional<nlohmann::json> body, double timeoutSeconds,
                                                      std::size_t maximumReplyBytes = kMaximumReplyBytes);
  // `requestText` decoded into `Reply` (with `Reply::decodeText`); a body that does not decode
  // (an empty 204 included) is a decoding error.
  template <class Reply>
  runtime::Task<CloudResult<Reply>> request(std::string path, std::string method, std::optional<nlohmann::json> body,
                                            double timeoutSeconds, std::size_t maximumReplyBytes = kMaximumReplyBytes);
  // A request without body whose reply body is ignored; 15 s.
  runtime::Task<CloudResult<void>> requestNoContent(std::string path, std::string method);
  // Sends a finished request and classifies the reply without reading its body.
  runtime::Task<CloudResult<void>> perform(platform::http::HttpRequest request);
  // "wss" for an https base, "ws" otherwise; a transport `badURL` when no URL can be formed.
  CloudResult<std::string> webSocketURL(const std::string& path) const;
  // The request that opens a WebSocket at `path`: 20 s, the bearer token when one is held.
  CloudResult<platform::http::HttpRequest> webSocketRequest(const std::string& path) const;

  // --- Credentials and generations ------------------------------------------------------------
  // Adopts (or with none, clears) the access token for generation `generation`: a lower one
  // changes nothing, a higher one becomes the current generation and drops the flight.
  void setAccessToken(std::optional<std::string> token, std::uint64_t generation);
  // Raises the current generation to `generation` and drops the flight; a lower or equal one
  // changes nothing. The access token is kept.
  void advanceAuthenticationGeneration(std::uint64_t generation);
  // Single-flight refresh: every call with the same refresh token and generation, while the
  // flight has not failed, shares one POST /v1/auth/refresh and its outcome (also after it
  // finished). On success the client already holds the new access token; the caller stores
  // the pair. A caller cancelled while it waits does not stop the flight: it waits for it and
  // then fails with a cancellation error.
  runtime::Task<CloudResult<RefreshedTokens>> refreshTokens(std::string refreshToken, std::uint64_t generation);
  // The outcome of the current flight of `generation`, or none when there is no such flight.
  runtime::Task<CloudResult<std::optional<RefreshedTokens>>> awaitPendingRefresh(std::uint64_t generation);
  // POST /v1/auth/logout; clears the access token on success. 401 "revoked_device" counts as a
  // successful logout.
  runtime::Task<CloudResult<void>> logout(std::uint64_t generation);

  // --- Endpoints ------------------------------------------------------------------------------
  runtime::Task<CloudResult<session::VeskServiceConfiguration>> requestServiceConfiguration(double timeoutSeconds);
  runtime::Task<CloudResult<TURNResponse>> requestTURNCredentials(std::optional<runtime::Uuid> sessionID,
                                                                  double timeoutSeconds);
  // Claims of a pairing link (pairing identifier and secret) and of a typed connection code.
  // Generation-guarded like `logout`; on success the client holds the new access token and the
  // caller stores the pair.
  runtime::Task<CloudResult<AuthTokens>> requestClaimPairing(std::string pairingID, std::string secret,
                                                             runtime::Uuid deviceID, session::P256PublicJWK publicKeyJWK,
                                                             std::uint64_t generation);
  runtime::Task<CloudResult<AuthTokens>> requestClaimPairingByCode(std::string shortCode, runtime::Uuid deviceID,
                                                                   session::P256PublicJWK publicKeyJWK,
                                                                   std::uint64_t generation);
  runtime::Task<CloudResult<void>> requestTelemetryBatch(std::vector<TelemetryEvent> events);

  // The request identifier of a refresh of `refreshToken`: the same for every attempt with that
  // token against this service host, across flights and restarts (kept in the user defaults as
  // its SHA-256 and the identifier; the token itself is never stored).
  std::string refreshRequestID(const std::string& refreshToken);
  // The user-defaults key of the refresh-attempt record of this service host.
  std::string refreshAttemptKey() const;

 private:
  // True when the flight `id` of `generation` is still the current flight of the current
  // generation and the calling task has not been cancelled.
  bool refreshFlightMatches(std::uint64_t generation, const runtime::Uuid& id, bool callerCancelled) const;
  runtime::Task<CloudResult<RefreshedTokens>> postRefresh(std::string refreshToken, std::uint64_t generation,
                                                          runtime::Uuid id);
  // Waits for `flight`'s job and hands its outcome to a caller, unless the flight moved on.
  runtime::Task<CloudResult<RefreshedTokens>> finishWithFlight(std::shared_ptr<RefreshFlight> flight);
  runtime::Task<CloudResult<AuthTokens>> claim(std::string path, nlohmann::json body, std::uint64_t generation);
  void dropRefreshFlight();
  platform::http::HttpRequest baseRequest(const std::string& url, const std::string& method, double timeoutSeconds) const;
  runtime::Task<CloudResult<platform::http::HttpResponse>> exchange(platform::http::HttpRequest request);
  static runtime::Uuid randomUuid();
  // "POST /v1/pairings/<id>/claim": the method and path of a call for logs, without identifiers.
  static std::string callName(const std::string& method, const std::string& path);
  static void logUndecodableReply(const std::string& call, const session::DecodingError& error);

  const APIBaseURL baseURL_;
  platform::http::HttpClient& session_;
  runtime::PreferencesStore& defaults_;
  runtime::Executor& executor_;
  std::optional<std::string> accessToken_;
  std::uint64_t authenticationGeneration_ = 0;
  std::shared_ptr<RefreshFlight> refreshFlight_;
  runtime::ThreadChecker thread_;
};

template <class Reply>
runtime::Task<CloudResult<Reply>> VeskAPIClient::request(std::string path, std::string method,
                                                         std::optional<nlohmann::json> body, double timeoutSeconds,
                                                         std::size_t maximumReplyBytes) {
  const std::string call = callName(method, path);
  runtime::Task<CloudResult<std::string>> sending =
      requestText(std::move(path), std::move(method), std::move(body), timeoutSeconds, maximumReplyBytes);
  CloudResult<std::string> text = co_await sending;
  if (!text) co_return runtime::fail(text.error());
  auto decoded = Reply::decodeText(*text);
  if (!decoded) {
    logUndecodableReply(call, decoded.error());
    co_return runtime::fail(CloudError::fromDecoding(decoded.error()));
  }
  co_return std::move(decoded).value();
}

}  // namespace vesk::host
