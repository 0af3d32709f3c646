#pragma once

// Decoding and encoding of control-protocol messages in the Protocol Buffers wire format, with
// the settings the protocol fixes: at most 100 levels of nested messages, unrecognised fields
// kept, strings required to be valid UTF-8, and encoding refused above 2,147,483,646 bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/runtime/Result.h"

namespace vesk::wire {

enum class WireDecodeError {
  // Not a well-formed encoding: a truncated value or length, a malformed varint, an undefined
  // wire type, a string that is not valid UTF-8, or messages nested deeper than 100 levels.
  malformed,
};

enum class WireEncodeError {
  // The encoding would exceed kMaximumEncodedSize bytes.
  tooLarge,
};

inline constexpr int kMaximumNestingDepth = 100;
inline constexpr std::size_t kMaximumEncodedSize = 2'147'483'646;

// Routes the Protocol Buffers runtime's own log lines away from stderr, so that a malformed or
// oversized message never prints anything of its content. Idempotent and thread-safe; every
// decode and encode below calls it, so calling it at start-up only makes it happen earlier.
void installWireLogHandler();

// Number of runtime log lines the handler swallowed since start (for tests and diagnostics).
std::size_t suppressedRuntimeLogLines();

// Merges the fields found in `bytes` into `message`: a singular field is replaced (also by an
// explicit default), a list grows, a map entry replaces the value of its key. On failure
// `message` holds an unspecified mix and must not be used.
runtime::Result<void, WireDecodeError> decodeInto(google::protobuf::Message& message,
                                                  std::string_view bytes);

// As decodeInto for a message that is still default: the runtime's flat-array fast path.
runtime::Result<void, WireDecodeError> decodeFresh(google::protobuf::Message& message,
                                                   std::string_view bytes);

// Decodes `bytes` into a fresh default message of type M.
template <class M>
runtime::Result<M, WireDecodeError> decodeMessage(std::string_view bytes) {
  M message;
  if (auto merged = decodeFresh(message, bytes); !merged) {
    return runtime::fail(merged.error());
  }
  return message;
}

// The message's bytes: schema fields in ascending number order, fields at their default left
// out, then the unrecognised fields as they were kept. Map entries leave in no fixed order.
runtime::Result<std::string, WireEncodeError> encodeMessage(
    const google::protobuf::Message& message);

// As encodeMessage, writing into `out` (replacing its content, reusing its capacity).
runtime::Result<void, WireEncodeError> encodeMessageInto(const google::protobuf::Message& message,
                                                         std::string& out);

}  // namespace vesk::wire
