/*
 * Tracks one session lease through activation, renewal attempts, expiry and revocation, with the
 * caller passing in the time. activate() sets the expiry and the first renewal time;
 * beginRenewal() then issues a token, which the caller hands back to acceptRenewal() or
 * recordRenewalFailure(). A token counts only while the phase is renewing and its three
 * generations match, so late answers change nothing. An expired or revoked lease becomes active
 * again only through activate().
 */
#include "core/session/authorities/SessionLeaseAuthority.h"

#include "core/session/common/Generation.h"
#include "core/session/common/JSONMember.h"

#include <algorithm>
#include <limits>

namespace vesk::session {
namespace {

using Phase = SessionLeaseAuthority::Phase;
using RenewalToken = SessionLeaseAuthority::RenewalToken;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// When a renewal of a lease ending at `expiry` becomes due, seen at `now`.
std::int64_t renewalStart(std::int64_t expiry, std::int64_t now) {
  return std::max(now, saturatingAdd(expiry, -SessionLeaseAuthority::kRenewalLeadSeconds));
}

// 2^n seconds after the n-th consecutive failure, capped at the maximum retry delay.
std::int64_t retryDelay(std::int64_t failures) {
  // Five failures give 32 seconds unless the cap is lower. Returning here from six on also keeps
  // the shift below from reaching the width of the type.
  if (failures >= 6) return SessionLeaseAuthority::kMaximumRetryDelaySeconds;
  return std::min<std::int64_t>(std::int64_t{1} << std::max<std::int64_t>(failures, 0),
                                SessionLeaseAuthority::kMaximumRetryDelaySeconds);
}

}  // namespace

std::string_view rawValue(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::active: return "active";
    case Phase::renewing: return "renewing";
    case Phase::expired: return "expired";
    case Phase::revoked: return "revoked";
  }
  return {};
}

std::optional<Phase> sessionLeasePhaseFromRawValue(std::string_view raw) {
  for (auto phase : SessionLeaseAuthority::kAllPhases) {
    if (rawValue(phase) == raw) return phase;
  }
  return std::nullopt;
}

nlohmann::ordered_json RenewalToken::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["sessionGeneration"] = sessionGeneration;
  json["renewalGeneration"] = renewalGeneration;
  json["attemptGeneration"] = attemptGeneration;
  return json;
}

runtime::Result<RenewalToken, DecodingError> RenewalToken::fromJSON(const nlohmann::json& json) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return runtime::fail(object.error());
  RenewalToken token;
  // Pairs each key with the member it fills; the first bad member returns its error, so a
  // half-filled token never leaves the function.
  for (auto [key, field] : {std::pair{"sessionGeneration", &token.sessionGeneration},
                            std::pair{"renewalGeneration", &token.renewalGeneration},
                            std::pair{"attemptGeneration", &token.attemptGeneration}}) {
    auto value = jsonmember::requiredUInt64(json, key);
    if (!value) return runtime::fail(value.error());
    *field = *value;
  }
  return token;
}

bool SessionLeaseAuthority::activate(std::int64_t expiry, std::int64_t now) {
  sessionGeneration_ = nextGeneration(sessionGeneration_);
  // The inner counters may restart at 0 because the new session generation already makes older
  // tokens stale.
  renewalGeneration_ = 0;
  consecutiveFailures_ = 0;
  attemptGeneration_ = 0;
  awaitingRenewalAcceptance_ = false;
  expiresAt_ = expiry;
  if (now < expiry) {
    nextRenewalAt_ = renewalStart(expiry, now);
    phase_ = Phase::active;
    return true;
  }
  nextRenewalAt_.reset();
  phase_ = Phase::expired;
  return false;
}

bool SessionLeaseAuthority::isRenewalDue(std::int64_t now) const {
  // The due time is included and the expiry is not. Requiring the active phase means no second
  // attempt begins while one is under way.
  return phase_ == Phase::active && expiresAt_ && nextRenewalAt_ && *nextRenewalAt_ <= now && now < *expiresAt_;
}

std::optional<RenewalToken> SessionLeaseAuthority::beginRenewal(std::int64_t now) {
  if (!isRenewalDue(now)) {
    expireIfNeeded(now);
    return std::nullopt;
  }
  // A retry after a failure keeps the renewal generation and changes only the attempt generation,
  // so tokens show which attempts belong to the same renewal.
  if (!awaitingRenewalAcceptance_) {
    renewalGeneration_ = nextGeneration(renewalGeneration_);
    awaitingRenewalAcceptance_ = true;
  }
  attemptGeneration_ = nextGeneration(attemptGeneration_);
  phase_ = Phase::renewing;
  return RenewalToken{sessionGeneration_, renewalGeneration_, attemptGeneration_};
}

bool SessionLeaseAuthority::expireIfNeeded(std::int64_t now) {
  if ((phase_ != Phase::active && phase_ != Phase::renewing) || !expiresAt_ || now < *expiresAt_) return false;
  expire();
  return true;
}

bool SessionLeaseAuthority::acceptRenewal(RenewalToken token, std::int64_t newExpiry, std::int64_t now) {
  // A renewal must extend the lease and end in the future. The old expiry is not compared with
  // now: with a lease to 100, an answer at 105 extending it to 160 is accepted if nothing has
  // expired the lease yet. A refusal leaves the phase as it was, so a current token can still be
  // used to record a failure.
  if (!isCurrent(token) || !expiresAt_ || newExpiry <= *expiresAt_ || now >= newExpiry) return false;
  expiresAt_ = newExpiry;
  nextRenewalAt_ = renewalStart(newExpiry, now);
  consecutiveFailures_ = 0;
  awaitingRenewalAcceptance_ = false;
  phase_ = Phase::active;
  return true;
}

bool SessionLeaseAuthority::isCurrent(RenewalToken token) const {
  return phase_ == Phase::renewing && token.sessionGeneration == sessionGeneration_ &&
         token.renewalGeneration == renewalGeneration_ && token.attemptGeneration == attemptGeneration_;
}

// True means the token was current and the failure was counted or the lease expired; it does not
// mean that the lease is still active.
bool SessionLeaseAuthority::recordRenewalFailure(RenewalToken token, std::int64_t now) {
  if (!isCurrent(token) || !expiresAt_) return false;
  if (now >= *expiresAt_) {
    expire();
    return true;
  }
  if (consecutiveFailures_ < std::numeric_limits<std::int64_t>::max()) ++consecutiveFailures_;
  // Never set past the expiry: with a lease to 100, a wait of 8 from 97 would give 105, so 100 is
  // stored, and beginRenewal(100) then expires the lease instead of retrying.
  nextRenewalAt_ = std::min(*expiresAt_, saturatingAdd(now, retryDelay(consecutiveFailures_)));
  phase_ = Phase::active;
  return true;
}

void SessionLeaseAuthority::revoke() {
  // Makes outstanding tokens stale. expiresAt_ keeps its value, but the revoked phase stops it
  // from having any effect.
  sessionGeneration_ = nextGeneration(sessionGeneration_);
  renewalGeneration_ = 0;
  consecutiveFailures_ = 0;
  attemptGeneration_ = 0;
  nextRenewalAt_.reset();
  awaitingRenewalAcceptance_ = false;
  phase_ = Phase::revoked;
}

void SessionLeaseAuthority::reset() {
  // Carried across the assignment below, since restarting the count could let a token from an
  // earlier session match again.
  const auto generation = nextGeneration(sessionGeneration_);
  *this = SessionLeaseAuthority();
  sessionGeneration_ = generation;
}

void SessionLeaseAuthority::expire() {
  // The generations stay; leaving the renewing phase is enough to make an outstanding token stale.
  phase_ = Phase::expired;
  nextRenewalAt_.reset();
  awaitingRenewalAcceptance_ = false;
}

}  // namespace vesk::session
