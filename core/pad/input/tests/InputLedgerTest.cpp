/*
 * Checks the record of held input and the rules for repeating keys. The ledger collects presses,
 * forgets what is released, and turns the rest into a list of releases when releaseAll() empties
 * it; several threads may press keys on it at once. The repeat policy holds no state and answers
 * from the key usage, the repeat count or a start time.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/pad/input/InputLedger.h"
#include "core/pad/input/KeyboardRepeatPolicy.h"

namespace vesk::input {
namespace {

TEST(InputLedgerTest, ReleaseAllGivesKeysAscendingThenButtonsByRawValueAndEmpties) {
  InputLedger ledger;
  // Keys and buttons are pressed in reverse, so the expected order has to come from the ledger,
  // not from the order of the calls.
  ledger.pressKey(5);
  ledger.pressKey(4);
  ledger.pressButton(PointerButton::middle);
  ledger.pressButton(PointerButton::primary);
  EXPECT_EQ(ledger.releaseAll(),
            (std::vector<InputRelease>{InputRelease::key(4), InputRelease::key(5),
                                       InputRelease::pointerButton(PointerButton::primary),
                                       InputRelease::pointerButton(PointerButton::middle)}));
  EXPECT_EQ(ledger.snapshot(), InputLedger::Snapshot{});
  EXPECT_TRUE(ledger.releaseAll().empty());
}

TEST(InputLedgerTest, ReleasingWhatIsNotHeldChangesNothing) {
  InputLedger ledger;
  ledger.pressKey(4);
  // A key is held or not, without a count: the single releaseKey(4) below undoes both presses.
  ledger.pressKey(4);
  ledger.pressButton(PointerButton::secondary);
  ledger.releaseKey(7);
  ledger.releaseButton(PointerButton::primary);
  EXPECT_EQ(ledger.snapshot(), (InputLedger::Snapshot{{4}, {PointerButton::secondary}}));
  ledger.releaseKey(4);
  EXPECT_EQ(ledger.releaseAll(), std::vector<InputRelease>{InputRelease::pointerButton(PointerButton::secondary)});
}

TEST(InputLedgerTest, ConcurrentSendersLoseNoPress) {
  InputLedger ledger;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ledger, t] {
      // The ranges do not overlap (thread 3 presses 150 to 199), so a lost press would show as
      // fewer than 200 releases.
      for (int i = 0; i < 50; ++i) ledger.pressKey(static_cast<HIDUsage>(t * 50 + i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ledger.releaseAll().size(), 200u);
}

TEST(InputReleaseTest, KindsAndPayloadsDistinguishReleases) {
  // The kind takes part in the comparison, so a key and a button differ whatever numbers they
  // carry.
  EXPECT_NE(InputRelease::key(0), InputRelease::pointerButton(PointerButton::primary));
  EXPECT_NE(InputRelease::key(4), InputRelease::key(5));
  EXPECT_EQ(InputRelease::pointerButton(PointerButton::middle), InputRelease::pointerButton(PointerButton::middle));
}

TEST(KeyboardRepeatPolicyTest, RepeatsEveryKeyButModifiersLocksFunctionAndLanguageKeys) {
  struct Case {
    HIDUsage usage;
    bool repeats;
  };
  // Neighbours pin the edges of the excluded ranges: 104 and 115 do not repeat but 103 and 116 do,
  // and 144 and 145 do not but 143 and 146 do.
  const Case cases[] = {{4, true},    {79, true},   {40, true},   {56, true},  {73, true},  {100, true},
                        {103, true},  {116, true},  {143, true},  {146, true}, {224, false}, {225, false},
                        {231, false}, {57, false},  {62, false},  {72, false}, {83, false}, {101, false},
                        {102, false}, {104, false}, {115, false}, {144, false}, {145, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(KeyboardRepeatPolicy::repeats(c.usage), c.repeats);
  }
}

TEST(KeyboardRepeatPolicyTest, TimingAndCountLimit) {
  EXPECT_TRUE(KeyboardRepeatPolicy::withinLimit(128));
  EXPECT_FALSE(KeyboardRepeatPolicy::withinLimit(129));
  EXPECT_EQ(KeyboardRepeatPolicy::kInitialDelay, std::chrono::milliseconds(400));
  EXPECT_EQ(KeyboardRepeatPolicy::kInterval, std::chrono::milliseconds(33));
  EXPECT_DOUBLE_EQ(std::chrono::duration<double>(KeyboardRepeatPolicy::kInterval).count(), 0.033);
  // Repeats count from 1: the first is due after the initial 400 ms, the third two intervals
  // later, 1,000,000 + 400,000 + 2 × 33,000 = 1,466,000.
  EXPECT_EQ(KeyboardRepeatPolicy::repeatDueMicros(1'000'000, 1), 1'400'000u);
  EXPECT_EQ(KeyboardRepeatPolicy::repeatDueMicros(1'000'000, 3), 1'466'000u);
}

}  // namespace
}  // namespace vesk::input
