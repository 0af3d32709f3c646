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

// Decides, each time the model re-evaluates whether the presence WebSocket should be open,
// whether to start a listener, restart it, stop it or leave it alone, and issues the token by
// which a running listener task tells whether it is still the wanted one.
//
// Wake, foreground, network and credential triggers always restart a running listener (a fresh
// socket after the event); plain state changes never disturb a listener that is already wanted.
// Every start, restart and stop advances the generation, so each listener has its own token and
// a stopped listener's token is stale at once. Tokens are never 0.
//
// A plain value owned by the main-thread model; tasks elsewhere carry a copy of their token and
// compare it on the main thread before applying anything.
class PresenceListenerAuthority {
 public:
  // Why the model evaluates; the raw value (the case name) appears in log records.
  enum class Trigger { stateChanged, foregroundResume, systemWake, networkChanged, credentialRefreshed };
  static constexpr std::array<Trigger, 5> kAllTriggers = {Trigger::stateChanged, Trigger::foregroundResume,
                                                          Trigger::systemWake, Trigger::networkChanged,
                                                          Trigger::credentialRefreshed};

  struct Token {
    std::uint64_t generation = 0;

    // {"generation": <unsigned number>}
    nlohmann::ordered_json toJSON() const;
    static runtime::Result<Token, DecodingError> fromJSON(const nlohmann::json& json);

    friend bool operator==(const Token&, const Token&) = default;
  };

  struct Transition {
    enum class Kind { start, none, stop };

    Kind kind = Kind::none;
    // For `start` only: the new listener's token, and whether a running listener must be
    // cancelled and replaced.
    Token token;
    bool replacingExisting = false;

    static Transition start(Token token, bool replacingExisting) { return {Kind::start, token, replacingExisting}; }
    static Transition none() { return {}; }
    static Transition stop() { return {Kind::stop, {}, false}; }

    friend bool operator==(const Transition&, const Transition&) = default;
  };

  PresenceListenerAuthority() = default;
  // Memberwise, for restoring a saved value.
  PresenceListenerAuthority(std::uint64_t generation, bool isListening)
      : generation_(generation), isListening_(isListening) {}

  // Decides what to do given whether the model wants a listener now and why it evaluates.
  Transition transition(bool shouldListen, Trigger trigger);

  // True when a listener is wanted and `token` is its token (0 never is).
  bool isCurrent(Token token) const;

  // A listener bound to `token` has ended on its own (its socket failed). When the token is
  // current the authority stops listening and answers true: the caller may then wait and
  // evaluate again. A stale token changes nothing and answers false.
  bool listenerEnded(Token token);

  // Number of the current listener epoch; 0 means none was ever issued.
  std::uint64_t generation() const { return generation_; }
  bool isListening() const { return isListening_; }

  friend bool operator==(const PresenceListenerAuthority&, const PresenceListenerAuthority&) = default;

 private:
  std::uint64_t generation_ = 0;
  bool isListening_ = false;
};

std::string_view rawValue(PresenceListenerAuthority::Trigger trigger);
std::optional<PresenceListenerAuthority::Trigger> presenceTriggerFromRawValue(std::string_view raw);

// Numbers credential generations. A generation is begun whenever the host starts to claim a
// pairing, signs out or finds its registration gone; asynchronous credential work stores its
// result only while its generation is current and finishes the generation when it does.
// While a generation is being established, `isTransitioning` is true and presence stays closed.
//
// The counter does not wrap: the first generation is 1 and an increment past the largest value
// stops the process (unreachable in practice), so a generation number is never reused.
class AuthenticationGenerationAuthority {
 public:
  AuthenticationGenerationAuthority() = default;
  // Memberwise, for restoring a saved value.
  AuthenticationGenerationAuthority(std::uint64_t current, bool isTransitioning)
      : current_(current), isTransitioning_(isTransitioning) {}

  // Starts a new generation and returns it; `isTransitioning` becomes true.
  std::uint64_t begin();
  bool isCurrent(std::uint64_t generation) const { return generation == current_; }
  // Ends the transition when `generation` is current; a late finish of an older one does nothing.
  void finish(std::uint64_t generation);

  std::uint64_t current() const { return current_; }
  bool isTransitioning() const { return isTransitioning_; }

  friend bool operator==(const AuthenticationGenerationAuthority&,
                         const AuthenticationGenerationAuthority&) = default;

 private:
  std::uint64_t current_ = 0;
  bool isTransitioning_ = false;
};

}  // namespace vesk::session

template <>
struct std::hash<vesk::session::PresenceListenerAuthority::Token> {
  std::size_t operator()(const vesk::session::PresenceListenerAuthority::Token& token) const noexcept {
    return std::hash<std::uint64_t>{}(token.generation);
  }
};
