/*
 * Writes a text file with one line of timings per encoded frame. sourced() stores a frame's times
 * in a 32-slot ring, and encoded() later finds them there by capture timestamp and prints the
 * line, so the two may run on different threads under one mutex. A frame whose entry is absent or
 * already overwritten leaves no line.
 */
#include "platform/webrtc/libwebrtc/LibWebRTCFrameTrace.h"

#include <ctime>

namespace vesk::platform::webrtc::backend {

std::shared_ptr<FrameTrace> FrameTrace::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return nullptr;
  std::fputs("# rtp_timestamp captured_us reached_source_us handed_to_stack_us encode_started_us encoded_us bytes\n",
             file);
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<FrameTrace>(new FrameTrace(file));
}

FrameTrace::~FrameTrace() { std::fclose(file_); }

std::int64_t FrameTrace::nowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void FrameTrace::sourced(std::int64_t timestampMicros, std::int64_t reachedMicros, std::int64_t handedMicros) {
  std::lock_guard lock(mutex_);
  recent_[next_] = Sourced{timestampMicros, reachedMicros, handedMicros};
  // Index 31 wraps to 0, so the 33rd frame overwrites the first.
  next_ = (next_ + 1) % recent_.size();
}

void FrameTrace::encoded(std::int64_t timestampMicros, std::uint32_t rtpTimestamp, std::int64_t startedMicros,
                         std::int64_t encodedMicros, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  for (const Sourced& frame : recent_) {
    if (frame.timestampMicros != timestampMicros) continue;
    std::fprintf(file_, "%u %lld %lld %lld %lld %lld %zu\n", rtpTimestamp,
                 static_cast<long long>(frame.timestampMicros), static_cast<long long>(frame.reachedMicros),
                 static_cast<long long>(frame.handedMicros), static_cast<long long>(startedMicros),
                 static_cast<long long>(encodedMicros), bytes);
    // Line by line, so that a run's trace can be read while the host runs and is whole when it
    // ends abruptly.
    std::fflush(file_);
    return;
  }
}

}  // namespace vesk::platform::webrtc::backend
