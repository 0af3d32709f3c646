/*
 * Passes a session's calls on to its harness under one stored token and formats the trace lines
 * for standard error. Events, samples and the finish share a single time sequence, so the closing
 * time falls after that of the last callback. The trace functions build complete lines ending in a
 * newline, and `write` sends them out.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace vesk::qualification {

// `harness` must not be null. The token is read through the member, which works because `harness_`
// is declared before `token_` and so is initialised first.
RecoverySoakSessionHook::RecoverySoakSessionHook(std::unique_ptr<RecoverySoakSessionHarness> harness)
    : harness_(std::move(harness)), token_(harness_->token()) {}

void RecoverySoakSessionHook::recordEvent(const RecoverySoakEvent& event, std::uint64_t monotonicMicros) {
  harness_->recordEvent(event, token_, stamp(monotonicMicros));
}

void RecoverySoakSessionHook::recordStats(const platform::webrtc::WebRTCSessionStats& sample,
                                          const RecoverySoakObservedRuntimeCondition& observed,
                                          std::uint64_t monotonicMicros) {
  (void)harness_->recordStats(sample, observed, token_, stamp(monotonicMicros));
}

RecoverySoakSessionHarness::FinishResult RecoverySoakSessionHook::finish(const RecoverySoakSessionFinishReason& reason,
                                                                         const std::filesystem::path& directory,
                                                                         std::uint64_t monotonicMicros) {
  return harness_->finish(reason, token_, directory, stamp(monotonicMicros));
}

// Readings of 500, 500 and 498 become 500, 501 and 502. As the counter starts at 0, a first
// reading of 0 becomes 1, so the harness does not receive the zero that its process sampler
// refuses.
std::uint64_t RecoverySoakSessionHook::stamp(std::uint64_t monotonicMicros) {
  lastMicros_ = std::max(monotonicMicros, lastMicros_ + 1);
  return lastMicros_;
}

std::string RecoverySoakTrace::stopStarted() { return std::string(kPrefix) + "stop=started\n"; }

std::string RecoverySoakTrace::stopCompleted() { return std::string(kPrefix) + "stop=completed\n"; }

// Gives the file name without its folder, so a reader of the trace has to know the directory
// already.
std::string RecoverySoakTrace::artifactWritten(const std::filesystem::path& file) {
  return std::string(kPrefix) + "artifact=written|file=" + file.filename().string() + "\n";
}

std::string RecoverySoakTrace::artifactFailed(std::string_view description) {
  return std::string(kPrefix) + "artifact=failed|error=" + std::string(description) + "\n";
}

std::string RecoverySoakTrace::conditionMismatch(const RecoverySoakObservedRuntimeCondition& observed,
                                                 const RecoverySoakCondition& expected) {
  return std::string(kPrefix) + "condition=mismatch|observed=" + observed.traceText() +
         "|expected=" + RecoverySoakObservedRuntimeCondition::traceText(expected) + "\n";
}

void RecoverySoakTrace::write(std::string_view line) {
  // One write call, so that lines of other writers never land inside this one.
  while (true) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // Repeats the call only if a signal interrupted it before anything was written. Any other
    // outcome ends the attempt without telling the caller, so tracing does not hold up the run.
    if (n >= 0 || errno != EINTR) return;
  }
}

}  // namespace vesk::qualification
