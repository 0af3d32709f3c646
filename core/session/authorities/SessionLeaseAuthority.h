#pragma once

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vesk::session {

// Keeps a time-limited session lease alive: knows when it expires, decides when a renewal is
// due (300 s before expiry), hands out a token for each renewal attempt, accepts only the answer
// that belongs to the current attempt, backs off after failures (2, 4, 8, 16, 32, then 60 s,
// never past the expiry) and declares the lease expired or revoked.
//
// It never reads a clock: every time (`now`, expiries) is a signed count of whole seconds on one
// clock of the caller's choosing. The caller performs the renewal request itself and reports the
// outcome with the token it was given; outcomes of an older lease, renewal or attempt are
// refused. Arithmetic on times saturates at the ends of the 64-bit range instead of wrapping.
//
// A plain value; its owner mutates it from one thread or serialised object at a time.
class SessionLeaseAuthority {
 public:
  enum class Phase { idle, active, renewing, expired, revoked };
  static constexpr std::array<Phase, 5> kAllPhases = {Phase::idle, Phase::active, Phase::renewing, Phase::expired,
                                                      Phase::revoked};

  static constexpr std::int64_t kRenewalLeadSeconds = 300;
  static constexpr std::int64_t kMaximumRetryDelaySeconds = 60;

  // Identifies one renewal attempt.
  struct RenewalToken {
    std::uint64_t sessionGeneration = 0;
    std::uint64_t renewalGeneration = 0;
    std::uint64_t attemptGeneration = 0;

    // {"sessionGeneration": …, "renewalGeneration": …, "attemptGeneration": …} in that order.
    nlohmann::ordered_json toJSON() const;
    static runtime::Result<RenewalToken, DecodingError> fromJSON(const nlohmann::json& json);

    friend bool operator==(const RenewalToken&, const RenewalToken&) = default;
  };

  SessionLeaseAuthority() = default;
  // Memberwise, for restoring a saved value.
  SessionLeaseAuthority(Phase phase, std::uint64_t sessionGeneration, std::uint64_t renewalGeneration,
                        std::optional<std::int64_t> expiresAt, std::optional<std::int64_t> nextRenewalAt,
                        std::int64_t consecutiveFailures, std::uint64_t attemptGeneration,
                        bool awaitingRenewalAcceptance)
      : phase_(phase),
        sessionGeneration_(sessionGeneration),
        renewalGeneration_(renewalGeneration),
        expiresAt_(expiresAt),
        nextRenewalAt_(nextRenewalAt),
        consecutiveFailures_(consecutiveFailures),
        attemptGeneration_(attemptGeneration),
        awaitingRenewalAcceptance_(awaitingRenewalAcceptance) {}

  // Starts a new lease ending at `expiry` (allowed in every phase). Returns whether it is alive:
  // false, and `expired`, when `now` is already at or past the expiry.
  bool activate(std::int64_t expiry, std::int64_t now);
  bool isRenewalDue(std::int64_t now) const;
  // A token for a new attempt when a renewal is due; otherwise applies the expiry rule and
  // returns none. Retries after a failure share the renewal generation of the first attempt.
  std::optional<RenewalToken> beginRenewal(std::int64_t now);
  // Expires an `active` or `renewing` lease whose expiry has come; true when it did so now.
  bool expireIfNeeded(std::int64_t now);
  // Takes the answer of the current attempt when it extends the lease and is still alive at `now`.
  bool acceptRenewal(RenewalToken token, std::int64_t newExpiry, std::int64_t now);
  // True when the lease is `renewing` and `token` is the current attempt's.
  bool isCurrent(RenewalToken token) const;
  // Takes the failure of the current attempt: schedules a retry, or expires the lease when its
  // expiry has come.
  bool recordRenewalFailure(RenewalToken token, std::int64_t now);
  // Ends the lease for good; `expiresAt` is kept for the record.
  void revoke();
  // Back to a fresh lease-less state in a new session generation.
  void reset();

  Phase phase() const { return phase_; }
  std::uint64_t sessionGeneration() const { return sessionGeneration_; }
  std::uint64_t renewalGeneration() const { return renewalGeneration_; }
  std::optional<std::int64_t> expiresAt() const { return expiresAt_; }
  std::optional<std::int64_t> nextRenewalAt() const { return nextRenewalAt_; }
  std::int64_t consecutiveFailures() const { return consecutiveFailures_; }
  std::uint64_t attemptGeneration() const { return attemptGeneration_; }
  bool awaitingRenewalAcceptance() const { return awaitingRenewalAcceptance_; }

  friend bool operator==(const SessionLeaseAuthority&, const SessionLeaseAuthority&) = default;

 private:
  void expire();

  Phase phase_ = Phase::idle;
  std::uint64_t sessionGeneration_ = 0;
  std::uint64_t renewalGeneration_ = 0;
  std::optional<std::int64_t> expiresAt_;
  std::optional<std::int64_t> nextRenewalAt_;
  std::int64_t consecutiveFailures_ = 0;
  std::uint64_t attemptGeneration_ = 0;
  bool awaitingRenewalAcceptance_ = false;
};

std::string_view rawValue(SessionLeaseAuthority::Phase phase);
std::optional<SessionLeaseAuthority::Phase> sessionLeasePhaseFromRawValue(std::string_view raw);

}  // namespace vesk::session

template <>
struct std::hash<vesk::session::SessionLeaseAuthority::RenewalToken> {
  std::size_t operator()(const vesk::session::SessionLeaseAuthority::RenewalToken& token) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(token.sessionGeneration);
    h = h * 1000003u ^ std::hash<std::uint64_t>{}(token.renewalGeneration);
    return h * 1000003u ^ std::hash<std::uint64_t>{}(token.attemptGeneration);
  }
};
