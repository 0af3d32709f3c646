#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// One periodic measurement of a connected run.
struct RecoverySoakPerformanceSample {
  static constexpr double kMaximumFramesPerSecond = 240;
  static constexpr double kMaximumMilliseconds = 60'000;
  static constexpr std::uint64_t kMaximumResidentMemoryBytes = std::uint64_t{1} << 44;
  static constexpr double kMaximumProcessCPUPercent = 800;

  double framesPerSecond = 0;
  double frameJitterMilliseconds = 0;
  std::uint32_t framesPresented = 0;
  // Absent when not measured.
  std::optional<std::uint32_t> framesDropped;
  // Absent when no input round trip was measured in the interval.
  std::optional<double> inputRoundTripMilliseconds;
  std::uint64_t residentMemoryBytes = 0;
  double processCPUPercent = 0;

  // True when every value lies in its valid range (finite, frame rate in (0, 240], timings in
  // [0, 60,000] ms, at least one presented frame, memory in [1, 2^44] bytes, CPU in [0, 800] %).
  // `framesDropped` is not checked.
  static bool isValid(const RecoverySoakPerformanceSample& sample);

  bool operator==(const RecoverySoakPerformanceSample&) const = default;
};

// Something that happened during a run. Equal when the cases and payloads are equal.
class RecoverySoakEvent {
 public:
  enum class Kind : std::uint8_t {
    networkPathTransitionObserved,
    performance,
    conditionTransition,
    connectionAttemptStarted,
    connectionUsableMediaReady,
    connectionAttemptFailed,
    foregroundExitObserved,
    foregroundReturnObserved,
    udpBlockVerified,
    recoveryStarted,
    recoveryUsableMediaRestored,
    recoveryFailed,
    crashDetected,
    finishedCleanly,
  };

  struct PathTransition {
    RecoverySoakRoute from;
    RecoverySoakRoute to;
    bool operator==(const PathTransition&) const = default;
  };

  static RecoverySoakEvent networkPathTransitionObserved(RecoverySoakRoute from, RecoverySoakRoute to) {
    return RecoverySoakEvent(Kind::networkPathTransitionObserved, PathTransition{from, to});
  }
  static RecoverySoakEvent performance(RecoverySoakPerformanceSample sample) {
    return RecoverySoakEvent(Kind::performance, sample);
  }
  // `condition` is the condition now observed.
  static RecoverySoakEvent conditionTransition(RecoverySoakCondition condition) {
    return RecoverySoakEvent(Kind::conditionTransition, condition);
  }
  static RecoverySoakEvent connectionAttemptStarted() { return RecoverySoakEvent(Kind::connectionAttemptStarted); }
  static RecoverySoakEvent connectionUsableMediaReady() { return RecoverySoakEvent(Kind::connectionUsableMediaReady); }
  static RecoverySoakEvent connectionAttemptFailed() { return RecoverySoakEvent(Kind::connectionAttemptFailed); }
  static RecoverySoakEvent foregroundExitObserved() { return RecoverySoakEvent(Kind::foregroundExitObserved); }
  static RecoverySoakEvent foregroundReturnObserved() { return RecoverySoakEvent(Kind::foregroundReturnObserved); }
  static RecoverySoakEvent udpBlockVerified() { return RecoverySoakEvent(Kind::udpBlockVerified); }
  static RecoverySoakEvent recoveryStarted() { return RecoverySoakEvent(Kind::recoveryStarted); }
  static RecoverySoakEvent recoveryUsableMediaRestored() { return RecoverySoakEvent(Kind::recoveryUsableMediaRestored); }
  static RecoverySoakEvent recoveryFailed() { return RecoverySoakEvent(Kind::recoveryFailed); }
  static RecoverySoakEvent crashDetected() { return RecoverySoakEvent(Kind::crashDetected); }
  static RecoverySoakEvent finishedCleanly() { return RecoverySoakEvent(Kind::finishedCleanly); }

  Kind kind() const { return kind_; }
  // Payload accessors; each is null unless the event is of the matching kind.
  const PathTransition* pathTransition() const { return std::get_if<PathTransition>(&payload_); }
  const RecoverySoakPerformanceSample* sample() const { return std::get_if<RecoverySoakPerformanceSample>(&payload_); }
  const RecoverySoakCondition* condition() const { return std::get_if<RecoverySoakCondition>(&payload_); }

  bool operator==(const RecoverySoakEvent&) const = default;

 private:
  using Payload = std::variant<std::monostate, PathTransition, RecoverySoakPerformanceSample, RecoverySoakCondition>;

  explicit RecoverySoakEvent(Kind kind, Payload payload = std::monostate{}) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// One sequence-numbered, timestamped event of a run. Sequence and time are never 0 and strictly
// increase over the accepted observations of a run.
struct RecoverySoakObservation {
  RecoverySoakRunManifest manifest;
  std::uint64_t sequence = 0;
  std::uint64_t monotonicMicros = 0;
  RecoverySoakEvent event;

  bool operator==(const RecoverySoakObservation&) const = default;
};

// The accumulator's answer to one observation: accepted, or rejected with a reason.
class RecoverySoakRecordResult {
 public:
  static RecoverySoakRecordResult accepted() { return RecoverySoakRecordResult(std::nullopt); }
  static RecoverySoakRecordResult rejected(RecoverySoakRejectionReason reason) { return RecoverySoakRecordResult(reason); }

  bool isAccepted() const { return !rejection_.has_value(); }
  // The reason of a rejection; none when accepted.
  std::optional<RecoverySoakRejectionReason> rejectionReason() const { return rejection_; }

  bool operator==(const RecoverySoakRecordResult&) const = default;

 private:
  explicit RecoverySoakRecordResult(std::optional<RecoverySoakRejectionReason> rejection) : rejection_(rejection) {}

  std::optional<RecoverySoakRejectionReason> rejection_;
};

}  // namespace vesk::qualification
