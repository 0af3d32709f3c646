#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vesk::host {

// The host's overall state as the user sees it. Raw values (logs, diagnostics, the headless
// entry's status) are the case names.
enum class HostAppPhase {
  checking,        // start-up or a readiness run is in progress
  actionRequired,  // at least one finding asks the user to act; no sessions are accepted
  ready,           // paired and idle, ready to accept a session
  connected,       // a session's peer connection is connected
  recovering,      // a connected session is reconnecting
};

inline constexpr std::array<HostAppPhase, 5> kAllHostAppPhases = {HostAppPhase::checking, HostAppPhase::actionRequired,
                                                                  HostAppPhase::ready, HostAppPhase::connected,
                                                                  HostAppPhase::recovering};

std::string_view rawValue(HostAppPhase phase);
// Only the five exact case names make a phase; any other text (other letter case included)
// gives none.
std::optional<HostAppPhase> hostAppPhaseFromRawValue(std::string_view raw);

}  // namespace vesk::host
