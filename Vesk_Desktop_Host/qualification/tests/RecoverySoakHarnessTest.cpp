/*
 * Tests the host's soak harness: process figures, the mapping from WebRTC statistics to observed
 * conditions, the artifact folder, finishing a run and the trace lines. Statistics pass through
 * the process sampler before they reach the recorder, so an early callback can be deferred for
 * lack of CPU figures and the next for lack of a baseline. Finishing happens in two steps, ending
 * the recording and then writing the file, and the tests make each step fail on its own. Time is
 * passed in by the tests, so none of them waits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"
#include "Vesk_Desktop_Host/qualification/tests/RecorderTestSupport.h"

namespace vesk::qualification {
namespace {

using platform::webrtc::WebRTCSessionStats;
using Harness = RecoverySoakSessionHarness;

TEST(RecoverySoakProcessMetricsTest, VerifyThatFiguresNeedTwoReadingsWithForwardClockAndCPU) {
  RecoverySoakProcessReading reading{100'000'000, 10.0};
  // Captured by reference, so later changes to the reading are what the sampler sees.
  RecoverySoakProcessMetricsSampler sampler([&reading] { return reading; });
  // An uptime of zero is not kept as a baseline; if it were, the next call would already return
  // figures.
  EXPECT_FALSE(sampler.sample(0));
  EXPECT_FALSE(sampler.sample(1'000'000));  // the first reading is the baseline
  reading.cpuSeconds = 10.5;
  // CPU time rose by 0.5 s over the 2 s since the baseline, which is 25 %.
  auto figures = sampler.sample(3'000'000);
  ASSERT_TRUE(figures);
  EXPECT_DOUBLE_EQ(figures->processCPUPercent, 25);
  EXPECT_EQ(figures->residentMemoryBytes, 100'000'000u);
  // Equal uptime, then CPU going backwards: nothing, and the comparison restarts from there.
  EXPECT_FALSE(sampler.sample(3'000'000));
  reading.cpuSeconds = 9.0;
  EXPECT_FALSE(sampler.sample(4'000'000));
  reading.cpuSeconds = 9.1;
  // Measured from the reading that went backwards: 0.1 s of CPU time in 1 s. Against the older
  // 10.5 s it would still be a step back and give nothing.
  ASSERT_TRUE(sampler.sample(5'000'000));
  // No memory figure: nothing, and the state stays.
  reading.residentMemoryBytes = 0;
  reading.cpuSeconds = 9.3;
  EXPECT_FALSE(sampler.sample(6'000'000));
  reading.residentMemoryBytes = 1;
  // The reading without memory was not stored, so this compares with the one at 5 s: 0.2 s of CPU
  // time over 2 s is 10 %. Had it been stored, the CPU difference would be 0.
  EXPECT_NEAR(sampler.sample(7'000'000)->processCPUPercent, 10, 1e-9);
}

// Uses the real process reader in place of a scripted one, so it can check presence and sign but
// no exact figures.
TEST(RecoverySoakProcessMetricsTest, VerifyThatThisProcessReportsMemoryAndCPU) {
  const RecoverySoakProcessReading reading = readOwnProcess();
  ASSERT_TRUE(reading.residentMemoryBytes);
  EXPECT_GT(*reading.residentMemoryBytes, 0u);
  ASSERT_TRUE(reading.cpuSeconds);
  EXPECT_GE(*reading.cpuSeconds, 0);
}

TEST(RecoverySoakObservationTest, VerifyTheObservedProfileCodecAndRoute) {
  using media::VideoStreamProfile;
  // The same retina stream maps to two profiles, and the frame size decides which. A zero width or
  // a missing stream profile gives no answer rather than a guess.
  EXPECT_EQ(Harness::observedVideoProfile(VideoStreamProfile::retina, 1920, 1200), RecoverySoakVideoProfile::retina1920);
  EXPECT_EQ(Harness::observedVideoProfile(VideoStreamProfile::retina, 2560, 1600), RecoverySoakVideoProfile::retinaNative);
  EXPECT_EQ(Harness::observedVideoProfile(VideoStreamProfile::balanced, 1920, 1080), RecoverySoakVideoProfile::stock1080p);
  EXPECT_EQ(Harness::observedVideoProfile(VideoStreamProfile::retina, 0, 1200), std::nullopt);
  EXPECT_EQ(Harness::observedVideoProfile(std::nullopt, 1920, 1080), std::nullopt);

  WebRTCSessionStats sample;
  // The second member of the pair is the fallback state. With the flag off it is false at once;
  // with the flag on it stays unknown until the statistics name an encoder.
  EXPECT_EQ(Harness::observedCodec(sample, false), std::pair(std::optional<RecoverySoakCodec>{}, std::optional<bool>{false}));
  EXPECT_EQ(Harness::observedCodec(sample, true), std::pair(std::optional<RecoverySoakCodec>{}, std::optional<bool>{}));
  // The capital V checks that the MIME type is matched without regard to case.
  sample.codecMIMEType = "Video/H264";
  sample.encoderImplementation = "OpenH264";
  EXPECT_EQ(Harness::observedCodec(sample, false).first, RecoverySoakCodec::stockWebRTCH264);
  EXPECT_EQ(Harness::observedCodec(sample, true).second, true);
  // The name carries a suffix, so the custom encoder must be recognised without the whole string
  // being equal.
  sample.encoderImplementation = "VeskVideoToolboxH264 (hw)";
  EXPECT_EQ(Harness::observedCodec(sample, true), std::pair(std::optional{RecoverySoakCodec::customVideoToolboxH264},
                                                            std::optional<bool>{false}));

  using Route = WebRTCSessionStats::Route;
  EXPECT_EQ(Harness::observedRoute(Route::p2p, std::nullopt), RecoverySoakObservedRoute::p2p);
  EXPECT_EQ(Harness::observedRoute(Route::turn, "UDP"), RecoverySoakObservedRoute::turnUDP);
  EXPECT_EQ(Harness::observedRoute(Route::turn, "tls"), RecoverySoakObservedRoute::turnTLS);
  // A relayed route needs a known relay protocol. Anything but UDP or TLS, or none at all, is
  // reported as unknown instead of being counted as one of them.
  EXPECT_EQ(Harness::observedRoute(Route::turn, "tcp"), RecoverySoakObservedRoute::unknown);
  EXPECT_EQ(Harness::observedRoute(Route::turn, std::nullopt), RecoverySoakObservedRoute::unknown);
}

TEST(RecoverySoakArtifactFolderTest, VerifyThatTheFolderFollowsTheUsersDataHome) {
  EXPECT_EQ(Harness::artifactDirectory("/data", "/home/a").value(), "/data/Vesk/RecoverySoak");
  // An empty or relative data home is ignored in favour of the default under the home folder,
  // since a relative one would depend on the working directory.
  EXPECT_EQ(Harness::artifactDirectory("", "/home/a").value(), "/home/a/.local/share/Vesk/RecoverySoak");
  EXPECT_EQ(Harness::artifactDirectory("relative", "/home/a").value(), "/home/a/.local/share/Vesk/RecoverySoak");
  const auto none = Harness::artifactDirectory(nullptr, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, RecoverySoakSessionHarnessError::Kind::applicationSupportUnavailable);
}

class RecoverySoakHarnessTest : public ::testing::Test {
 protected:
  RecoverySoakHarnessTest()
      : harness_(testing::ManifestSpec().build(), RecoverySoakCaptureConfiguration::defaultConfiguration(),
                 RecoverySoakProcessMetricsSampler([this] { return reading_; })) {}

  // Feeds one callback whose own timestamp equals its arrival time. CPU time grows by 0.1 s per
  // call, so from the second call on the sampler has forward progress to measure.
  RecoverySoakSessionRecordResult stats(std::uint64_t at, double frames) {
    WebRTCSessionStats sample;
    sample.route = WebRTCSessionStats::Route::p2p;
    sample.framesPerSecond = 60;
    sample.framesEncodedTotal = frames;
    sample.sampleTimestampMicroseconds = static_cast<double>(at);
    reading_.cpuSeconds = *reading_.cpuSeconds + 0.1;
    return harness_.recordStats(sample, testing::observedOf(harness_.manifest().condition()), harness_.token(), at);
  }
  // Brings the recorder to a connected state with usable media, at 1 ms and 2 ms, ahead of the
  // statistics the tests send.
  void connect() {
    harness_.recordEvent(RecoverySoakEvent::connectionAttemptStarted(), harness_.token(), 1'000);
    harness_.recordEvent(RecoverySoakEvent::connectionUsableMediaReady(), harness_.token(), 2'000);
  }

  // Declared before the harness, whose sampler reads it through the fixture, so it is built first
  // and destroyed last.
  RecoverySoakProcessReading reading_{150'000'000, 1.0};
  Harness harness_;
};

TEST_F(RecoverySoakHarnessTest, VerifyThatTheFirstStatisticsLackProcessFiguresAndRoundTripsAgeOut) {
  connect();
  using Result = RecoverySoakSessionRecordResult;
  // The sampler is still taking its first reading, so there are no process figures. The second
  // callback has them but becomes the baseline for cumulative counts, and the third is the first
  // accepted.
  EXPECT_EQ(stats(10'000'000, 0), Result::deferred(RecoverySoakStatsDeferralReason::incompleteSample));
  EXPECT_EQ(stats(12'000'000, 120), Result::deferred(RecoverySoakStatsDeferralReason::baselineRequired));
  // Exactly ten seconds old is used; one microsecond older, or from the future, is not.
  harness_.noteInputRoundTrip(20, 4'000'000);
  EXPECT_EQ(stats(14'000'000, 240), Result::accepted());
  // At 16 s this is 10,000,001 microseconds old. The statistics are still accepted, just without a
  // round trip.
  harness_.noteInputRoundTrip(20, 5'999'999);
  EXPECT_EQ(stats(16'000'000, 360), Result::accepted());
  harness_.noteInputRoundTrip(20, 19'000'000);
  EXPECT_EQ(stats(18'000'000, 480), Result::accepted());
  // The round trip dated 19 s would be one second old by now, yet the count stays at 1: the
  // callback at 18 s discarded it instead of saving it for later.
  EXPECT_EQ(stats(20'000'000, 600), Result::accepted());
  EXPECT_EQ(harness_.recorder().snapshot().inputRoundTripSampleCount, 1u);
}

TEST_F(RecoverySoakHarnessTest, VerifyThatAFailedWriteIsRetriedWithoutAskingTheRecorderAgain) {
  connect();
  const auto blocked = std::filesystem::temp_directory_path() / ("vesk-soak-blocked-" + std::to_string(::getpid()));
  std::filesystem::remove_all(blocked);
  std::filesystem::create_directories(blocked.parent_path());
  { std::ofstream(blocked) << "a file where the folder should be"; }
  // A regular file stands where the parent folder should be, so the folder cannot be created and
  // the write fails after the recording has been finalized.
  const auto failed = harness_.finish(RecoverySoakSessionFinishReason::cleanStop(), harness_.token(), blocked / "x", 3'000);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, RecoverySoakSessionHarnessError::Kind::writeFailed);
  // Recording has ended even though nothing was written.
  EXPECT_EQ(stats(4'000, 10), RecoverySoakSessionRecordResult::rejected(RecoverySoakSessionRejectionReason::alreadyFinalized));
  std::filesystem::remove(blocked);
  // The retry may name another folder, and that one is used, but its crash reason is ignored
  // because the outcome was settled by the first call.
  const auto written = harness_.finish(RecoverySoakSessionFinishReason::crash(), harness_.token(), blocked, 5'000);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(std::filesystem::exists(*written));
  // The artifact is the clean stop's, made once.
  std::ifstream in(*written);
  EXPECT_EQ(nlohmann::json::parse(in)["snapshot"]["termination"], "clean");
  std::filesystem::remove_all(blocked);
}

TEST_F(RecoverySoakHarnessTest, VerifyThatARefusedFinishKeepsRecording) {
  RecoverySoakSessionToken stale = harness_.token();
  // Changing the nonce alone is enough to make the token stale.
  stale.runNonce += 1;
  const auto refused = harness_.finish(RecoverySoakSessionFinishReason::cleanStop(), stale, "/nonexistent-vesk", 3'000);
  ASSERT_FALSE(refused.ok());
  // The folder is unusable too, so this kind of error shows that the token is checked before any
  // write is tried.
  EXPECT_EQ(refused.error().kind, RecoverySoakSessionHarnessError::Kind::finalizationRejected);
  EXPECT_EQ(refused.error().description(), "finalization rejected: staleGeneration");
  connect();
  // Both events from connect() are accepted, which they would not be had the refused call ended
  // the recording.
  EXPECT_EQ(harness_.recorder().integrationSummary().acceptedObservationCount, 2u);
}

TEST(RecoverySoakTraceTest, VerifyTheTraceLinesWordForWord) {
  testing::ConditionSpec spec;
  spec.profile = RecoverySoakVideoProfile::retina1920;
  spec.frameWidth = 1920;
  spec.frameHeight = 1200;
  const RecoverySoakCondition expected = spec.build();
  RecoverySoakObservedRuntimeCondition observed = testing::observedOf(expected);
  // The thermal state is the single difference, so the two halves of the expected line match up to
  // their last field.
  observed.thermalState = RecoverySoakThermalState::fair;
  EXPECT_EQ(RecoverySoakTrace::conditionMismatch(observed, expected),
            "VESK_F2_HOST|condition=mismatch|observed=profile=retina1920,frame=1920x1200,codec=stockWebRTCH264,"
            "fallback=false,generation=7,fast=true,flow=shadow,custom=false,detail=false,thermal=fair|expected="
            "profile=retina1920,frame=1920x1200,codec=stockWebRTCH264,fallback=false,generation=7,fast=true,"
            "flow=shadow,custom=false,detail=false,thermal=nominal\n");
  EXPECT_EQ(RecoverySoakTrace::stopStarted(), "VESK_F2_HOST|stop=started\n");
  EXPECT_EQ(RecoverySoakTrace::stopCompleted(), "VESK_F2_HOST|stop=completed\n");
  // The line names the file without its folder, which keeps the user's paths out of the trace.
  EXPECT_EQ(RecoverySoakTrace::artifactWritten("/a/b/vesk-f2-host-x.json"), "VESK_F2_HOST|artifact=written|file=vesk-f2-host-x.json\n");
  EXPECT_EQ(RecoverySoakTrace::artifactFailed("no folder for application data"),
            "VESK_F2_HOST|artifact=failed|error=no folder for application data\n");
  ::testing::internal::CaptureStderr();
  // The line already ends in a newline; the exact comparison shows that write() sends it to
  // standard error and adds nothing.
  RecoverySoakTrace::write(RecoverySoakTrace::stopStarted());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VESK_F2_HOST|stop=started\n");
}

}  // namespace
}  // namespace vesk::qualification
