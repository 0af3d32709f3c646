#include <gtest/gtest.h>

#include "platform/events/XSpareKeyType.h"
#include "platform/events/tests/EightLevelKeyType.h"

namespace vesk::platform::events {
namespace {

using namespace keytype;

// The same type as xkbcommon reads it where level five is bound to nothing: the entry of Shift,
// Caps Lock and level five counts, as Shift and Caps Lock, for the sixth level.
XSpareKeyType eightLevelAlphabeticForXkbcommon() {
  const unsigned s = kShift, l = kLock, n = kNumLock, t = kLevelThree;
  std::vector<XSpareKeyType::Entry> server = {{s, 1}, {t, 2}, {s | t, 3}, {n, 4}, {s | n, 5, true}, {n | t, 6},
                                              {s | n | t, 7}, {l, 1}, {l | t, 2}, {s | l | t, 3}, {l | n, 4},
                                              {s | l | n, 5}, {l | n | t, 6}, {s | l | n | t, 7}};
  std::vector<XSpareKeyType::Entry> library = server;
  library.insert(library.begin() + 10, XSpareKeyType::Entry{s | l, 5});
  return XSpareKeyType(s | l | n | t, 8, server, library);
}

XSpareKeyType twoLevel() { return XSpareKeyType(kShift, 2, {{kShift, 1}}); }

struct ReachCase {
  const char* name;
  XSpareKeyType type;
  int level;
  unsigned usual;
  unsigned held;
  unsigned locked;
  std::optional<XSpareKeyType::Reach> expected;
};

// Verify that a level is reached the usual way while nothing is held, and under a held Shift or
// Caps Lock key another way that gives the same level (Caps Lock only where it picks the level,
// never left to capitalise) to every client, xkbcommon's included, or not at all.
TEST(XSpareKeyTypeTest, VerifyThatALevelIsReachedWhateverTheServerHoldsOrNotAtAll) {
  const unsigned all = kShift | kLock | kNumLock | kLevelThree;
  using R = XSpareKeyType::Reach;
  const ReachCase cases[] = {
      {"nothing held, first level", eightLevelAlphabetic(), 0, 0, 0, 0, R{0, 0}},
      {"nothing held, second level", eightLevelAlphabetic(), 1, kShift, 0, 0, R{kShift, 0}},
      {"Caps Lock on, first level: lifted", eightLevelAlphabetic(), 0, 0, 0, kLock, R{0, kLock}},
      {"Shift held, first level: Caps Lock latched with it", eightLevelAlphabetic(), 0, 0, kShift, 0, R{kLock, 0}},
      {"Shift held, first level, which xkbcommon reads as the sixth that way: no way",
       eightLevelAlphabeticForXkbcommon(), 0, 0, kShift, 0, std::nullopt},
      {"Shift held, second level, xkbcommon too", eightLevelAlphabeticForXkbcommon(), 1, kShift, kShift, 0,
       R{kShift, 0}},
      {"Shift held, second level", eightLevelAlphabetic(), 1, kShift, kShift, 0, R{kShift, 0}},
      {"Shift held, third level: no way", eightLevelAlphabetic(), 2, kLevelThree, kShift, 0, std::nullopt},
      {"Shift held, fifth level: only with Shift kept for the client", eightLevelAlphabetic(), 4, kNumLock, kShift, 0,
       std::nullopt},
      {"Shift held, sixth level", eightLevelAlphabetic(), 5, kShift | kLock | kNumLock, kShift, 0,
       R{kShift | kLock | kNumLock, 0}},
      {"Caps Lock key held, first level", eightLevelAlphabetic(), 0, 0, kLock, kLock, R{kShift, 0}},
      {"Shift held, Caps Lock on, first level", eightLevelAlphabetic(), 0, 0, kShift, kLock, R{0, 0}},
      {"level three held, third level", eightLevelAlphabetic(), 2, kLevelThree, kLevelThree, 0, R{kLevelThree, 0}},
      {"level three held, first level: no way", eightLevelAlphabetic(), 0, 0, kLevelThree, 0, std::nullopt},
      {"two levels, Caps Lock key held: it would capitalise", twoLevel(), 0, 0, kLock, kLock, std::nullopt},
      {"two levels, Shift held, first level: no way", twoLevel(), 0, 0, kShift, 0, std::nullopt},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reach = c.type.reach(c.level, c.usual, c.held, c.locked, all);
    ASSERT_EQ(reach.has_value(), c.expected.has_value());
    if (!reach) continue;
    EXPECT_EQ(reach->latch, c.expected->latch);
    EXPECT_EQ(reach->lift, c.expected->lift);
    // What the server then holds gives the level.
    EXPECT_EQ(c.type.levelOf(c.held | (c.locked & ~reach->lift) | reach->latch), c.level);
    EXPECT_EQ(c.type.libraryLevelOf(c.held | (c.locked & ~reach->lift) | reach->latch), c.level);
  }
}

}  // namespace
}  // namespace vesk::platform::events
