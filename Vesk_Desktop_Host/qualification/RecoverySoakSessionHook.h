#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHarness.h"

namespace vesk::qualification {

// The session's handle on a recovery-soak run: forwards its lifecycle events and statistics
// samples, in the order the session makes them, to the run's harness, and finishes the run when
// the session stops. The product never makes one; runs that qualify the host (the soak command,
// tests) hand the session a factory for it.
//
// Main thread only; the session calls it synchronously, so the harness sees the calls in exactly
// the session's order. The recorder refuses a callback whose time is not after the previous
// one's, yet the session records a statistics sample and the event it reveals within the same
// microsecond (on virtual time, at the same instant): the hook hands the harness strictly
// increasing times, each at least the caller's reading.
class RecoverySoakSessionHook {
 public:
  explicit RecoverySoakSessionHook(std::unique_ptr<RecoverySoakSessionHarness> harness);
  RecoverySoakSessionHook(const RecoverySoakSessionHook&) = delete;
  RecoverySoakSessionHook& operator=(const RecoverySoakSessionHook&) = delete;

  const RecoverySoakSessionToken& token() const { return token_; }
  const RecoverySoakRunManifest& manifest() const { return harness_->manifest(); }
  RecoverySoakSessionHarness& harness() { return *harness_; }
  const RecoverySoakSessionHarness& harness() const { return *harness_; }

  void recordEvent(const RecoverySoakEvent& event, std::uint64_t monotonicMicros);
  void recordStats(const platform::webrtc::WebRTCSessionStats& sample, const RecoverySoakObservedRuntimeCondition& observed,
                   std::uint64_t monotonicMicros);
  RecoverySoakSessionHarness::FinishResult finish(const RecoverySoakSessionFinishReason& reason,
                                                  const std::filesystem::path& directory, std::uint64_t monotonicMicros);

  // What the session tells a run that forces recoveries (optional, main thread): the session
  // began recovering its connection; a statistics sample found media flowing (connected, the run's
  // condition in force, both control channels open, more frames encoded than at the last such
  // sample).
  std::function<void(std::uint64_t monotonicMicros)> onRecoveryRequested;
  std::function<void(std::uint64_t monotonicMicros)> onUsableMedia;

 private:
  std::uint64_t stamp(std::uint64_t monotonicMicros);

  std::unique_ptr<RecoverySoakSessionHarness> harness_;
  RecoverySoakSessionToken token_;
  std::uint64_t lastMicros_ = 0;
};

// Makes the hook of a session that starts; none leaves the session without one.
using RecoverySoakHookFactory = std::function<std::shared_ptr<RecoverySoakSessionHook>()>;

// The trace lines a qualification driver reads from standard error.
struct RecoverySoakTrace {
  RecoverySoakTrace() = delete;
  static constexpr std::string_view kPrefix = "VESK_F2_HOST|";
  static std::string stopStarted();
  static std::string stopCompleted();
  static std::string artifactWritten(const std::filesystem::path& file);
  static std::string artifactFailed(std::string_view description);
  static std::string conditionMismatch(const RecoverySoakObservedRuntimeCondition& observed,
                                       const RecoverySoakCondition& expected);
  // One write of `line` to standard error.
  static void write(std::string_view line);
};

}  // namespace vesk::qualification
