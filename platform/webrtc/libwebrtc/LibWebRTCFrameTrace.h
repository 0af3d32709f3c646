#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::platform::webrtc::backend {

// The sender's side of each frame's way to the receiver, for finding where latency goes: one
// line per encoded frame, "<RTP timestamp> <captured us> <reached source us> <handed to stack us>
// <encode started us> <encoded us> <encoded bytes>", times on CLOCK_MONOTONIC. The RTP timestamp
// is the encoder's; the wire adds one fixed random offset per stream, which a reader finds as
// the difference most frames agree on. Frames are tied across the stack's threads by their
// capture timestamp.
// Any thread; each line is flushed as it is written.
class FrameTrace {
 public:
  // Null when `path` cannot be written (the host runs on without a trace).
  static std::shared_ptr<FrameTrace> open(const std::string& path);
  ~FrameTrace();
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  // A picture stamped `timestampMicros` reached the video source at `reachedMicros` and was
  // handed to the stack at `handedMicros`. The stamp is the capture's time of the picture (the
  // capture stamps pictures on CLOCK_MONOTONIC when it starts taking them; a delivery pacer that
  // re-stamps them makes it the time it released them instead).
  void sourced(std::int64_t timestampMicros, std::int64_t reachedMicros, std::int64_t handedMicros);
  // The encoder took the frame stamped `timestampMicros` at `startedMicros` and handed its output
  // to the stack at `encodedMicros` (before any of its packets can be sent). Writes the frame's
  // line; a frame the source never saw is not written.
  void encoded(std::int64_t timestampMicros, std::uint32_t rtpTimestamp, std::int64_t startedMicros,
               std::int64_t encodedMicros, std::size_t bytes);

  static std::int64_t nowMicros();

 private:
  struct Sourced {
    std::int64_t timestampMicros = -1;
    std::int64_t reachedMicros = 0;
    std::int64_t handedMicros = 0;
  };
  explicit FrameTrace(std::FILE* file) : file_(file) {}

  std::mutex mutex_;
  std::FILE* const file_;
  // The encoder runs a few frames behind the source at most; older ones were dropped by it.
  std::array<Sourced, 32> recent_ VESK_GUARDED_BY(mutex_){};
  std::size_t next_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::platform::webrtc::backend
