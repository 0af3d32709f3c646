#include "wire/WireCodec.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

namespace vesk::wire {
namespace {

std::atomic<std::size_t> gSuppressedLines{0};

// The runtime's messages name fields and sometimes quote data; none of it may reach a log.
// A fatal one is about to end the process, so its location (never its text) goes to stderr.
void swallowRuntimeLog(google::protobuf::LogLevel level, const char* filename, int line,
                       const std::string& /*message*/) {
  gSuppressedLines.fetch_add(1, std::memory_order_relaxed);
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    std::fprintf(stderr, "protobuf runtime fatal error at %s:%d\n", filename, line);
  }
}

}  // namespace

void installWireLogHandler() {
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(&swallowRuntimeLog); });
}

std::size_t suppressedRuntimeLogLines() {
  return gSuppressedLines.load(std::memory_order_relaxed);
}

runtime::Result<void, WireDecodeError> decodeInto(google::protobuf::Message& message,
                                                  std::string_view bytes) {
  installWireLogHandler();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return runtime::fail(WireDecodeError::malformed);
  }
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  input.SetRecursionLimit(kMaximumNestingDepth);
  if (!message.MergeFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    return runtime::fail(WireDecodeError::malformed);
  }
  return {};
}

runtime::Result<void, WireDecodeError> decodeFresh(google::protobuf::Message& message,
                                                   std::string_view bytes) {
  installWireLogHandler();
  // The array parser nests up to the runtime's default limit, which is ours; nothing in this
  // process changes that default.
  static_assert(kMaximumNestingDepth == 100);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
      !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return runtime::fail(WireDecodeError::malformed);
  }
  return {};
}

runtime::Result<void, WireEncodeError> encodeMessageInto(const google::protobuf::Message& message,
                                                         std::string& out) {
  installWireLogHandler();
  const std::size_t size = message.ByteSizeLong();
  if (size > kMaximumEncodedSize) {
    return runtime::fail(WireEncodeError::tooLarge);
  }
  out.resize(size);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data()));
  return {};
}

runtime::Result<std::string, WireEncodeError> encodeMessage(
    const google::protobuf::Message& message) {
  std::string out;
  if (auto encoded = encodeMessageInto(message, out); !encoded) {
    return runtime::fail(encoded.error());
  }
  return out;
}

}  // namespace vesk::wire
