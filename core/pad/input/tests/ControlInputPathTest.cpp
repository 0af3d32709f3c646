/*
 * Checks three separate parts of control input: the choice of path mode with its JSON form, the
 * allocator of sequence numbers, and the sorting of scroll samples by phase. Path choice and
 * sample sorting are static functions of their arguments, so each case stands alone. The allocator
 * keeps a running number, so its results depend on the calls made before.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/pad/input/ControlFastLanePolicy.h"
#include "core/pad/input/ControlInputPathMode.h"
#include "core/pad/input/ControlSequenceAllocator.h"

namespace vesk::input {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ControlInputPathModeTest, NamesLabelsAndJSON) {
  EXPECT_EQ(title(ControlInputPathMode::mainActorLegacy), "従来経路");
  EXPECT_EQ(label(ControlInputPathMode::dedicatedFastLane), "Input Fast Lane");
  EXPECT_EQ(nlohmann::json(ControlInputPathMode::dedicatedFastLane), "dedicatedFastLane");
  EXPECT_EQ(nlohmann::json("mainActorLegacy").get<ControlInputPathMode>(), ControlInputPathMode::mainActorLegacy);
  // An unknown name and a wrong JSON type raise the same exception, whereas the raw lookup below
  // reports an unknown name as nullopt. Names are case-sensitive.
  EXPECT_THROW((void)nlohmann::json("fastLane").get<ControlInputPathMode>(), nlohmann::json::type_error);
  EXPECT_THROW((void)nlohmann::json(1).get<ControlInputPathMode>(), nlohmann::json::type_error);
  EXPECT_EQ(controlInputPathModeFromRaw("DedicatedFastLane"), std::nullopt);
}

TEST(ControlInputPathModeTest, FastLaneOnlyWhenAskedForAndAvailable) {
  using M = ControlInputPathMode;
  EXPECT_EQ(ControlInputPathPolicy::effectiveMode(M::dedicatedFastLane, true), M::dedicatedFastLane);
  EXPECT_EQ(ControlInputPathPolicy::effectiveMode(M::dedicatedFastLane, false), M::mainActorLegacy);
  EXPECT_EQ(ControlInputPathPolicy::effectiveMode(M::mainActorLegacy, true), M::mainActorLegacy);
  EXPECT_EQ(ControlInputPathPolicy::effectiveMode(M::mainActorLegacy, false), M::mainActorLegacy);
}

TEST(ControlSequenceAllocatorTest, NeverHandsOutZeroAndWrapsToOne) {
  // The argument is the number taken as last used, so the first one handed out is one higher, and
  // current() repeats the last without advancing.
  ControlSequenceAllocator fromZero(0);
  EXPECT_EQ(fromZero.current(), 0u);
  EXPECT_EQ(fromZero.next(), 1u);
  EXPECT_EQ(fromZero.next(), 2u);
  EXPECT_EQ(fromZero.next(), 3u);
  EXPECT_EQ(fromZero.current(), 3u);

  ControlSequenceAllocator fromMax(kMax);
  EXPECT_EQ(fromMax.current(), kMax);
  // Adding one to the largest value would give 0, which is skipped.
  EXPECT_EQ(fromMax.next(), 1u);

  ControlSequenceAllocator nearTop(kMax - 1);
  EXPECT_EQ(nearTop.next(), kMax);
  EXPECT_EQ(nearTop.next(), 1u);
  nearTop.reset(41);
  EXPECT_EQ(nearTop.current(), 41u);
  EXPECT_EQ(nearTop.next(), 42u);
}

TEST(ControlSequenceAllocatorTest, ThreadsNeverShareANumber) {
  ControlSequenceAllocator allocator(0);
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // Each thread writes to its own inner vector, created before the threads start, so the allocator
  // is the only thing they contend for.
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(allocator.next());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  // A duplicate would collapse in the set and leave fewer than 4 × 2000 = 8000 entries.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(allocator.current(), static_cast<std::uint64_t>(kThreads * kEach));
}

TEST(ControlFastLanePolicyTest, ClassifiesSamplesByPhase) {
  using P = RemoteScrollPhase;
  struct Case {
    P phase;
    std::uint64_t sampleID;
    bool terminal, coalescible, checkpoint;
  };
  // Change samples are checkpoints at 16 and 24 but not at 17 or 25, which fits every eighth
  // identifier; begin and end phases are checkpoints at 5, 9, 3 and 1 as well.
  const Case cases[] = {
      {P::legacy, 0, false, false, true},         {P::legacy, 3, false, false, false},
      {P::began, 5, false, false, true},          {P::changed, 16, false, true, true},
      {P::changed, 17, false, true, false},       {P::ended, 9, true, false, true},
      {P::cancelled, 9, true, false, true},       {P::momentumBegan, 3, false, false, true},
      {P::momentumChanged, 24, false, true, true}, {P::momentumChanged, 25, false, true, false},
      {P::momentumEnded, 1, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << rawValue(c.phase) << " #" << c.sampleID);
    RemoteScrollSample sample;
    sample.phase = c.phase;
    sample.sampleID = c.sampleID;
    EXPECT_EQ(ControlFastLanePolicy::isTerminal(sample), c.terminal);
    EXPECT_EQ(ControlFastLanePolicy::isCoalescible(sample), c.coalescible);
    EXPECT_EQ(ControlFastLanePolicy::isCheckpoint(sample), c.checkpoint);
  }
}

}  // namespace
}  // namespace vesk::input
