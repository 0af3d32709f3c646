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

// The single source of truth for the phase of the one remote session the host serves at a time,
// and the issuer of the generation tokens by which asynchronous work proves that it still
// belongs to the session that started it. Every start and every stop opens a new generation; an
// operation that presents an older token is refused and changes nothing, so stale results are
// dropped by comparing tokens rather than by locks.
//
// Because `beginStop` opens a new generation, every token handed out before a stop is stale at
// once, and only the stop's own token can complete it with `finishStop`. Tokens are never 0.
//
// A plain value kept and mutated on the main thread.
class SessionLifecycleAuthority {
 public:
  enum class Phase { idle, starting, active, recovering, stopping, failed };
  static constexpr std::array<Phase, 6> kAllPhases = {Phase::idle,       Phase::starting, Phase::active,
                                                      Phase::recovering, Phase::stopping, Phase::failed};

  struct Token {
    std::uint64_t generation = 0;

    // {"generation": <unsigned number>}
    nlohmann::ordered_json toJSON() const;
    static runtime::Result<Token, DecodingError> fromJSON(const nlohmann::json& json);

    friend bool operator==(const Token&, const Token&) = default;
  };

  SessionLifecycleAuthority() = default;
  // Memberwise, for restoring a saved value.
  SessionLifecycleAuthority(Phase phase, std::uint64_t generation) : phase_(phase), generation_(generation) {}

  // From `idle` or `failed`: opens the next generation in `starting` and returns its token.
  // From any other phase: none.
  std::optional<Token> begin();
  // `starting` or `recovering` with the current token: `active`.
  bool markActive(Token token);
  // `active` with the current token: `recovering`.
  bool beginRecovery(Token token);
  // `starting`, `active`, `recovering` or `failed` with the current token: `failed`.
  bool fail(Token token);
  // Any phase but `idle` and `stopping`: opens the next generation in `stopping` and returns its
  // token. A given token must be current; without one the check is skipped (the user's own stop).
  std::optional<Token> beginStop(std::optional<Token> token);
  // `stopping` with the stop's token: `idle`. The generation stays, so `currentToken` still
  // yields the stop's token afterwards.
  bool finishStop(Token token);

  // True when `token` is the current generation's, whatever the phase.
  bool isCurrent(Token token) const { return generation_ != 0 && token.generation == generation_; }
  // The current generation's token; none before the first `begin`.
  std::optional<Token> currentToken() const;

  Phase phase() const { return phase_; }
  std::uint64_t generation() const { return generation_; }

  friend bool operator==(const SessionLifecycleAuthority&, const SessionLifecycleAuthority&) = default;

 private:
  Phase phase_ = Phase::idle;
  std::uint64_t generation_ = 0;
};

std::string_view rawValue(SessionLifecycleAuthority::Phase phase);
std::optional<SessionLifecycleAuthority::Phase> sessionLifecyclePhaseFromRawValue(std::string_view raw);

}  // namespace vesk::session

template <>
struct std::hash<vesk::session::SessionLifecycleAuthority::Token> {
  std::size_t operator()(const vesk::session::SessionLifecycleAuthority::Token& token) const noexcept {
    return std::hash<std::uint64_t>{}(token.generation);
  }
};
