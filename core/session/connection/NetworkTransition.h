#pragma once

#include "core/session/connection/ConnectionRoute.h"

#include <optional>

namespace vesk::session {

// A connection event that the session feeds to the recovery controller. Only `connected`
// carries a payload, the route it connected on; equality compares the kind and that route.
class NetworkTransition {
 public:
  enum class Kind {
    connected,
    pathChanged,
    appForegrounded,
    iceDisconnected,
    iceFailed,
    controlChannelUnavailable,
    turnLeaseExpiring,
    retryTimerFired,
  };

  static constexpr NetworkTransition connected(ConnectionRoute route) { return {Kind::connected, route}; }
  static constexpr NetworkTransition pathChanged() { return {Kind::pathChanged}; }
  static constexpr NetworkTransition appForegrounded() { return {Kind::appForegrounded}; }
  static constexpr NetworkTransition iceDisconnected() { return {Kind::iceDisconnected}; }
  static constexpr NetworkTransition iceFailed() { return {Kind::iceFailed}; }
  static constexpr NetworkTransition controlChannelUnavailable() { return {Kind::controlChannelUnavailable}; }
  static constexpr NetworkTransition turnLeaseExpiring() { return {Kind::turnLeaseExpiring}; }
  static constexpr NetworkTransition retryTimerFired() { return {Kind::retryTimerFired}; }

  constexpr Kind kind() const { return kind_; }
  // The route of a `connected` event; none for every other kind.
  constexpr std::optional<ConnectionRoute> route() const { return route_; }

  friend constexpr bool operator==(const NetworkTransition&, const NetworkTransition&) = default;

 private:
  constexpr NetworkTransition(Kind kind, std::optional<ConnectionRoute> route = std::nullopt)
      : kind_(kind), route_(route) {}

  Kind kind_;
  std::optional<ConnectionRoute> route_;
};

}  // namespace vesk::session
