#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/runtime/Result.h"
#include "wire/MessageSemantics.h"
#include "wire/WireCodec.h"
#include "wire/WireMessages.h"

namespace vesk::wire {

// Compile-time facts about each payload alternative of the Envelope.
template <class M>
struct PayloadTraits;

#define VESK_WIRE_PAYLOAD_TRAITS(member, Name, accessor, schemaName)                      \
  template <>                                                                            \
  struct PayloadTraits<VeskWire_##Name> {                                                \
    static constexpr Envelope::PayloadCase kCase = Envelope::k##Name;                    \
    static constexpr std::string_view kSchemaName = schemaName;                          \
    static const VeskWire_##Name& get(const Envelope& e) { return e.accessor(); }        \
    static VeskWire_##Name* mutableIn(Envelope& e) { return e.mutable_##accessor(); }    \
  };
VESK_WIRE_PAYLOAD_CASES(VESK_WIRE_PAYLOAD_TRAITS)
#undef VESK_WIRE_PAYLOAD_TRAITS

template <class First, class... Rest>
struct VariantDroppingFirst {
  using type = std::variant<Rest...>;
};

template <class M>
concept PayloadMessage = requires { PayloadTraits<M>::kCase; };

// The one control message between host and tablet: a header (protocol version, the session's 16
// bytes, sequence, monotonic clock, viewport epoch, sender capability bits) and at most one of
// 24 payload messages.
//
// A value type with copy-on-write storage: a copy shares the storage, so copying an Envelope into
// a queue or a task costs one reference; every write first makes the storage this Envelope's
// own, so copies stay independent. The storage also holds the Envelope's unrecognised fields.
// One storage holding the defaults is shared by every default-constructed Envelope and never
// written. Values may be handed between threads; one value must not be written from two threads
// at once.
//
// Accessors never fail and hold whatever the fields say (a 15-byte session, sequence 0, no
// payload); refusing such Envelopes is validateEnvelope's job.
class VeskWire_Envelope {
 public:
#define VESK_WIRE_VARIANT_ALTERNATIVE(member, Name, accessor, schemaName) , VeskWire_##Name
  // One payload alternative holding its message by value, in field-number order.
  using OneOf_Payload =
      typename VariantDroppingFirst<void VESK_WIRE_PAYLOAD_CASES(VESK_WIRE_VARIANT_ALTERNATIVE)>::type;
#undef VESK_WIRE_VARIANT_ALTERNATIVE
  using PayloadCase = Envelope::PayloadCase;

  static constexpr std::string_view kFullName = "vesk.wire.Envelope";

  VeskWire_Envelope();
  VeskWire_Envelope(const VeskWire_Envelope&) = default;
  VeskWire_Envelope& operator=(const VeskWire_Envelope&) = default;
  // A moved-from Envelope is a default Envelope.
  VeskWire_Envelope(VeskWire_Envelope&& other) noexcept;
  VeskWire_Envelope& operator=(VeskWire_Envelope&& other) noexcept;

  // Decodes `bytes` into a fresh default Envelope (at most 100 nesting levels, unrecognised
  // fields kept). Empty bytes give a default Envelope.
  static runtime::Result<VeskWire_Envelope, WireDecodeError> decode(std::string_view bytes);

  // Merges `bytes` into this Envelope: a later occurrence of the payload's own case merges into
  // it, another case replaces it, and a payload field with a wire type other than
  // length-delimited goes to the unrecognised fields. On failure the Envelope is unchanged.
  runtime::Result<void, WireDecodeError> mergeFrom(std::string_view bytes);

  // Header fields 1 to 7, then the payload, then the unrecognised fields.
  runtime::Result<std::string, WireEncodeError> encoded() const;
  runtime::Result<void, WireEncodeError> encodeInto(std::string& out) const;

  std::uint32_t protocolMajor() const { return storage_->protocol_major(); }
  std::uint32_t protocolMinor() const { return storage_->protocol_minor(); }
  const std::string& sessionUuid() const { return storage_->session_uuid(); }
  std::uint64_t sequence() const { return storage_->sequence(); }
  std::uint64_t monotonicMicros() const { return storage_->monotonic_micros(); }
  std::uint64_t viewportEpoch() const { return storage_->viewport_epoch(); }
  std::uint64_t capabilityBits() const { return storage_->capability_bits(); }

  void setProtocolMajor(std::uint32_t value) { own().set_protocol_major(value); }
  void setProtocolMinor(std::uint32_t value) { own().set_protocol_minor(value); }
  void setSessionUuid(std::string_view bytes) {
    own().set_session_uuid(bytes.data(), bytes.size());
  }
  void setSequence(std::uint64_t value) { own().set_sequence(value); }
  void setMonotonicMicros(std::uint64_t value) { own().set_monotonic_micros(value); }
  void setViewportEpoch(std::uint64_t value) { own().set_viewport_epoch(value); }
  void setCapabilityBits(std::uint64_t value) { own().set_capability_bits(value); }

  PayloadCase payloadCase() const { return storage_->payload_case(); }
  bool hasPayload() const { return payloadCase() != Envelope::PAYLOAD_NOT_SET; }

  // A copy of the payload, or none.
  std::optional<OneOf_Payload> payload() const;
  // Replaces the payload; none removes it.
  void setPayload(std::optional<OneOf_Payload> payload);

  // The payload's message when the payload is that case; otherwise a default message of the
  // type. The Envelope does not change.
  template <PayloadMessage M>
  const M& payloadAs() const {
    return PayloadTraits<M>::get(*storage_);
  }

  // Sets the payload to M's case holding `message`, replacing any other case.
  template <PayloadMessage M>
  void setPayload(M message) {
    *PayloadTraits<M>::mutableIn(own()) = std::move(message);
  }

  // Hands `change` the message a read of M's case gives (a default one when another case or
  // none is set) and leaves the payload as M's case holding the changed message, even when
  // `change` changed nothing.
  template <PayloadMessage M, class F>
    requires std::invocable<F, M&>
  void modifyPayload(F&& change) {
    std::forward<F>(change)(*PayloadTraits<M>::mutableIn(own()));
  }

#define VESK_WIRE_PAYLOAD_ACCESSORS(member, Name, accessor, schemaName)                       \
  const VeskWire_##Name& member() const { return payloadAs<VeskWire_##Name>(); }             \
  void set##Name(VeskWire_##Name message) { setPayload<VeskWire_##Name>(std::move(message)); } \
  template <class F>                                                                         \
  void modify##Name(F&& change) {                                                            \
    modifyPayload<VeskWire_##Name>(std::forward<F>(change));                                 \
  }
  VESK_WIRE_PAYLOAD_CASES(VESK_WIRE_PAYLOAD_ACCESSORS)
#undef VESK_WIRE_PAYLOAD_ACCESSORS

  // The Envelope's own unrecognised fields as encoded bytes (those of the payload message belong
  // to that message).
  std::string unknownFields() const { return unknownFieldBytes(*storage_); }
  // Replaces them; false (and no change) when `bytes` is not a sequence of encoded fields.
  bool setUnknownFields(std::string_view bytes);

  // Header fields in number order, then the payload, then the unrecognised fields. Envelopes
  // that share their storage are equal without comparing anything else.
  bool operator==(const VeskWire_Envelope& other) const;
  std::uint64_t hashValue() const { return messageHash(*storage_); }

  // Never contains a field value, whatever the Envelope holds.
  static std::string debugText() { return "VeskProtocol.VeskWire_Envelope"; }

  bool sharesStorageWith(const VeskWire_Envelope& other) const {
    return storage_ == other.storage_;
  }

 private:
  explicit VeskWire_Envelope(std::shared_ptr<Envelope> storage) : storage_(std::move(storage)) {}
  static const std::shared_ptr<Envelope>& defaultStorage();
  Envelope& own();

  std::shared_ptr<Envelope> storage_;  // never null
};

// Prints only the debug text, so that an Envelope in a log or a test failure shows no content.
inline std::ostream& operator<<(std::ostream& out, const VeskWire_Envelope&) {
  return out << VeskWire_Envelope::debugText();
}

}  // namespace vesk::wire

template <>
struct std::hash<vesk::wire::VeskWire_Envelope> {
  std::size_t operator()(const vesk::wire::VeskWire_Envelope& envelope) const {
    return static_cast<std::size_t>(envelope.hashValue());
  }
};
