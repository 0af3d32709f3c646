/*
 * Joins the status values into key=value fields in a fixed order; HeadlessHost prints only when
 * this text differs from its last one, so a change missing here shows no new status line.
 */
#include "Vesk_Desktop_Host/app/HeadlessStatusLine.h"

#include "core/runtime/TerminalSafeText.h"

namespace vesk::host {
namespace {

// Only an absent text becomes "none"; an empty one is still passed through.
std::string textOrNone(const std::optional<std::string>& text) {
  return text ? runtime::terminalSafeText(*text) : std::string("none");
}

}  // namespace

std::string HeadlessStatusLine::format() const {
  // Each choice needs its parentheses, since + binds tighter than ?:.
  return "status phase=" + runtime::terminalSafeText(phase) + " paired=" + (paired ? "true" : "false") +
         " session=" + (sessionActive ? "active" : "none") + " device=" + textOrNone(device) +
         " ending=" + (ending ? "true" : "false") + " presence=" + (presenceListening ? "listening" : "idle") +
         " finding=" + textOrNone(finding) + " secrets=" + (secretStoreUnavailable ? "unavailable" : "available") +
         " display=" + (displayUnavailable ? "unavailable" : "available") +
         " registration=" + textOrNone(registrationError) + " error=" + textOrNone(pairingError);
}

}  // namespace vesk::host
