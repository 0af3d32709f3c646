/*
 * Runs a soak campaign on virtual time and checks the JSON artifact it leaves, then checks the
 * artifact writer alone on small hand-made artifacts. In the campaign, events and statistics go
 * through the session hook to the harness and its recorder, and finishing the hook writes the
 * file. The fixture's clock, frame count, CPU time and memory advance together, so the figures in
 * the file can be worked out by hand. The writer tests skip the recorder and set fields directly,
 * which lets them reach states such as an infinite slope or an overflowing total.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/qualification/RecoverySoakJSONArtifactWriter.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"
#include "Vesk_Desktop_Host/qualification/tests/RecorderTestSupport.h"
#include "core/qualification/RecoverySoakGateEvaluator.h"
#include "core/qualification/RecoverySoakGatePolicy.h"

namespace vesk::qualification {
namespace {

using testing::runOf;

// Clears leftovers but does not create the folder, so a test that writes here also relies on the
// writer to create it.
std::filesystem::path freshFolder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("vesk-soak-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  return folder;
}

// The ordered type keeps keys as they stand in the text. The plain JSON type sorts them while
// parsing, which would hide a file written out of order.
nlohmann::ordered_json readInOrder(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::ordered_json::parse(in);
}

// Every object's keys ascend in the text itself, and no value is null.
void expectSortedAndNoNulls(const nlohmann::ordered_json& value, const std::string& path) {
  // A failed assertion returns from this call alone; the callers up the tree go on to check the
  // remaining members.
  ASSERT_FALSE(value.is_null()) << path;
  if (value.is_object()) {
    // Starting from the empty string lets the first key pass, since any non-empty key is greater.
    std::string previous;
    for (const auto& [key, member] : value.items()) {
      EXPECT_LT(previous, key) << path;
      previous = key;
      // The path grows with the recursion, for example ".snapshot.episodes", so a failure tells
      // where in the document it happened.
      expectSortedAndNoNulls(member, path + "." + key);
    }
  } else if (value.is_array()) {
    for (const auto& member : value) expectSortedAndNoNulls(member, path + "[]");
  }
}

// The comparison is strict, so a reason listed twice fails as well as one out of order. Lists with
// no entry or one entry pass.
void expectReasonsAscend(const nlohmann::ordered_json& records) {
  ASSERT_TRUE(records.is_array());
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_LT(records[i - 1]["reason"].get<std::string>(), records[i]["reason"].get<std::string>());
  }
}

// A whole campaign run on virtual time through the hook, as the session drives it: twenty
// recoveries, statistics every two seconds with this process's figures from a scripted reader.
class SimulatedRunTest : public ::testing::Test {
 protected:
  SimulatedRunTest() {
    // The scenario and route chosen here have to agree with the events the test sends and the p2p
    // route in statsTick().
    auto spec = runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::p2p);
    spec.runID = UUID::parse("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0").value();
    // The reader captures the fixture and looks at its members when called, so raising them in
    // statsTick() is enough to change the next reading.
    RecoverySoakProcessMetricsSampler sampler([this] {
      return RecoverySoakProcessReading{memory_, cpuSeconds_};
    });
    hook_ = std::make_shared<RecoverySoakSessionHook>(std::make_unique<RecoverySoakSessionHarness>(
        spec.build(), RecoverySoakCaptureConfiguration::defaultConfiguration(), std::move(sampler)));
  }

  // Moves every figure on by two seconds' worth: 120 frames are 60 per second, and 0.16 s of CPU
  // time is 8 % of the interval. The figures must advance before the hook is called, because the
  // sampler reads them during that call.
  void statsTick() {
    now_ += 2'000'000;
    frames_ += 120;
    cpuSeconds_ += 0.16;
    memory_ += 4096;
    platform::webrtc::WebRTCSessionStats sample;
    sample.route = platform::webrtc::WebRTCSessionStats::Route::p2p;
    sample.framesPerSecond = 60;
    sample.framesEncodedTotal = static_cast<double>(frames_);
    sample.sampleTimestampMicroseconds = static_cast<double>(now_);
    // The round trip is dated half a second before the callback, recent enough to be used with it.
    hook_->harness().noteInputRoundTrip(18.5, now_ - 500'000);
    hook_->recordStats(sample, testing::observedOf(hook_->manifest().condition()), now_);
  }
  // Advances the clock by 10 ms before recording, so no event shares a timestamp with the one
  // before it.
  void event(const RecoverySoakEvent& e) { hook_->recordEvent(e, now_ += 10'000); }

  std::shared_ptr<RecoverySoakSessionHook> hook_;
  std::uint64_t now_ = 1'000'000;
  std::uint64_t frames_ = 0;
  double cpuSeconds_ = 1;
  std::uint64_t memory_ = 200'000'000;
};

TEST_F(SimulatedRunTest, VerifyThatTheWrittenArtifactReadsBackSortedCompleteAndJudgedAsItsSnapshot) {
  event(RecoverySoakEvent::connectionAttemptStarted());
  event(RecoverySoakEvent::connectionUsableMediaReady());
  // Each pass is 20 s of steady statistics, then a trip out of and back to the foreground with one
  // recovery.
  for (int recovery = 0; recovery < 20; ++recovery) {
    for (int i = 0; i < 10; ++i) statsTick();
    event(RecoverySoakEvent::foregroundExitObserved());
    event(RecoverySoakEvent::foregroundReturnObserved());
    event(RecoverySoakEvent::recoveryStarted());
    // Three events have added 30 ms since the last tick, so this interval is 2.03 s and its CPU
    // figure about 7.9 %. That is why the mean is compared with a tolerance. The recovery itself
    // lasts 2.01 s.
    statsTick();
    event(RecoverySoakEvent::recoveryUsableMediaRestored());
  }
  const auto folder = freshFolder("simulated");
  auto written = hook_->finish(RecoverySoakSessionFinishReason::cleanStop(), folder, now_ += 1'000);
  ASSERT_TRUE(written.ok()) << written.error().description();
  // The run ID was given in capitals; the file name carries it in lower case.
  EXPECT_EQ(written->filename(), "vesk-f2-host-0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0.json");

  const nlohmann::ordered_json document = readInOrder(*written);
  expectSortedAndNoNulls(document, "");
  expectReasonsAscend(document["integration"]["deferralCounts"]);
  expectReasonsAscend(document["snapshot"]["rejectionCounts"]);
  const auto failures = document["gateEvaluation"]["failures"].get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(failures.begin(), failures.end()));

  // The verdict in the file is the verdict on the snapshot in the file.
  const RecoverySoakSnapshot snapshot = hook_->harness().recorder().snapshot();
  // Builds a second artifact from the finished recorder and judges it anew, so a verdict taken
  // from an earlier snapshot would show up as a difference.
  RecoverySoakFinalArtifact fresh{snapshot,
                                  RecoverySoakGateEvaluator::evaluate(snapshot, RecoverySoakGatePolicy::defaultPolicy()),
                                  hook_->harness().recorder().integrationSummary()};
  const nlohmann::json expected = RecoverySoakJSONArtifactWriter::toJSON(fresh).value();
  // Converting to the plain JSON type makes this a comparison of content, with key order left out
  // of it.
  EXPECT_EQ(nlohmann::json(document["gateEvaluation"]), expected["gateEvaluation"]);
  EXPECT_EQ(nlohmann::json(document["snapshot"]), expected["snapshot"]);

  const auto& episodes = document["snapshot"]["episodes"];
  EXPECT_EQ(episodes["recoveryAttempts"], 20);
  EXPECT_EQ(episodes["successfulRecoveries"], 20);
  // The first connection counts as an attempt and so does each recovery: 1 + 20 = 21, all
  // successful, hence a fraction of 1.0.
  EXPECT_EQ(episodes["connectionAttempts"], 21);
  EXPECT_DOUBLE_EQ(episodes["connectionSuccessFraction"].get<double>(), 1.0);
  EXPECT_EQ(document["snapshot"]["scenarioEvidence"]["foregroundCycles"], 20);
  // CPU: 0.16 s per 2 s is 8 % (a little less across the recoveries); memory past the warm-up.
  EXPECT_NEAR(document["snapshot"]["processCPUPercent"]["mean"].get<double>(), 8, 0.1);
  EXPECT_GT(document["snapshot"]["memory"]["sampleCount"].get<int>(), 0);
  EXPECT_EQ(document["integration"]["finalizedByStop"], true);
  EXPECT_EQ(document["integration"]["rejectedCallbackCount"], 0);
  EXPECT_EQ(document["schemaVersion"], 1);
  EXPECT_EQ(document["validForGate"], document["gateEvaluation"]["passed"]);
  // Twenty recoveries are below the campaign's hundred attempts: the gate says so.
  EXPECT_NE(std::find(failures.begin(), failures.end(), "insufficientConnectionAttempts"), failures.end());

  // Later finishes answer the same file and write nothing.
  std::filesystem::remove(*written);
  // The file was deleted first, so a second write would bring it back; the same path with no file
  // shows that the earlier result is being returned.
  auto again = hook_->finish(RecoverySoakSessionFinishReason::cleanStop(), folder, now_ += 1'000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *written);
  EXPECT_FALSE(std::filesystem::exists(*written));
  std::filesystem::remove_all(folder);
}

// The accumulator has been fed nothing, and the verdict and summary are default values. Tests fill
// in just the fields they care about.
RecoverySoakFinalArtifact smallArtifact() {
  RecoverySoakAccumulator accumulator(testing::ManifestSpec().build(),
                                      RecoverySoakCaptureConfiguration::defaultConfiguration());
  return RecoverySoakFinalArtifact{accumulator.snapshot(), RecoverySoakGateEvaluation(),
                                   RecoverySoakSessionIntegrationSummary()};
}

// Sets the gate result and the rejection count by hand. One rejected callback makes a passed gate
// invalid, and a clean recording does not rescue a failed one.
TEST(RecoverySoakArtifactWriterTest, VerifyThatTheTopLevelVerdictNeedsACleanRecordingAndAPassedGate) {
  RecoverySoakFinalArtifact artifact = smallArtifact();
  artifact.gateEvaluation.passed = true;
  artifact.integration.rejectedCallbackCount = 1;
  EXPECT_EQ(RecoverySoakJSONArtifactWriter::toJSON(artifact).value()["validForGate"], false);
  artifact.integration.rejectedCallbackCount = 0;
  EXPECT_EQ(RecoverySoakJSONArtifactWriter::toJSON(artifact).value()["validForGate"], true);
  artifact.gateEvaluation.passed = false;
  EXPECT_EQ(RecoverySoakJSONArtifactWriter::toJSON(artifact).value()["validForGate"], false);
}

TEST(RecoverySoakArtifactWriterTest, VerifyThatAbsentValuesAreLeftOutAndComputedMembersWritten) {
  RecoverySoakFinalArtifact artifact = smallArtifact();
  // The plain sum would wrap round to 0. The total is expected to stop at the largest 64-bit value
  // instead.
  artifact.snapshot.routeDurations = {std::numeric_limits<std::uint64_t>::max(), 1, 0};
  artifact.snapshot.episodes.connectionAttempts = 4;
  artifact.snapshot.episodes.successfulConnections = 3;
  // Given in the opposite of alphabetical order, as are the deferral reasons below, so the checks
  // fail unless the writer sorts by name.
  artifact.gateEvaluation.failures = {RecoverySoakGateFailure::notCleanlyFinalized, RecoverySoakGateFailure::crashDetected};
  artifact.integration.deferralCounts = {{RecoverySoakStatsDeferralReason::staleReportTimestamp, 2},
                                         {RecoverySoakStatsDeferralReason::baselineRequired, 1}};
  const nlohmann::json json = RecoverySoakJSONArtifactWriter::toJSON(artifact).value();
  EXPECT_FALSE(json["snapshot"].contains("maximumPerformanceSampleGapMicros"));
  EXPECT_FALSE(json["snapshot"]["memory"].contains("slopeBytesPerHour"));
  EXPECT_EQ(json["snapshot"]["routeDurations"]["totalMicros"], std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(json["snapshot"]["episodes"]["connectionSuccessFraction"].get<double>(), 0.75);
  EXPECT_EQ(json["gateEvaluation"]["failures"], nlohmann::json({"crashDetected", "notCleanlyFinalized"}));
  EXPECT_EQ(json["integration"]["deferralCounts"][0]["reason"], "baselineRequired");
  // An empty list is still written, as [], unlike an absent single value, whose key is left out.
  EXPECT_EQ(json["snapshot"]["rejectionCounts"], nlohmann::json::array());
  // With no attempts there is nothing to divide by, so the fraction has no value and its key
  // disappears.
  artifact.snapshot.episodes.connectionAttempts = 0;
  EXPECT_FALSE(RecoverySoakJSONArtifactWriter::toJSON(artifact).value()["snapshot"]["episodes"].contains(
      "connectionSuccessFraction"));
}

TEST(RecoverySoakArtifactWriterTest, VerifyThatBadFoldersAndNonFiniteNumbersWriteNothing) {
  RecoverySoakFinalArtifact artifact = smallArtifact();
  const auto relative = RecoverySoakJSONArtifactWriter::write(artifact, "relative/folder");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().kind, RecoverySoakArtifactWriterError::Kind::nonFileDirectory);
  // A relative path must be refused before any folder is created under the working directory.
  EXPECT_FALSE(std::filesystem::exists("relative"));

  const auto folder = freshFolder("nonfinite");
  // JSON has no form for infinity, and the library would write null, so the writer has to report
  // an encoding error instead.
  artifact.snapshot.memory.slopeBytesPerHour = std::numeric_limits<double>::infinity();
  const auto infinite = RecoverySoakJSONArtifactWriter::write(artifact, folder);
  ASSERT_FALSE(infinite.ok());
  EXPECT_EQ(infinite.error().kind, RecoverySoakArtifactWriterError::Kind::encoding);
  // is_empty() throws on a missing path, so this also expects the folder to exist already when
  // encoding fails.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  artifact.snapshot.memory.slopeBytesPerHour = 12.5;
  const auto first = RecoverySoakJSONArtifactWriter::write(artifact, folder);
  // Both writes share one manifest and so one file name. The second replaces the first, and the
  // folder still holds a single file with the newer crash count.
  artifact.snapshot.crashCount = 2;
  const auto second = RecoverySoakJSONArtifactWriter::write(artifact, folder);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(readInOrder(*second)["snapshot"]["crashCount"], 2);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk::qualification
