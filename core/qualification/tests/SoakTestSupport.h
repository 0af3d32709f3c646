/*
 * Supplies the recovery-soak tests with valid inputs and a way to feed events. The specs are plain
 * structs: a test changes a field, then calls make() to examine the result or build() when it
 * expects success. A ManifestSpec contains a ConditionSpec and builds it on the way. SoakFeeder
 * takes an accumulator made from such a manifest and stamps each event with that manifest, a
 * sequence number and a virtual time. The printing functions at the end make failed comparisons
 * readable.
 */
#pragma once

// Builders shared by the recovery-soak tests: valid defaults that each test bends one field of.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakObservation.h"
#include "core/qualification/RecoverySoakOSVersion.h"
#include "core/qualification/RecoverySoakRunManifest.h"

namespace vesk::qualification::testing {

inline const std::string kRevision40(40, 'a');
inline const std::string kPseudonymA = std::string(63, '0') + "a";
inline const std::string kPseudonymB = std::string(63, '0') + "b";

// Tests also fill this struct by position, so the order of the fields matters. Swapping frameWidth
// and frameHeight would still compile, since both have the same type.
struct ConditionSpec {
  RecoverySoakRoute route = RecoverySoakRoute::p2p;
  RecoverySoakScenario scenario = RecoverySoakScenario::steady;
  RecoverySoakVideoProfile profile = RecoverySoakVideoProfile::retinaNative;
  std::uint32_t frameWidth = 2732;
  std::uint32_t frameHeight = 2048;
  RecoverySoakCodec codec = RecoverySoakCodec::stockWebRTCH264;
  std::uint64_t configurationGeneration = 7;
  // The suite tests pass off as the RetinaFlow mode, so a default condition is not equal to one
  // from their standard suite.
  RecoverySoakFeatureFlags featureFlags{true, RecoverySoakRetinaFlowMode::shadow, false, false};
  RecoverySoakThermalState thermalState = RecoverySoakThermalState::nominal;

  runtime::Result<RecoverySoakCondition, RecoverySoakManifestError> make() const {
    return RecoverySoakCondition::make(route, scenario, profile, frameWidth, frameHeight, codec,
                                       configurationGeneration, featureFlags, thermalState);
  }
  RecoverySoakCondition build() const {
    auto condition = make();
    EXPECT_TRUE(condition.ok());
    return std::move(condition).value();
  }
};

// Any endpoint other than host gets the iPadOS version.
inline RecoverySoakOSVersion osVersion(RecoverySoakEndpoint endpoint) {
  return endpoint == RecoverySoakEndpoint::host ? RecoverySoakOSVersion::make(RecoverySoakPlatform::macOS, 14, 5, 0).value()
                                                : RecoverySoakOSVersion::make(RecoverySoakPlatform::iPadOS, 17, 4, 1).value();
}

// Only the last byte varies, so equal numbers give equal IDs. Tests use that to create duplicates
// on purpose.
inline UUID runID(std::uint8_t last) {
  std::array<std::uint8_t, 16> bytes{0x3f, 0x2a, 0x11, 0x90, 0x5b, 0x01, 0x4c, 0x2d,
                                     0x8e, 0x77, 0x10, 0x42, 0xaa, 0x00, 0x00, last};
  return UUID{bytes};
}

struct ManifestSpec {
  // The qualifier is needed because the member has the same name as the function and would hide
  // it.
  UUID runID = testing::runID(1);
  std::uint64_t runNonce = 0x1234'5678'9abc'def0;
  std::uint64_t lifecycleEpoch = 3;
  std::uint64_t buildNumber = 412;
  std::string sourceRevisionHash = kRevision40;
  RecoverySoakEndpoint endpoint = RecoverySoakEndpoint::host;
  std::optional<RecoverySoakOSVersion> os;  // defaults to the endpoint's platform
  std::string devicePseudonym = kPseudonymA;
  RecoverySoakCandidate candidate = RecoverySoakCandidate::unspecified;
  ConditionSpec condition;
  RecoverySoakGateTier gateTier = RecoverySoakGateTier::twoHours;

  runtime::Result<RecoverySoakRunManifest, RecoverySoakManifestError> make() const {
    // The default OS is worked out here and not when the spec is created, so a later change of
    // endpoint still gets a matching platform. An invalid condition already fails the test inside
    // condition.build(); use ConditionSpec::make() to examine condition errors.
    return RecoverySoakRunManifest::make(runID, runNonce, lifecycleEpoch, buildNumber, sourceRevisionHash,
                                         os.value_or(osVersion(endpoint)), devicePseudonym, endpoint, candidate,
                                         condition.build(), gateTier);
  }
  RecoverySoakRunManifest build() const {
    auto manifest = make();
    EXPECT_TRUE(manifest.ok());
    return std::move(manifest).value();
  }
};

// A manifest for a run of `scenario` on `route` with the matching tier.
inline ManifestSpec runOf(RecoverySoakScenario scenario, RecoverySoakRoute route,
                          RecoverySoakEndpoint endpoint = RecoverySoakEndpoint::host) {
  ManifestSpec spec;
  spec.endpoint = endpoint;
  spec.condition.scenario = scenario;
  spec.condition.route = route;
  // A steady run with a campaign tier is refused as inconsistent, so the tier follows the
  // scenario. A caller that wants eight hours must set it afterwards.
  spec.gateTier = scenario == RecoverySoakScenario::steady ? RecoverySoakGateTier::twoHours
                                                           : RecoverySoakGateTier::recoveryCampaign;
  return spec;
}

// A sample every limit of the default gate policy is happy with.
inline RecoverySoakPerformanceSample goodSample(std::uint64_t memoryBytes = 400'000'000) {
  // The figures agree with each other: 120 frames at 60 a second cover 2 seconds. Designated
  // initializers must keep the order of the struct's fields.
  return RecoverySoakPerformanceSample{
      .framesPerSecond = 60,
      .frameJitterMilliseconds = 3,
      .framesPresented = 120,
      .framesDropped = 0,
      .inputRoundTripMilliseconds = 40,
      .residentMemoryBytes = memoryBytes,
      .processCPUPercent = 9,
  };
}

// Feeds an accumulator with consecutive sequence numbers on a virtual clock.
class SoakFeeder {
 public:
  explicit SoakFeeder(RecoverySoakAccumulator& accumulator, std::uint64_t startMicros = 1'000'000)
      : accumulator_(&accumulator), nowMicros_(startMicros) {}

  // Records `event` `afterMicros` after the previous one.
  RecoverySoakRecordResult feed(RecoverySoakEvent event, std::uint64_t afterMicros = 1'000) {
    // Clock and sequence move on even if the accumulator rejects the event, so the next event does
    // not reuse its number. With the defaults the first event has sequence 1 and time 1,001,000.
    nowMicros_ += afterMicros;
    return accumulator_->record(
        RecoverySoakObservation{accumulator_->manifest(), ++sequence_, nowMicros_, std::move(event)});
  }
  // Records at an explicit sequence and time, without moving the feeder's own counters.
  RecoverySoakRecordResult feedAt(RecoverySoakEvent event, std::uint64_t sequence, std::uint64_t micros) {
    return accumulator_->record(RecoverySoakObservation{accumulator_->manifest(), sequence, micros, std::move(event)});
  }
  // Uses up two sequence numbers and 2,000 microseconds, which matters to tests that compute exact
  // times.
  void connect() {
    EXPECT_TRUE(feed(RecoverySoakEvent::connectionAttemptStarted()).isAccepted());
    EXPECT_TRUE(feed(RecoverySoakEvent::connectionUsableMediaReady()).isAccepted());
  }

  std::uint64_t nowMicros() const { return nowMicros_; }
  std::uint64_t sequence() const { return sequence_; }
  // The next feed() uses the number after this one, because it increments first.
  void setSequence(std::uint64_t sequence) { sequence_ = sequence; }

 private:
  RecoverySoakAccumulator* accumulator_;  // outlived by the test's accumulator
  std::uint64_t nowMicros_;
  std::uint64_t sequence_ = 0;
};

inline RecoverySoakRecordResult rejected(RecoverySoakRejectionReason reason) {
  return RecoverySoakRecordResult::rejected(reason);
}

}  // namespace vesk::qualification::testing

namespace vesk::qualification {
// Readable failure messages for the records the tests compare.
inline void PrintTo(const RecoverySoakRecordResult& result, std::ostream* os) {
  *os << (result.isAccepted() ? std::string("accepted")
                              : "rejected(" + std::string(rawValue(*result.rejectionReason())) + ")");
}
// GoogleTest finds PrintTo through the namespace of the argument's type, so these functions must
// stay in vesk::qualification and not move into testing.
inline void PrintTo(RecoverySoakManifestError error, std::ostream* os) { *os << errorName(error); }
inline void PrintTo(RecoverySoakGateFailure failure, std::ostream* os) { *os << rawValue(failure); }
inline void PrintTo(RecoverySoakGateStatus status, std::ostream* os) { *os << rawValue(status); }
}  // namespace vesk::qualification
