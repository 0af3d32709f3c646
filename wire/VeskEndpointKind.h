#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/WireMessages.h"

namespace vesk::wire {

// Which kind of endpoint announces a release identity. Its raw value ("pad", "host") is also its
// JSON form, a single string.
enum class VeskEndpointKind { pad, host };

constexpr std::string_view rawValue(VeskEndpointKind kind) {
  return kind == VeskEndpointKind::pad ? "pad" : "host";
}

// Exact match only: any other text, even one differing only in letter case, gives none.
constexpr std::optional<VeskEndpointKind> endpointKindFromRaw(std::string_view raw) {
  if (raw == "pad") return VeskEndpointKind::pad;
  if (raw == "host") return VeskEndpointKind::host;
  return std::nullopt;
}

// The other kind: a host's peer is a pad and a pad's peer is a host.
constexpr VeskEndpointKind counterpart(VeskEndpointKind kind) {
  return kind == VeskEndpointKind::pad ? VeskEndpointKind::host : VeskEndpointKind::pad;
}

constexpr VeskWire_ClientKind wireClientKind(VeskEndpointKind kind) {
  return kind == VeskEndpointKind::pad ? CLIENT_KIND_PAD : CLIENT_KIND_HOST;
}

// None for CLIENT_KIND_UNSPECIFIED and for any unrecognised number.
constexpr std::optional<VeskEndpointKind> endpointKind(VeskWire_ClientKind clientKind) {
  if (clientKind == CLIENT_KIND_PAD) return VeskEndpointKind::pad;
  if (clientKind == CLIENT_KIND_HOST) return VeskEndpointKind::host;
  return std::nullopt;
}

// JSON coding for nlohmann::json (found by argument-dependent lookup), kept as templates so that
// this library does not depend on a JSON library. Decoding anything but one of the two strings
// throws the JSON library's type error.
template <class BasicJsonType>
void to_json(BasicJsonType& json, VeskEndpointKind kind) {
  json = std::string(rawValue(kind));
}

template <class BasicJsonType>
void from_json(const BasicJsonType& json, VeskEndpointKind& kind) {
  const auto* text = json.template get_ptr<const typename BasicJsonType::string_t*>();
  const auto parsed = text != nullptr ? endpointKindFromRaw(*text) : std::nullopt;
  if (!parsed) {
    throw BasicJsonType::type_error::create(302, "endpoint kind must be \"pad\" or \"host\"",
                                            &json);
  }
  kind = *parsed;
}

}  // namespace vesk::wire
