// The authentication state machine of VeskAPIClient: generations, the access token, the
// single-flight token refresh with its stable request identifier, and logout.

#include "Vesk_Desktop_Host/cloud/RefreshBody.h"
#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"
#include "core/runtime/Logger.h"
#include "platform/crypto/Crypto.h"

namespace vesk::host {

using runtime::fail;
using runtime::Task;

namespace {

const runtime::Logger& log() {
  static const runtime::Logger logger("CloudAuth");
  return logger;
}

// Writes the high half of each byte first, so 0x0A becomes "0a" and a 32-byte digest fills the 64
// reserved characters.
std::string lowerHex(const platform::crypto::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace

void VeskAPIClient::dropRefreshFlight() {
  if (!refreshFlight_) return;
  // Waiters keep the flight alive; the cancelled job ends with a cancellation and wakes them.
  refreshFlight_->task.cancel();
  // Once the pointer is cleared, refreshFlightMatches fails for those still waiting, so they get a
  // cancellation even if the job had already finished with tokens.
  refreshFlight_.reset();
}

// With generation 3 current, a call for 2 changes nothing, a call for 3 replaces only the token,
// and a call for 4 also drops the refresh flight. An empty optional clears the token.
void VeskAPIClient::setAccessToken(std::optional<std::string> token, std::uint64_t generation) {
  thread_.check();
  if (generation < authenticationGeneration_) return;
  if (generation > authenticationGeneration_) {
    authenticationGeneration_ = generation;
    dropRefreshFlight();
  }
  accessToken_ = std::move(token);
}

void VeskAPIClient::advanceAuthenticationGeneration(std::uint64_t generation) {
  thread_.check();
  // The generation never goes down, and an equal one leaves a running refresh alone.
  if (generation <= authenticationGeneration_) return;
  authenticationGeneration_ = generation;
  dropRefreshFlight();
}

// The generation alone is not enough: a refresh with another token in the same generation replaces
// the flight, and only the id tells the old job from the new one.
bool VeskAPIClient::refreshFlightMatches(std::uint64_t generation, const runtime::Uuid& id, bool callerCancelled) const {
  return !callerCancelled && generation == authenticationGeneration_ && refreshFlight_ && refreshFlight_->id == id;
}

// The host is part of the key, so attempts against different hosts do not overwrite each other's
// record.
std::string VeskAPIClient::refreshAttemptKey() const {
  const std::optional<std::string>& host = baseURL_.host();
  return std::string(kRefreshAttemptKeyPrefix) + (host && !host->empty() ? *host : "service");
}

// Gives the same identifier for as long as the refresh token stays the same, so a repeated attempt
// can be recognised as the same one. The preferences hold only the token's SHA-256, not the token
// itself.
std::string VeskAPIClient::refreshRequestID(const std::string& refreshToken) {
  const std::string key = refreshAttemptKey();
  const std::string tokenHash = lowerHex(platform::crypto::sha256(refreshToken));
  if (std::optional<runtime::PropertyValue> stored = defaults_.value(key, runtime::PropertyValue::Kind::dictionary)) {
    if (const auto* record = stored->dictionaryValue()) {
      auto hash = record->find("tokenHash");
      auto requestID = record->find("requestID");
      // A missing entry, an entry that is not text or the hash of another token all lead to a new
      // identifier, which then replaces the record.
      if (hash != record->end() && requestID != record->end() && hash->second.stringValue() &&
          *hash->second.stringValue() == tokenHash && requestID->second.stringValue()) {
        return *requestID->second.stringValue();
      }
    }
  }
  const std::string requestID = randomUuid().uppercaseString();
  runtime::PropertyValue::Dictionary record{{"tokenHash", tokenHash}, {"requestID", requestID}};
  if (auto stored = defaults_.set(key, std::move(record)); !stored) {
    // The refresh still goes ahead; only a retry after a restart would get a new identifier.
    log().error("refresh_attempt_not_stored error=%{public}s", runtime::preferencesErrorName(stored.error()));
  }
  return requestID;
}

// Callers with the same generation and refresh token share one request; a different token or a
// higher generation replaces the flight.
Task<CloudResult<RefreshedTokens>> VeskAPIClient::refreshTokens(std::string refreshToken, std::uint64_t generation) {
  thread_.check();
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (cancelled || generation < authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  advanceAuthenticationGeneration(generation);

  std::shared_ptr<RefreshFlight> flight = refreshFlight_;
  // A flight that succeeded stays in place, so a later call with the same token gets its result
  // without a second request. A failed one is not joined, which is what makes a retry possible.
  const bool joins = flight && flight->generation == generation && flight->refreshToken == refreshToken && !flight->failed;
  if (!joins) {
    dropRefreshFlight();
    flight = std::make_shared<RefreshFlight>();
    flight->id = randomUuid();
    flight->generation = generation;
    flight->refreshToken = refreshToken;
    refreshFlight_ = flight;
    // Started after the flight is stored: the job's first check finds it current.
    flight->task = postRefresh(refreshToken, generation, flight->id);
    flight->task.start(executor_);
  }
  Task<CloudResult<RefreshedTokens>> finishing = finishWithFlight(std::move(flight));
  co_return co_await finishing;
}

// The shared pointer keeps the flight and its task alive through the wait, even if the client
// drops it meanwhile. Cancelling one caller changes only that caller's result: the job goes on for
// the others.
Task<CloudResult<RefreshedTokens>> VeskAPIClient::finishWithFlight(std::shared_ptr<RefreshFlight> flight) {
  // Joining is never interrupted: a cancelled caller still waits for the job to end.
  co_await flight->task.join();
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (!refreshFlightMatches(flight->generation, flight->id, cancelled)) co_return fail(CloudError::cancellation());
  co_return flight->task.result();
}

Task<CloudResult<RefreshedTokens>> VeskAPIClient::postRefresh(std::string refreshToken, std::uint64_t generation,
                                                              runtime::Uuid id) {
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (!refreshFlightMatches(generation, id, cancelled)) {
    co_return fail(CloudError::cancellation());
  }
  // Asked for only after the check above, so a job that is already outdated does not replace the
  // stored record.
  const std::string requestID = refreshRequestID(refreshToken);
  const RefreshBody body{refreshToken, requestID};
  Task<CloudResult<RefreshedTokens>> posting = request<RefreshedTokens>(
      std::string("/v1/auth/refresh"), std::string("POST"), std::optional<nlohmann::json>(body.toJSON()),
      kDefaultTimeoutSeconds);
  CloudResult<RefreshedTokens> reply = co_await posting;
  const bool cancelledMeanwhile = (co_await runtime::currentStopToken()).stop_requested();
  // Passing this check also proves that refreshFlight_ is set and is this job's own flight, which
  // the lines below rely on when they mark it failed or store the token.
  if (!refreshFlightMatches(generation, id, cancelledMeanwhile)) {
    co_return fail(CloudError::cancellation());
  }
  if (!reply) {
    // Lets the next refreshTokens call start a new flight; with an unchanged refresh token it
    // reuses the stored request identifier.
    refreshFlight_->failed = true;
    log().notice("token_refresh_failed %{public}s", reply.error().summary());
    co_return reply;
  }
  accessToken_ = reply->accessToken;
  log().notice("token_refresh_succeeded accessExpiresAt=%ld", static_cast<long>(reply->accessExpiresAt));
  co_return reply;
}

// Starts nothing and never advances the generation, so a higher one is refused as well as a lower
// one. An empty optional means there is no flight to wait for; a flight that has already ended
// still gives its result, including its error.
Task<CloudResult<std::optional<RefreshedTokens>>> VeskAPIClient::awaitPendingRefresh(std::uint64_t generation) {
  thread_.check();
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (cancelled || generation != authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  std::shared_ptr<RefreshFlight> flight = refreshFlight_;
  if (!flight || flight->generation != generation) co_return std::optional<RefreshedTokens>();
  Task<CloudResult<RefreshedTokens>> finishing = finishWithFlight(std::move(flight));
  CloudResult<RefreshedTokens> outcome = co_await finishing;
  if (!outcome) co_return fail(outcome.error());
  co_return std::optional<RefreshedTokens>(std::move(outcome).value());
}

Task<CloudResult<void>> VeskAPIClient::logout(std::uint64_t generation) {
  thread_.check();
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (cancelled || generation < authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  advanceAuthenticationGeneration(generation);
  // The access token is cleared only after the reply, so it is still held while the logout is
  // being sent.
  Task<CloudResult<void>> sending = requestNoContent(std::string("/v1/auth/logout"), std::string("POST"));
  CloudResult<void> reply = co_await sending;
  const bool cancelledMeanwhile = (co_await runtime::currentStopToken()).stop_requested();
  if (cancelledMeanwhile || generation != authenticationGeneration_) {
    co_return fail(CloudError::cancellation());
  }
  // A 401 with the code "revoked_device" counts as logged out, since the service no longer accepts
  // this device. After any other failure, including a 401 with another code, the token stays and
  // the error is returned.
  if (!reply && !(reply.error().isAPIError(401) && reply.error().api.code == "revoked_device")) co_return reply;
  accessToken_.reset();
  co_return CloudResult<void>();
}

}  // namespace vesk::host
