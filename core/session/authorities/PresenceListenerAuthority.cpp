/*
 * Keeps two generation counters: one for the presence listener, one for credential work.
 * transition() hands out a token for each listener it starts, and that token stays current until a
 * restart or stop moves the generation on or listenerEnded() clears the listening flag. The
 * raw-value and JSON functions turn triggers and tokens into text and back.
 */
#include "core/session/authorities/PresenceListenerAuthority.h"

#include "core/session/common/Generation.h"
#include "core/session/common/JSONMember.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vesk::session {

using runtime::fail;
using Trigger = PresenceListenerAuthority::Trigger;

std::string_view rawValue(Trigger trigger) {
  switch (trigger) {
    case Trigger::stateChanged: return "stateChanged";
    case Trigger::foregroundResume: return "foregroundResume";
    case Trigger::systemWake: return "systemWake";
    case Trigger::networkChanged: return "networkChanged";
    case Trigger::credentialRefreshed: return "credentialRefreshed";
  }
  return {};
}

// Searches through rawValue, so both directions share one set of names; the match is exact.
std::optional<Trigger> presenceTriggerFromRawValue(std::string_view raw) {
  for (auto trigger : PresenceListenerAuthority::kAllTriggers) {
    if (rawValue(trigger) == raw) return trigger;
  }
  return std::nullopt;
}

nlohmann::ordered_json PresenceListenerAuthority::Token::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["generation"] = generation;
  return json;
}

runtime::Result<PresenceListenerAuthority::Token, DecodingError> PresenceListenerAuthority::Token::fromJSON(
    const nlohmann::json& json) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return fail(object.error());
  auto generation = jsonmember::requiredUInt64(json, "generation");
  if (!generation) return fail(generation.error());
  return Token{*generation};
}

PresenceListenerAuthority::Transition PresenceListenerAuthority::transition(bool shouldListen, Trigger trigger) {
  if (shouldListen) {
    if (isListening_ && trigger == Trigger::stateChanged) return Transition::none();
    const bool replacing = isListening_;
    generation_ = nextGeneration(generation_);
    isListening_ = true;
    return Transition::start(Token{generation_}, replacing);
  }
  if (!isListening_) return Transition::none();
  generation_ = nextGeneration(generation_);
  isListening_ = false;
  return Transition::stop();
}

bool PresenceListenerAuthority::isCurrent(Token token) const {
  // The zero check matters for a restored state of generation 0 with listening on, which a default
  // token would otherwise match.
  return isListening_ && generation_ != 0 && token.generation == generation_;
}

bool PresenceListenerAuthority::listenerEnded(Token token) {
  if (!isCurrent(token)) return false;
  // The generation stays as it is: the cleared flag alone makes the token stale, and the next
  // wanted evaluation starts a listener with replacingExisting false, even on stateChanged.
  isListening_ = false;
  return true;
}

std::uint64_t AuthenticationGenerationAuthority::begin() {
  // Checked before the increment, because unsigned arithmetic would silently wrap to 0.
  if (current_ == std::numeric_limits<std::uint64_t>::max()) {
    // Reusing a generation could let stale credentials be stored; there is no safe way on.
    std::fputs("AuthenticationGenerationAuthority: generation counter exhausted\n", stderr);
    std::abort();
  }
  ++current_;
  isTransitioning_ = true;
  return current_;
}

void AuthenticationGenerationAuthority::finish(std::uint64_t generation) {
  // After begin() returns 1 and then 2, finish(1) leaves the transition open and finish(2) ends
  // it.
  if (generation == current_) isTransitioning_ = false;
}

}  // namespace vesk::session
