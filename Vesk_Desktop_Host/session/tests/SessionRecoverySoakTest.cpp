/*
 * Drives a host session through the fixture's executor with a recovery soak hook attached, and
 * compares what the hook recorded with the scripted input. SetUp installs the factory that makes
 * the hook, the session's start calls it, and queued statistics reports and connection changes
 * then feed the hook's recorder until the stop writes a JSON artifact. Results are read from the
 * recorder, the callback counters, standard error and that artifact. The tests change process-wide
 * environment variables, so SetUp and TearDown must frame each of them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionObserver.h"
#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "core/qualification/tests/SoakTestSupport.h"
#include "platform/webrtc/fake/FakeDataChannel.h"

namespace vesk::host::testing {
namespace {

using platform::webrtc::StatsObject;
using platform::webrtc::StatsValue;
using namespace qualification;
using qualification::testing::ManifestSpec;
using qualification::testing::runOf;

// A statistics report of a direct connection sending H.264 at `width` x `height`.
platform::webrtc::StatsReport videoReport(double timestampMicros, double framesEncoded, std::uint32_t width = 1920,
                                          std::uint32_t height = 1080) {
  // The entries are joined by id: transport T selects pair P, P names candidates L and R, and V
  // names codec C. Both candidates are of type host, which makes the route the p2p one that
  // hostRun() declares; a broken id would lose the route or the codec.
  return {timestampMicros,
          {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(std::string("P"))}}},
           StatsObject{"P", "candidate-pair",
                       {{"localCandidateId", StatsValue(std::string("L"))},
                        {"remoteCandidateId", StatsValue(std::string("R"))}}},
           StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
           StatsObject{"C", "codec", {{"mimeType", StatsValue(std::string("video/H264"))}}},
           StatsObject{"V", "outbound-rtp",
                       {{"kind", StatsValue(std::string("video"))},
                        {"codecId", StatsValue(std::string("C"))},
                        {"encoderImplementation", StatsValue(std::string("OpenH264"))},
                        {"framesPerSecond", StatsValue(60.0)},
                        {"frameWidth", StatsValue(static_cast<double>(width))},
                        {"frameHeight", StatsValue(static_cast<double>(height))},
                        {"framesEncoded", StatsValue(framesEncoded)}}}}};
}

// The condition this session runs in: the stock profile at 1920 x 1080 with the fast lane.
ManifestSpec hostRun() {
  // These values have to equal what the session reports about itself, or its samples count as
  // media of another condition and never become usable media.
  ManifestSpec spec = runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::p2p);
  spec.condition.profile = RecoverySoakVideoProfile::stock1080p;
  spec.condition.frameWidth = 1920;
  spec.condition.frameHeight = 1080;
  spec.condition.configurationGeneration = 1;  // the first configuration of the session object
  // In order: fast lane, RetinaFlow mode, custom, detail, as the mismatch trace below prints them.
  spec.condition.featureFlags = {true, RecoverySoakRetinaFlowMode::off, false, false};
  return spec;
}

class SessionRecoverySoakTest : public SessionTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    // Whatever an earlier process with the same id left is removed, because one test expects the
    // folder not to exist.
    dataHome_ = std::filesystem::temp_directory_path() / ("vesk-session-soak-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataHome_);
    // Copied into a string, since a later change of the environment may invalidate the pointer
    // getenv returned.
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    // Nothing is made here: the factory runs when a session starts, so a test can still replace it
    // before connectWithOpenChannels().
    runObserverFactory = [this] {
      hook = std::make_shared<RecoverySoakSessionHook>(std::make_unique<RecoverySoakSessionHarness>(
          hostRun().build(), RecoverySoakCaptureConfiguration::defaultConfiguration()));
      hook->onRecoveryRequested = [this](std::uint64_t) { ++recoveryRequests; };
      hook->onUsableMedia = [this](std::uint64_t) { ++usableMedia; };
      return std::make_shared<RecoverySoakSessionObserver>(hook);
    };
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    // One test removes HOME; without this the tests after it in the same process would run without
    // it.
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    std::filesystem::remove_all(dataHome_);
  }

  void connectWithOpenChannels() {
    // A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(startSession().ok());
    peer()->raiseConnectionChange(PeerConnectionState::connected);
    std::static_pointer_cast<platform::webrtc::FakeDataChannel>(inspect(session).fastChannel())
        ->setState(platform::webrtc::DataChannelState::open);
    std::static_pointer_cast<platform::webrtc::FakeDataChannel>(inspect(session).reliableChannel())
        ->setState(platform::webrtc::DataChannelState::open);
    executor.runUntilIdle();
  }
  // Queues the report before moving the clock, so that the statistics poll within these 2 s finds
  // it. Callers step the timestamp by 2'000'000 µs and the frames by 120, which agrees with the
  // reported 60 frames per second.
  void sample(double timestamp, double frames, std::uint32_t width = 1920) {
    peer()->queueStatsReport(videoReport(timestamp, frames, width));
    executor.advance(std::chrono::seconds(2));
  }

  std::filesystem::path dataHome_;
  std::optional<std::string> savedHome_;
  // Shared with the session's observer, so a test can still read the manifest and the recorder
  // after the stop has released that observer.
  std::shared_ptr<RecoverySoakSessionHook> hook;
  int recoveryRequests = 0;
  int usableMedia = 0;
};

// Verify a whole run: a frame baseline, usable media, one cut with its recovery, and a stop that
// writes the artifact.
TEST_F(SessionRecoverySoakTest, VerifyThatASessionWithAHookRecordsMediaAndWritesItsArtifactOnStop) {
  connectWithOpenChannels();
  ASSERT_TRUE(hook);
  sample(2'000'000, 100);  // the frame baseline
  EXPECT_FALSE(hook->harness().recorder().usableMediaReady());
  sample(4'000'000, 220);  // more frames: usable media
  EXPECT_TRUE(hook->harness().recorder().usableMediaReady());
  sample(6'000'000, 340);
  sample(8'000'000, 460);
  // The first of the four samples only sets the baseline of 100 frames; 220, 340 and 460 each
  // report usable media.
  EXPECT_EQ(usableMedia, 3);
  EXPECT_EQ(hook->harness().recorder().integrationSummary().rejectedCallbackCount, 0u);

  peer()->raiseConnectionChange(PeerConnectionState::disconnected);
  executor.runUntilIdle();
  EXPECT_EQ(recoveryRequests, 1);
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  executor.runUntilIdle();

  ::testing::internal::CaptureStderr();
  // Only the stop is captured, and the comparison is exact: any other output to standard error
  // during it fails the test.
  run(session->stop());
  const std::string trace = ::testing::internal::GetCapturedStderr();
  const std::string file = "vesk-f2-host-" + hook->manifest().runID().lowercaseString() + ".json";
  EXPECT_EQ(trace, "VESK_F2_HOST|stop=started\nVESK_F2_HOST|artifact=written|file=" + file +
                       "\nVESK_F2_HOST|stop=completed\n");
  EXPECT_FALSE(inspect(session).runObserver());
  std::ifstream in(dataHome_ / "Vesk" / "RecoverySoak" / file);
  ASSERT_TRUE(in.good());
  const auto document = nlohmann::json::parse(in);
  // The connection came up twice, before and after the cut, yet the count expected is 1.
  EXPECT_EQ(document["snapshot"]["episodes"]["successfulConnections"], 1);
  EXPECT_EQ(document["snapshot"]["termination"], "clean");
  EXPECT_EQ(document["integration"]["finalizedByStop"], true);
}

// Verify that the host's input receipts time the run's input round trips: the processing time of
// the last receipt before a statistics sample is that sample's round trip, used once; a sample
// after no receipt has none.
TEST_F(SessionRecoverySoakTest, VerifyThatInputReceiptsGiveTheRunItsInputRoundTrips) {
  connectWithOpenChannels();
  sample(2'000'000, 100);
  sample(4'000'000, 220);
  sample(6'000'000, 340);  // the run has its baselines: the samples below are performance samples
  receiver->hooks().onInputReceipt(30'000);
  receiver->hooks().onInputReceipt(12'500);
  sample(8'000'000, 460);
  sample(10'000'000, 580);
  const RecoverySoakSnapshot snapshot = hook->harness().recorder().snapshot();
  EXPECT_EQ(snapshot.performanceSampleCount, 2u);
  EXPECT_EQ(snapshot.inputRoundTripSampleCount, 1u);
  // The later receipt replaces the earlier: 12'500 µs gives 12.5 ms, where averaging both would
  // give 21.25. The sample at 10 s finds no receipt left, hence two performance samples but one
  // round trip.
  EXPECT_EQ(snapshot.inputRoundTripMilliseconds.mean, 12.5);
}

// Verify that two samples with the same mismatch give one trace line. Only the width differs, 1280
// against 1920, as the height keeps its default of 1080.
TEST_F(SessionRecoverySoakTest, VerifyThatAConditionMismatchIsTracedOnceAndSpoilsNoUsableMediaCheck) {
  connectWithOpenChannels();
  ::testing::internal::CaptureStderr();
  sample(2'000'000, 100, 1280);
  sample(4'000'000, 220, 1280);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace,
            "VESK_F2_HOST|condition=mismatch|observed=profile=stock1080p,frame=1280x1080,codec=stockWebRTCH264,"
            "fallback=false,generation=1,fast=true,flow=off,custom=false,detail=false,thermal=nominal|expected="
            "profile=stock1080p,frame=1920x1080,codec=stockWebRTCH264,fallback=false,generation=1,fast=true,"
            "flow=off,custom=false,detail=false,thermal=nominal\n");
  // Media in another condition is not the run's usable media.
  EXPECT_EQ(usableMedia, 0);
  // The frames grew from 100 to 220, which would be usable media in the declared condition.
  EXPECT_FALSE(hook->harness().recorder().usableMediaReady());
}

// Verify that a stop that cannot place its artifact still completes, and reports the error both in
// the trace and in the log. The environment changes after the start because the folder is looked
// up at the stop.
TEST_F(SessionRecoverySoakTest, VerifyThatAFolderlessStopTracesTheFailure) {
  connectWithOpenChannels();
  ::unsetenv("HOME");
  ::setenv("XDG_DATA_HOME", "", 1);
  const char* home = std::getenv("HOME");
  // Makes sure the home folder is really out of reach, so that no artifact can land there.
  EXPECT_EQ(home, nullptr);
  ::testing::internal::CaptureStderr();
  run(session->stop());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "VESK_F2_HOST|stop=started\nVESK_F2_HOST|artifact=failed|error=no folder for application data\n"
            "VESK_F2_HOST|stop=completed\n");
  EXPECT_TRUE(logSink->contains("recovery_soak_finalize_failed=\"no folder for application data\""));
}

TEST_F(SessionRecoverySoakTest, VerifyThatWithoutAHookNothingIsTraced) {
  // Has to come before the start, which is when the factory is called.
  runObserverFactory = nullptr;
  connectWithOpenChannels();
  sample(2'000'000, 100, 1280);
  ::testing::internal::CaptureStderr();
  run(session->stop());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // SetUp removes this folder and does not create it, so its existence would mean that something
  // was written.
  EXPECT_FALSE(std::filesystem::exists(dataHome_));
}

}  // namespace
}  // namespace vesk::host::testing
