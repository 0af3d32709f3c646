/*
 * Converts host phases to their text names and back; the reverse lookup compares against rawValue,
 * so the two directions can't disagree.
 */
#include "Vesk_Desktop_Host/model/HostAppPhase.h"

namespace vesk::host {

std::string_view rawValue(HostAppPhase phase) {
  switch (phase) {
    case HostAppPhase::checking: return "checking";
    case HostAppPhase::actionRequired: return "actionRequired";
    case HostAppPhase::ready: return "ready";
    case HostAppPhase::connected: return "connected";
    case HostAppPhase::recovering: return "recovering";
  }
  // Reached only by a value outside the enumerators.
  return "checking";
}

std::optional<HostAppPhase> hostAppPhaseFromRawValue(std::string_view raw) {
  for (const HostAppPhase phase : kAllHostAppPhases) {
    if (rawValue(phase) == raw) return phase;
  }
  return std::nullopt;
}

}  // namespace vesk::host
