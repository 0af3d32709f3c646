/*
 * Moves one session through its phases: begin opens a generation, markActive and beginRecovery
 * alternate between active and recovering, and beginStop followed by finishStop leads back to
 * idle. The transitions check the phase, and any token presented, before they write, so a refused
 * call leaves phase and generation untouched. Phases also convert to and from text, and tokens to
 * and from JSON.
 */
#include "core/session/authorities/SessionLifecycleAuthority.h"

#include "core/session/common/Generation.h"
#include "core/session/common/JSONMember.h"

namespace vesk::session {

using Phase = SessionLifecycleAuthority::Phase;
using Token = SessionLifecycleAuthority::Token;

std::string_view rawValue(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::starting: return "starting";
    case Phase::active: return "active";
    case Phase::recovering: return "recovering";
    case Phase::stopping: return "stopping";
    case Phase::failed: return "failed";
  }
  return {};
}

// Searches kAllPhases through rawValue, so a new phase must be added to both the array and the
// switch. The match is exact and case-sensitive.
std::optional<Phase> sessionLifecyclePhaseFromRawValue(std::string_view raw) {
  for (auto phase : SessionLifecycleAuthority::kAllPhases) {
    if (rawValue(phase) == raw) return phase;
  }
  return std::nullopt;
}

nlohmann::ordered_json Token::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["generation"] = generation;
  return json;
}

runtime::Result<Token, DecodingError> Token::fromJSON(const nlohmann::json& json) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return runtime::fail(object.error());
  auto generation = jsonmember::requiredUInt64(json, "generation");
  if (!generation) return runtime::fail(generation.error());
  return Token{*generation};
}

std::optional<Token> SessionLifecycleAuthority::begin() {
  if (phase_ != Phase::idle && phase_ != Phase::failed) return std::nullopt;
  generation_ = nextGeneration(generation_);
  phase_ = Phase::starting;
  return Token{generation_};
}

bool SessionLifecycleAuthority::markActive(Token token) {
  if (!isCurrent(token) || (phase_ != Phase::starting && phase_ != Phase::recovering)) return false;
  phase_ = Phase::active;
  return true;
}

bool SessionLifecycleAuthority::beginRecovery(Token token) {
  if (!isCurrent(token) || phase_ != Phase::active) return false;
  phase_ = Phase::recovering;
  return true;
}

bool SessionLifecycleAuthority::fail(Token token) {
  if (!isCurrent(token)) return false;
  // The stop's token stays current during stopping and afterwards in idle, so the token check
  // alone would let it turn a stop into a failure.
  if (phase_ == Phase::idle || phase_ == Phase::stopping) return false;
  phase_ = Phase::failed;
  return true;
}

std::optional<Token> SessionLifecycleAuthority::beginStop(std::optional<Token> token) {
  if (phase_ == Phase::idle || phase_ == Phase::stopping) return std::nullopt;
  if (token && !isCurrent(*token)) return std::nullopt;
  // With generation 1 active, the stop becomes generation 2, and a late markActive with token 1 is
  // then refused by isCurrent.
  generation_ = nextGeneration(generation_);
  phase_ = Phase::stopping;
  return Token{generation_};
}

bool SessionLifecycleAuthority::finishStop(Token token) {
  if (!isCurrent(token) || phase_ != Phase::stopping) return false;
  phase_ = Phase::idle;
  return true;
}

std::optional<Token> SessionLifecycleAuthority::currentToken() const {
  if (generation_ == 0) return std::nullopt;
  return Token{generation_};
}

}  // namespace vesk::session
