// Fuzz target over the intake of one control data-channel message: decode into a fresh Envelope,
// validate, encode, decode again. No input may crash, leak or trip a sanitizer, and an Envelope
// that decodes must survive its own encoding with the same verdict.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/EnvelopeValidation.h"
#include "wire/VeskWire_Envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesk::wire::VeskWire_Envelope;
  using vesk::wire::validateEnvelope;

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto envelope = VeskWire_Envelope::decode(bytes);
  if (!envelope.ok()) {
    return 0;
  }
  const auto verdict = validateEnvelope(*envelope);

  auto encoded = envelope->encoded();
  if (!encoded.ok()) {
    __builtin_trap();
  }
  auto again = VeskWire_Envelope::decode(*encoded);
  if (!again.ok()) {
    __builtin_trap();
  }
  const auto verdictAgain = validateEnvelope(*again);
  if (verdict.ok() != verdictAgain.ok() ||
      (!verdict.ok() && !(verdict.error() == verdictAgain.error()))) {
    __builtin_trap();
  }
  // Equality and hashing walk every field, unknown ones included.
  static_cast<void>(*envelope == *again);
  static_cast<void>(envelope->hashValue());
  return 0;
}
