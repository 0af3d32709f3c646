#include "wire/VeskWire_Envelope.h"

#include <atomic>

namespace vesk::wire {

const std::shared_ptr<Envelope>& VeskWire_Envelope::defaultStorage() {
  // Held here for the life of the process, so its count never drops to one and the first write
  // to any default Envelope always copies it.
  static const std::shared_ptr<Envelope> storage = std::make_shared<Envelope>();
  return storage;
}

VeskWire_Envelope::VeskWire_Envelope() : storage_(defaultStorage()) {}

VeskWire_Envelope::VeskWire_Envelope(VeskWire_Envelope&& other) noexcept
    : storage_(std::exchange(other.storage_, defaultStorage())) {}

VeskWire_Envelope& VeskWire_Envelope::operator=(VeskWire_Envelope&& other) noexcept {
  if (this != &other) {
    storage_ = std::exchange(other.storage_, defaultStorage());
  }
  return *this;
}

Envelope& VeskWire_Envelope::own() {
  if (storage_.use_count() == 1) {
    // Pairs with the release in another owner's reference drop, so its last reads of the
    // storage happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *storage_;
  }
  storage_ = std::make_shared<Envelope>(*storage_);
  return *storage_;
}

runtime::Result<VeskWire_Envelope, WireDecodeError> VeskWire_Envelope::decode(
    std::string_view bytes) {
  if (bytes.empty()) {
    return VeskWire_Envelope();
  }
  auto storage = std::make_shared<Envelope>();
  if (auto decoded = decodeFresh(*storage, bytes); !decoded) {
    return runtime::fail(decoded.error());
  }
  return VeskWire_Envelope(std::move(storage));
}

runtime::Result<void, WireDecodeError> VeskWire_Envelope::mergeFrom(std::string_view bytes) {
  // Decoded into a private copy and adopted only on success, so a failure leaves this Envelope
  // (and every Envelope sharing its storage) as it was.
  auto storage = std::make_shared<Envelope>(*storage_);
  if (auto decoded = decodeInto(*storage, bytes); !decoded) {
    return runtime::fail(decoded.error());
  }
  storage_ = std::move(storage);
  return {};
}

runtime::Result<std::string, WireEncodeError> VeskWire_Envelope::encoded() const {
  return encodeMessage(*storage_);
}

runtime::Result<void, WireEncodeError> VeskWire_Envelope::encodeInto(std::string& out) const {
  return encodeMessageInto(*storage_, out);
}

std::optional<VeskWire_Envelope::OneOf_Payload> VeskWire_Envelope::payload() const {
  switch (payloadCase()) {
#define VESK_WIRE_PAYLOAD_COPY(member, Name, accessor, schemaName) \
  case Envelope::k##Name:                                          \
    return OneOf_Payload(std::in_place_type<VeskWire_##Name>, storage_->accessor());
    VESK_WIRE_PAYLOAD_CASES(VESK_WIRE_PAYLOAD_COPY)
#undef VESK_WIRE_PAYLOAD_COPY
    case Envelope::PAYLOAD_NOT_SET:
      break;
  }
  return std::nullopt;
}

void VeskWire_Envelope::setPayload(std::optional<OneOf_Payload> payload) {
  if (!payload) {
    own().clear_payload();
    return;
  }
  std::visit(
      [this](auto& message) {
        using M = std::decay_t<decltype(message)>;
        *PayloadTraits<M>::mutableIn(own()) = std::move(message);
      },
      *payload);
}

bool VeskWire_Envelope::setUnknownFields(std::string_view bytes) {
  return setUnknownFieldBytes(own(), bytes);
}

bool VeskWire_Envelope::operator==(const VeskWire_Envelope& other) const {
  // The unrecognised fields live in the storage too, so shared storage settles everything.
  if (storage_ == other.storage_) {
    return true;
  }
  return messagesEqual(*storage_, *other.storage_);
}

}  // namespace vesk::wire
