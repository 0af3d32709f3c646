#pragma once

// Helpers shared by the eight open wire enumerations (VeskWire_InputMode and the others in
// WireMessages.h). A value is its number: the declared cases run from 0 (`unspecified`, the
// default) upward without gaps, and any other number, negative ones included, is an
// unrecognised value that keeps its number, so it survives decoding and is written back
// unchanged. Equality and hashing go by number alone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <google/protobuf/generated_enum_reflection.h>

namespace vesk::wire {

template <class E>
concept WireEnum = std::is_enum_v<E> && google::protobuf::is_proto_enum<E>::value;

// The enumeration value of a raw number; total. Numbers on the wire are signed 32-bit.
template <WireEnum E>
constexpr E wireEnumFromRaw(std::int32_t raw) {
  return static_cast<E>(raw);
}

template <WireEnum E>
constexpr std::int32_t wireEnumRaw(E value) {
  return static_cast<std::int32_t>(value);
}

// Number of declared cases, `unspecified` included.
template <WireEnum E>
int wireEnumDeclaredCount() {
  return google::protobuf::GetEnumDescriptor<E>()->value_count();
}

// True for a declared case (unspecified included); false for an unrecognised number.
template <WireEnum E>
bool isDeclaredCase(E value) {
  const auto raw = wireEnumRaw(value);
  return raw >= 0 && raw < wireEnumDeclaredCount<E>();
}

// The declared cases in number order; never an unrecognised value.
template <WireEnum E>
std::vector<E> wireEnumAllCases() {
  const auto* descriptor = google::protobuf::GetEnumDescriptor<E>();
  std::vector<E> cases;
  cases.reserve(static_cast<std::size_t>(descriptor->value_count()));
  for (int i = 0; i < descriptor->value_count(); ++i) {
    cases.push_back(static_cast<E>(descriptor->value(i)->number()));
  }
  return cases;
}

// The proto name of a declared case ("SESSION_CONTROL_KIND_END"); none for an unrecognised one.
template <WireEnum E>
std::optional<std::string_view> wireEnumProtoName(E value) {
  const auto* v = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(wireEnumRaw(value));
  if (v == nullptr) {
    return std::nullopt;
  }
  return std::string_view(v->name());
}

}  // namespace vesk::wire
