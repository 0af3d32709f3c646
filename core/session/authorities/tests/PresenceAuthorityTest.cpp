/*
 * Tests three small state holders that protect asynchronous work against stale results. The
 * presence listener tests drive transition with a wanted state and a trigger, then check the
 * returned action, the generation and the listening flag. The authentication tests pair begin with
 * finish and show that this counter ends the process instead of wrapping. The debounce tests
 * schedule a snapshot, receive a token when the change has to wait, and commit that token once its
 * deadline has come. Times are plain numbers passed in by the test, so nothing sleeps.
 */
#include "core/session/authorities/DebouncedSnapshotAuthority.h"
#include "core/session/authorities/PresenceListenerAuthority.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace vesk::session {
namespace {

using Trigger = PresenceListenerAuthority::Trigger;
using Transition = PresenceListenerAuthority::Transition;
using Token = PresenceListenerAuthority::Token;
// Passed to constructors to place a counter at its last value, so the wrap can be tested without
// counting up to it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One row of input and the state expected straight after it. The rows run against one authority,
// so a row's generation depends on the rows before it and their order matters.
struct PresenceStep {
  bool shouldListen;
  Trigger trigger;
  Transition expected;
  std::uint64_t generation;
  bool listening;
};

// Verify the transition table: plain state changes keep a wanted listener, every other trigger
// restarts it, and stopping advances the generation.
TEST(PresenceListenerAuthorityTest, FollowsTheTransitionTable) {
  // The flag in start is true when a running listener is replaced, as for tokens 2 to 5, and false
  // when none was running, as for 1 and 7. The stop takes generation 6 itself, which is why the
  // next start gets 7.
  const std::vector<PresenceStep> steps = {
      {false, Trigger::systemWake, Transition::none(), 0, false},
      {true, Trigger::stateChanged, Transition::start(Token{1}, false), 1, true},
      {true, Trigger::stateChanged, Transition::none(), 1, true},
      {true, Trigger::systemWake, Transition::start(Token{2}, true), 2, true},
      {true, Trigger::foregroundResume, Transition::start(Token{3}, true), 3, true},
      {true, Trigger::networkChanged, Transition::start(Token{4}, true), 4, true},
      {true, Trigger::credentialRefreshed, Transition::start(Token{5}, true), 5, true},
      {false, Trigger::networkChanged, Transition::stop(), 6, false},
      {false, Trigger::stateChanged, Transition::none(), 6, false},
      {false, Trigger::credentialRefreshed, Transition::none(), 6, false},
      {true, Trigger::networkChanged, Transition::start(Token{7}, false), 7, true},
  };
  PresenceListenerAuthority authority;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    EXPECT_EQ(authority.transition(step.shouldListen, step.trigger), step.expected);
    EXPECT_EQ(authority.generation(), step.generation);
    EXPECT_EQ(authority.isListening(), step.listening);
  }
}

// Verify token currency and what a listener's own end does.
TEST(PresenceListenerAuthorityTest, TokensGoStaleAndListenerEndsOnlyWhenCurrent) {
  PresenceListenerAuthority fresh;
  // A fresh authority is at generation 0 too, so comparing numbers alone would accept this token.
  EXPECT_FALSE(fresh.isCurrent(Token{0}));

  PresenceListenerAuthority authority;
  (void)authority.transition(true, Trigger::stateChanged);
  (void)authority.transition(true, Trigger::systemWake);
  EXPECT_FALSE(authority.isCurrent(Token{1}));
  EXPECT_TRUE(authority.isCurrent(Token{2}));
  // A replaced listener may report its end late. Token 1 must not switch off the listener that
  // runs under token 2.
  EXPECT_FALSE(authority.listenerEnded(Token{1}));
  EXPECT_TRUE(authority.isListening());
  EXPECT_TRUE(authority.listenerEnded(Token{2}));
  EXPECT_FALSE(authority.isListening());
  EXPECT_FALSE(authority.isCurrent(Token{2}));
  EXPECT_FALSE(authority.listenerEnded(Token{2}));

  (void)authority.transition(true, Trigger::stateChanged);
  EXPECT_EQ(authority.transition(false, Trigger::networkChanged), Transition::stop());
  // The listener's own end took no generation: from 2, the start made 3 and the stop 4. Token 2
  // was therefore refused above while the number still matched, because nothing was listening.
  EXPECT_EQ(authority.generation(), 4u);
  EXPECT_FALSE(authority.isCurrent(Token{3}));
}

// Verify the wrap: the token after the largest generation is 1, never 0.
TEST(PresenceListenerAuthorityTest, GenerationWrapsToOne) {
  PresenceListenerAuthority starting(kMax, false);
  EXPECT_EQ(starting.transition(true, Trigger::stateChanged), Transition::start(Token{1}, false));
  // Stopping advances the counter as well, so it has to skip 0 in the same way as starting.
  PresenceListenerAuthority stopping(kMax, true);
  EXPECT_EQ(stopping.transition(false, Trigger::stateChanged), Transition::stop());
  EXPECT_EQ(stopping.generation(), 1u);
  EXPECT_FALSE(stopping.isCurrent(Token{kMax}));
}

// Verify trigger raw values and the token's JSON form.
TEST(PresenceListenerAuthorityTest, RawValuesAndTokenJSON) {
  for (auto trigger : PresenceListenerAuthority::kAllTriggers) {
    EXPECT_EQ(presenceTriggerFromRawValue(rawValue(trigger)), trigger);
  }
  EXPECT_EQ(rawValue(Trigger::systemWake), "systemWake");
  EXPECT_EQ(presenceTriggerFromRawValue("SystemWake"), std::nullopt);

  EXPECT_EQ(Token{7}.toJSON().dump(), R"({"generation":7})");
  // The largest value must stay an unsigned integer in both directions; passing through a double
  // would round it up to 18446744073709551616.
  EXPECT_EQ(Token{kMax}.toJSON().dump(), R"({"generation":18446744073709551615})");
  EXPECT_EQ(*Token::fromJSON(nlohmann::json::parse(R"({"generation":18446744073709551615})")), Token{kMax});
  // Three separate refusals: a negative number, a missing member, and an array where an object is
  // required.
  EXPECT_FALSE(Token::fromJSON(nlohmann::json::parse(R"({"generation":-1})")).ok());
  EXPECT_FALSE(Token::fromJSON(nlohmann::json::parse(R"({})")).ok());
  EXPECT_FALSE(Token::fromJSON(nlohmann::json::parse(R"([7])")).ok());

  // The repeated token collapses only if the hash and operator== agree, leaving two entries of the
  // three.
  std::unordered_set<Token> tokens = {Token{1}, Token{1}, Token{2}};
  EXPECT_EQ(tokens.size(), 2u);
}

// Verify credential generations: transitions, late finishes, and no reuse.
TEST(AuthenticationGenerationAuthorityTest, BeginsAndFinishesGenerations) {
  AuthenticationGenerationAuthority authority;
  EXPECT_EQ(authority.current(), 0u);
  EXPECT_FALSE(authority.isTransitioning());
  EXPECT_EQ(authority.begin(), 1u);
  EXPECT_EQ(authority.begin(), 2u);
  EXPECT_TRUE(authority.isTransitioning());
  // The second begin superseded generation 1, so finishing 1 late must not end the transition that
  // belongs to 2.
  authority.finish(1);
  EXPECT_TRUE(authority.isTransitioning());
  EXPECT_FALSE(authority.isCurrent(1));
  EXPECT_TRUE(authority.isCurrent(2));
  authority.finish(2);
  EXPECT_FALSE(authority.isTransitioning());

  // The largest value itself is still handed out; the death test below covers the step after it.
  AuthenticationGenerationAuthority nearEnd(kMax - 1, false);
  EXPECT_EQ(nearEnd.begin(), kMax);
}

// EXPECT_DEATH runs the statement in a child process and matches its error output, so the stop
// does not end the test run.
TEST(AuthenticationGenerationAuthorityDeathTest, IncrementPastTheLargestValueStopsTheProcess) {
  AuthenticationGenerationAuthority exhausted(kMax, false);
  EXPECT_DEATH((void)exhausted.begin(), "generation counter exhausted");
}

struct Path {
  std::string status;
  bool expensive = false;
  friend bool operator==(const Path&, const Path&) = default;
};

using Snapshots = DebouncedSnapshotAuthority<Path>;

// Verify the debounce rules along one timeline of path updates.
TEST(DebouncedSnapshotAuthorityTest, PublishesSettledChangesOnly) {
  Snapshots authority;
  // Snapshots a and c share a status and differ only in the expensive flag, so equality has to
  // cover both fields.
  const Path a{"satisfied"}, b{"unsatisfied"}, c{"satisfied", true}, d{"requiresConnection"}, e{"x"};

  // With nothing published yet there is nothing to debounce: the first snapshot is published at
  // once and no token is returned.
  EXPECT_EQ(authority.schedule(a, 0, 1000, 350000), std::nullopt);
  EXPECT_EQ(authority.publishedSnapshot(), a);

  const auto tokenB = authority.schedule(b, 0, 2000, 350000);
  ASSERT_TRUE(tokenB);
  // The deadline is the scheduling time plus the delay, 2000 + 350000 = 352000. Committing one
  // microsecond earlier is refused but keeps the change pending, and the deadline itself is
  // already late enough.
  EXPECT_EQ(*tokenB, (Snapshots::Token{0, 1, b, 352000}));
  EXPECT_EQ(authority.commit(*tokenB, 351999), std::nullopt);
  EXPECT_EQ(authority.pendingToken(), tokenB);
  EXPECT_EQ(authority.commit(*tokenB, 352000), b);
  EXPECT_EQ(authority.pendingToken(), std::nullopt);
  EXPECT_EQ(authority.commit(*tokenB, 400000), std::nullopt);

  const auto tokenC = authority.schedule(c, 0, 3000, 350000);
  const auto tokenD = authority.schedule(d, 0, 4000, 350000);
  ASSERT_TRUE(tokenC && tokenD);
  // Scheduling d replaced c, so c's token fails however late it arrives. The wait restarts with
  // the newer change: 4000 + 350000 = 354000.
  EXPECT_EQ(authority.commit(*tokenC, 10'000'000), std::nullopt);
  EXPECT_EQ(authority.commit(*tokenD, 353999), std::nullopt);
  EXPECT_EQ(authority.commit(*tokenD, 354000), d);

  // Returning to the published state cancels the pending change.
  const auto tokenE = authority.schedule(e, 0, 5000, 350000);
  ASSERT_TRUE(tokenE);
  EXPECT_EQ(authority.schedule(d, 0, 6000, 350000), std::nullopt);
  EXPECT_EQ(authority.commit(*tokenE, 10'000'000), std::nullopt);
  EXPECT_EQ(authority.publishedSnapshot(), d);

  // A forged token that differs from the pending one in any field never commits.
  const auto tokenA = authority.schedule(a, 0, 7000, 350000);
  ASSERT_TRUE(tokenA);
  auto forged = *tokenA;
  forged.snapshot = e;
  EXPECT_EQ(authority.commit(forged, 10'000'000), std::nullopt);
  forged = *tokenA;
  // At time 1 a deadline of 0 has passed, so a check of the token's own deadline would let it
  // through. The refusal has to come from comparing it with the pending token, whose deadline is
  // 357000.
  forged.deadlineMicros = 0;
  EXPECT_EQ(authority.commit(forged, 1), std::nullopt);
  EXPECT_EQ(authority.commit(*tokenA, 357000), a);
}

// Verify generations: foreign generations are refused and invalidation drops everything.
TEST(DebouncedSnapshotAuthorityTest, InvalidationDropsEarlierWork) {
  Snapshots authority;
  // An empty result means either refused or published at once, so publishedSnapshot has to be read
  // after it to tell the two apart.
  EXPECT_EQ(authority.schedule(Path{"a"}, 1, 0, 10), std::nullopt);
  EXPECT_EQ(authority.publishedSnapshot(), std::nullopt);

  EXPECT_EQ(authority.schedule(Path{"a"}, 0, 0, 10), std::nullopt);
  const auto stale = authority.schedule(Path{"b"}, 0, 0, 10);
  ASSERT_TRUE(stale);
  EXPECT_EQ(authority.invalidate(), 1u);
  EXPECT_EQ(authority.publishedSnapshot(), std::nullopt);
  EXPECT_EQ(authority.commit(*stale, 100), std::nullopt);
  EXPECT_EQ(authority.schedule(Path{"b"}, 0, 0, 10), std::nullopt);
  EXPECT_EQ(authority.publishedSnapshot(), std::nullopt);
  EXPECT_EQ(authority.schedule(Path{"c"}, 1, 0, 10), std::nullopt);
  EXPECT_EQ(authority.publishedSnapshot(), Path{"c"});

  // These generations wrap to 0, unlike the listener's, because 0 is an ordinary first generation
  // here.
  Snapshots wrapping(kMax);
  EXPECT_EQ(wrapping.invalidate(), 0u);
  EXPECT_EQ(wrapping.schedule(Path{"a"}, 0, 0, 10), std::nullopt);
  EXPECT_EQ(wrapping.publishedSnapshot(), Path{"a"});
}

}  // namespace
}  // namespace vesk::session
