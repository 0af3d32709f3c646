/*
 * Checks how the collector behaves when observations arrive out of order and when several threads
 * use it at once. The tests share a fixture that stamps observations with one manifest and a time
 * derived from the sequence number. The threaded tests first bring the run to a connected state on
 * the main thread, then race `record` against `snapshot` or against other `record` calls and
 * compare the totals.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/qualification/RecoverySoakCollector.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::goodSample;
using testing::runOf;
using Ev = RecoverySoakEvent;

class RecoverySoakCollectorTest : public ::testing::Test {
 protected:
  RecoverySoakCollectorTest()
      : manifest_(runOf(RecoverySoakScenario::steady, RecoverySoakRoute::p2p).build()),
        collector_(manifest_, RecoverySoakCaptureConfiguration::defaultConfiguration()) {}

  // Time is 1,000 µs per sequence step, so sequence 3 is stamped 3,000 and observations sent in
  // ascending order also satisfy the timestamp check.
  RecoverySoakObservation observation(std::uint64_t sequence, Ev event) const {
    return RecoverySoakObservation{manifest_, sequence, sequence * 1'000, std::move(event)};
  }

  // Must stay declared before `collector_`: members are initialised in declaration order and the
  // collector is constructed from this one.
  RecoverySoakRunManifest manifest_;
  RecoverySoakCollector collector_;
};

TEST_F(RecoverySoakCollectorTest, DoesNotReorder) {
  EXPECT_TRUE(collector_.record(observation(2, Ev::connectionAttemptStarted())).isAccepted());
  // Sequence 1 arrives after 2 and is refused at once rather than held and sorted in.
  EXPECT_EQ(collector_.record(observation(1, Ev::connectionAttemptFailed())),
            RecoverySoakRecordResult::rejected(RecoverySoakRejectionReason::staleSequence));
  ASSERT_TRUE(collector_.record(observation(3, Ev::crashDetected())).isAccepted());
  // A finished run keeps answering alike and keeps its snapshot.
  const RecoverySoakSnapshot finished = collector_.snapshot();
  EXPECT_EQ(collector_.record(observation(4, Ev::finishedCleanly())),
            RecoverySoakRecordResult::rejected(RecoverySoakRejectionReason::alreadyFinalized));
  EXPECT_EQ(collector_.snapshot(), finished);
}

// Verify that a snapshot taken while another thread records sees whole observations only.
TEST_F(RecoverySoakCollectorTest, SnapshotsSeeWholeRecords) {
  ASSERT_TRUE(collector_.record(observation(1, Ev::connectionAttemptStarted())).isAccepted());
  ASSERT_TRUE(collector_.record(observation(2, Ev::connectionUsableMediaReady())).isAccepted());
  constexpr std::uint64_t kSamples = 2'000;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < kSamples; ++i) {
      EXPECT_TRUE(collector_.record(observation(3 + i, Ev::performance(goodSample()))).isAccepted());
    }
    done = true;
  });
  std::uint64_t lastCount = 0;
  while (!done) {
    const RecoverySoakSnapshot snapshot = collector_.snapshot();
    // Each sample presents 120 frames: a half-applied record would break the ratio.
    EXPECT_EQ(snapshot.frameCountPresented, snapshot.performanceSampleCount * 120);
    EXPECT_EQ(snapshot.framesPerSecond.count, snapshot.performanceSampleCount);
    EXPECT_GE(snapshot.performanceSampleCount, lastCount);
    lastCount = snapshot.performanceSampleCount;
  }
  // The loop may end before it sees the last sample, or not run at all, so the full count is
  // checked only after the join.
  writer.join();
  EXPECT_EQ(collector_.snapshot().performanceSampleCount, kSamples);
}

// Verify that racing writers lose no answer: every observation is either accepted or counted.
TEST_F(RecoverySoakCollectorTest, ConcurrentWritersAreSerialised) {
  ASSERT_TRUE(collector_.record(observation(1, Ev::connectionAttemptStarted())).isAccepted());
  ASSERT_TRUE(collector_.record(observation(2, Ev::connectionUsableMediaReady())).isAccepted());
  constexpr int kThreads = 4;
  constexpr std::uint64_t kPerThread = 500;
  std::atomic<std::uint64_t> accepted = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // All four threads send the same sequences, 3 to 502, so each number can be accepted at most
    // once: if one thread gets 10 in first, another's 9 or 10 is then stale. That caps the
    // accepted total at 500 of 2,000.
    writers.emplace_back([&] {
      for (std::uint64_t i = 0; i < kPerThread; ++i) {
        if (collector_.record(observation(3 + i, Ev::performance(goodSample()))).isAccepted()) ++accepted;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const RecoverySoakSnapshot snapshot = collector_.snapshot();
  EXPECT_EQ(snapshot.performanceSampleCount, accepted.load());
  EXPECT_EQ(snapshot.rejectedObservationCount + accepted.load(), kThreads * kPerThread);
  EXPECT_LE(accepted.load(), kPerThread);
}

}  // namespace
}  // namespace vesk::qualification
