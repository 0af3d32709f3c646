#pragma once

#include <string_view>

namespace vesk::session {

// What the recovery controller asks the session to do. Only `fail` carries a payload: a
// snake-case reason code. Equality compares the kind and, for `fail`, the reason.
class RecoveryAction {
 public:
  enum class Kind { fail, none, refreshTurnCredentials, restartICE, reconnectSignaling, resumeMedia };

  // `reason` must be a constant: actions live in static lists and own no memory, so producing
  // one never allocates. The controller's reasons are "reconnect_exhausted",
  // "foreground_reconnect_exhausted", "ice_failed" and "retry_exhausted".
  static consteval RecoveryAction fail(std::string_view reason) { return {Kind::fail, reason}; }
  static constexpr RecoveryAction none() { return {Kind::none}; }
  static constexpr RecoveryAction refreshTurnCredentials() { return {Kind::refreshTurnCredentials}; }
  static constexpr RecoveryAction restartICE() { return {Kind::restartICE}; }
  static constexpr RecoveryAction reconnectSignaling() { return {Kind::reconnectSignaling}; }
  static constexpr RecoveryAction resumeMedia() { return {Kind::resumeMedia}; }

  constexpr Kind kind() const { return kind_; }
  // The reason of a `fail`; empty for every other kind.
  constexpr std::string_view reason() const { return reason_; }

  friend constexpr bool operator==(const RecoveryAction& a, const RecoveryAction& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::fail || a.reason_ == b.reason_);
  }

 private:
  constexpr RecoveryAction(Kind kind, std::string_view reason = {}) : kind_(kind), reason_(reason) {}

  Kind kind_;
  std::string_view reason_;
};

}  // namespace vesk::session
