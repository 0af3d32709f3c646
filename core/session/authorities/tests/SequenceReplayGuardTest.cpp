#include "core/session/authorities/SequenceReplayGuard.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vesk::session {
namespace {

// Verify the window size floor.
TEST(SequenceReplayGuardTest, WindowIsAtLeast32) {
  for (auto [requested, window] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 32}, {1, 32}, {32, 32}, {100, 100}}) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(SequenceReplayGuard(requested).windowSize(), window);
  }
}

// Verify acceptance and rejection along one stream of numbers.
TEST(SequenceReplayGuardTest, AcceptsEachRecentNumberOnce) {
  SequenceReplayGuard guard(32);
  const std::vector<std::pair<std::uint64_t, bool>> stream = {
      {1, true},  {2, true},    {3, true},   {2, false},  {0, false},  {32, true}, {5, true},
      {100, true}, {68, false}, {69, true},  {69, false}, {150, true}, {100, false}, {118, false},
      {119, true}, {149, true}, {151, true}, {1000, true}, {968, false}, {969, true}};
  for (const auto& [sequence, accepted] : stream) {
    SCOPED_TRACE(sequence);
    EXPECT_EQ(guard.accept(sequence), accepted);
  }
  EXPECT_EQ(guard.highest(), 1000u);
  EXPECT_EQ(guard.recent(), (std::set<std::uint64_t>{969, 1000}));
}

// Verify the edges: no too-old rule while the highest is within the window, and the top of the
// 64-bit range.
TEST(SequenceReplayGuardTest, HandlesTheEdgesOfTheRange) {
  SequenceReplayGuard guard(32);
  EXPECT_TRUE(guard.accept(32));
  EXPECT_TRUE(guard.accept(1));
  EXPECT_TRUE(guard.accept(31));
  EXPECT_EQ(guard.recent().size(), 3u);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(guard.accept(max));
  EXPECT_FALSE(guard.accept(max));
  EXPECT_FALSE(guard.accept(max - 32));
  EXPECT_TRUE(guard.accept(max - 31));
  EXPECT_EQ(guard.recent(), (std::set<std::uint64_t>{max - 31, max}));
}

// Verify that reset forgets numbers but keeps the window.
TEST(SequenceReplayGuardTest, ResetForgetsNumbers) {
  SequenceReplayGuard guard(100);
  EXPECT_TRUE(guard.accept(7));
  guard.reset();
  EXPECT_EQ(guard.highest(), 0u);
  EXPECT_TRUE(guard.recent().empty());
  EXPECT_TRUE(guard.accept(7));
  EXPECT_EQ(guard.windowSize(), 100u);

  guard.setHighest(500);
  guard.setRecent({450, 500});
  EXPECT_FALSE(guard.accept(400));
  EXPECT_FALSE(guard.accept(450));
  EXPECT_TRUE(guard.accept(401));
}

}  // namespace
}  // namespace vesk::session
