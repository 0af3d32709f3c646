#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/Result.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::wire {

// Why an incoming Envelope is refused before any of its content is acted on.
struct EnvelopeValidationError {
  enum class Case {
    incompatibleMajor,               // protocolMajor is not 1
    invalidSessionIdentifierLength,  // sessionUuid is not 16 bytes
    invalidPayload,                  // the payload breaks a limit
    invalidSequence,                 // sequence is 0
    missingPayload,                  // no payload
  };

  static constexpr EnvelopeValidationError incompatibleMajor(std::uint32_t protocolMajor) {
    return {Case::incompatibleMajor, protocolMajor, 0, {}};
  }
  static constexpr EnvelopeValidationError invalidSessionIdentifierLength(std::size_t length) {
    return {Case::invalidSessionIdentifierLength, 0, length, {}};
  }
  static constexpr EnvelopeValidationError invalidPayload(std::string_view name) {
    return {Case::invalidPayload, 0, 0, name};
  }
  static constexpr EnvelopeValidationError invalidSequence() {
    return {Case::invalidSequence, 0, 0, {}};
  }
  static constexpr EnvelopeValidationError missingPayload() {
    return {Case::missingPayload, 0, 0, {}};
  }

  Case error = Case::missingPayload;
  std::uint32_t protocolMajor = 0;        // incompatibleMajor
  std::size_t sessionIdentifierLength = 0;  // invalidSessionIdentifierLength
  // invalidPayload: the snake-case name of the offending payload or part ("key_event",
  // "committed_text", "display_sizing", ...); always a string literal.
  std::string_view payloadName;

  bool operator==(const EnvelopeValidationError&) const = default;
};

// Checks, in this order, the major (the minor is not tested), the session length, the sequence,
// the presence of a payload and then the payload's own limits with the Envelope's viewport epoch;
// the first failure is returned. Pure: no state, no effect, callable from any thread.
runtime::Result<void, EnvelopeValidationError> validateEnvelope(const VeskWire_Envelope& envelope);

// The payload's own limits; fails only with invalidPayload. `viewportEpoch` is the epoch of the
// Envelope that carries the payload.
runtime::Result<void, EnvelopeValidationError> validatePayload(
    const VeskWire_Envelope::OneOf_Payload& payload, std::uint64_t viewportEpoch);

}  // namespace vesk::wire
