#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/input/InputModeIntent.h"
#include "core/input/InputSourceSnapshot.h"

namespace vesk::input {

// The answer to one input-mode request.
struct ApplyResult {
  // The Mac is now in the requested mode; the snapshot was read after the switch.
  struct Applied {
    InputSourceSnapshot snapshot;
    friend bool operator==(const Applied&, const Applied&) = default;
  };
  // No selectable input source of the requested mode exists.
  struct Unavailable {
    InputModeIntent mode;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // The switch was attempted but the Mac ended in another or an undecidable mode.
  struct Mismatch {
    InputModeIntent expected;
    InputSourceSnapshot observed;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  // The request was not carried out; `reason` is a snake-case reason string.
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Applied, Unavailable, Mismatch, Failed> value;

  static ApplyResult applied(InputSourceSnapshot snapshot) { return {Applied{std::move(snapshot)}}; }
  static ApplyResult unavailable(InputModeIntent mode) { return {Unavailable{mode}}; }
  static ApplyResult mismatch(InputModeIntent expected, InputSourceSnapshot observed) {
    return {Mismatch{expected, std::move(observed)}};
  }
  static ApplyResult failed(std::string reason) { return {Failed{std::move(reason)}}; }

  const Applied* asApplied() const { return std::get_if<Applied>(&value); }
  const Unavailable* asUnavailable() const { return std::get_if<Unavailable>(&value); }
  const Mismatch* asMismatch() const { return std::get_if<Mismatch>(&value); }
  const Failed* asFailed() const { return std::get_if<Failed>(&value); }

  friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
};

// Failure reasons of the synchroniser itself; the adapter's own reasons pass through unchanged.
inline constexpr const char* kStaleInputModeRequest = "stale_input_mode_request";
inline constexpr const char* kInputModeRetryCancelled = "input_mode_retry_cancelled";

}  // namespace vesk::input
