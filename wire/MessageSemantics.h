#pragma once

// Value semantics of every control-protocol message beyond what the generated code gives:
// equality, hashing and a debug text that never carries a field value.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

namespace vesk::wire {

// True when `a` and `b` are messages of the same type and every comparison holds, in order:
// the schema fields (integers, booleans and enumeration numbers by value; doubles by IEEE 754,
// so +0.0 equals -0.0 and NaN equals nothing, not even itself; strings and bytes by content;
// lists element by element; maps by key whatever the order of entries; the Envelope's payload by
// case and then by message), then the unrecognised fields as bytes, so their order matters.
// Messages of different types are never equal.
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash that agrees with messagesEqual: it is fed, in encoding order, the number and value of
// every field that is not at its default (a nested message feeds its own walk), map entries in
// key order, and then the unrecognised fields. A double of either zero feeds nothing, so that
// +0.0 and -0.0, which compare equal, hash alike.
std::uint64_t messageHash(const google::protobuf::Message& message);

// "VeskProtocol.VeskWire_" followed by the message name, for every value of a type. Safe for
// logs: no field value is ever part of it.
std::string debugText(const google::protobuf::Message& message);

// The message's unrecognised fields as encoded bytes, in arrival order.
std::string unknownFieldBytes(const google::protobuf::Message& message);

// Replaces the message's unrecognised fields; false (and no change) when `bytes` is not a
// sequence of well-formed encoded fields.
bool setUnknownFieldBytes(google::protobuf::Message& message, std::string_view bytes);

// Each field number of the message type with its schema name, in number order.
std::vector<std::pair<int, std::string_view>> fieldNames(const google::protobuf::Message& message);

// Equality for the generated message types of this namespace (found by argument-dependent
// lookup), so that messages compare with == in code and in tests.
template <class M>
  requires std::derived_from<M, google::protobuf::Message>
bool operator==(const M& a, const M& b) {
  return messagesEqual(a, b);
}

// Hash functor for unordered containers of messages.
struct WireMessageHash {
  std::size_t operator()(const google::protobuf::Message& message) const {
    return static_cast<std::size_t>(messageHash(message));
  }
};

}  // namespace vesk::wire
