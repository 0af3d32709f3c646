/*
 * Drives a SessionLifecycleAuthority through its operations and checks the phase, generation and
 * token each step leaves behind. The table test builds a fresh authority per row and goes through
 * apply, which presents the current token, so a refusal there comes from the phase alone. The
 * second test instead keeps old tokens across begin, stop and begin again, so refusals there come
 * from staleness. The last one covers the top of the counter and the text and JSON forms.
 */
#include "core/session/authorities/SessionLifecycleAuthority.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vesk::session {
namespace {

using Phase = SessionLifecycleAuthority::Phase;
using Token = SessionLifecycleAuthority::Token;
// At this value a plain increment would give 0, the number that must not become a token, so it is
// the starting point for the wrap checks.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// beginStop has two entries because its token is optional: one passes the current token, the other
// passes none. The position in this list is also the number printed in a failing row's trace.
enum class Op { begin, markActive, beginRecovery, fail, beginStop, beginStopWithoutToken, finishStop };

// Runs `op` with the authority's current token and reports whether it was taken.
bool apply(SessionLifecycleAuthority& authority, Op op) {
  // An authority that has not issued a generation has no current token. Token{0} then fills the
  // argument, and it matches nothing, so the operation is still called and can be refused.
  const Token token = authority.currentToken().value_or(Token{0});
  switch (op) {
    case Op::begin: return authority.begin().has_value();
    case Op::markActive: return authority.markActive(token);
    case Op::beginRecovery: return authority.beginRecovery(token);
    case Op::fail: return authority.fail(token);
    case Op::beginStop: return authority.beginStop(token).has_value();
    case Op::beginStopWithoutToken: return authority.beginStop(std::nullopt).has_value();
    case Op::finishStop: return authority.finishStop(token);
  }
  // Reached only by a value outside the enumerators, which counts as refused.
  return false;
}

// Verify every cell of the transition table with the current token: which operations are taken
// from each phase, the phase they lead to, and which open a new generation.
TEST(SessionLifecycleAuthorityTest, FollowsTheTransitionTable) {
  struct Cell {
    Phase from;
    Op op;
    std::optional<Phase> to;  // none: refused
    // Set for the rows where begin or beginStop is taken; the other operations keep the generation
    // they found.
    bool nextGeneration;
  };
  // A stop from starting, recovering and failed is listed with a token, from active without one,
  // and from idle and stopping both ways. Note the row for fail in phase failed: it is taken
  // although the phase stays the same, unlike fail in idle or stopping, which is refused.
  const std::vector<Cell> cells = {
      {Phase::idle, Op::begin, Phase::starting, true},
      {Phase::idle, Op::markActive, std::nullopt, false},
      {Phase::idle, Op::beginRecovery, std::nullopt, false},
      {Phase::idle, Op::fail, std::nullopt, false},
      {Phase::idle, Op::beginStop, std::nullopt, false},
      {Phase::idle, Op::beginStopWithoutToken, std::nullopt, false},
      {Phase::idle, Op::finishStop, std::nullopt, false},
      {Phase::starting, Op::begin, std::nullopt, false},
      {Phase::starting, Op::markActive, Phase::active, false},
      {Phase::starting, Op::beginRecovery, std::nullopt, false},
      {Phase::starting, Op::fail, Phase::failed, false},
      {Phase::starting, Op::beginStop, Phase::stopping, true},
      {Phase::starting, Op::finishStop, std::nullopt, false},
      {Phase::active, Op::begin, std::nullopt, false},
      {Phase::active, Op::markActive, std::nullopt, false},
      {Phase::active, Op::beginRecovery, Phase::recovering, false},
      {Phase::active, Op::fail, Phase::failed, false},
      {Phase::active, Op::beginStopWithoutToken, Phase::stopping, true},
      {Phase::active, Op::finishStop, std::nullopt, false},
      {Phase::recovering, Op::begin, std::nullopt, false},
      {Phase::recovering, Op::markActive, Phase::active, false},
      {Phase::recovering, Op::beginRecovery, std::nullopt, false},
      {Phase::recovering, Op::fail, Phase::failed, false},
      {Phase::recovering, Op::beginStop, Phase::stopping, true},
      {Phase::recovering, Op::finishStop, std::nullopt, false},
      {Phase::stopping, Op::begin, std::nullopt, false},
      {Phase::stopping, Op::markActive, std::nullopt, false},
      {Phase::stopping, Op::beginRecovery, std::nullopt, false},
      {Phase::stopping, Op::fail, std::nullopt, false},
      {Phase::stopping, Op::beginStop, std::nullopt, false},
      {Phase::stopping, Op::beginStopWithoutToken, std::nullopt, false},
      {Phase::stopping, Op::finishStop, Phase::idle, false},
      {Phase::failed, Op::begin, Phase::starting, true},
      {Phase::failed, Op::markActive, std::nullopt, false},
      {Phase::failed, Op::beginRecovery, std::nullopt, false},
      {Phase::failed, Op::fail, Phase::failed, false},
      {Phase::failed, Op::beginStop, Phase::stopping, true},
      {Phase::failed, Op::finishStop, std::nullopt, false},
  };
  for (const auto& cell : cells) {
    // The operation appears as its number, so "recovering op 6" means finishStop tried while
    // recovering.
    SCOPED_TRACE(std::string(rawValue(cell.from)) + " op " + std::to_string(static_cast<int>(cell.op)));
    // Each row needs its own authority, or an accepted operation would change the phase the next
    // row starts from. Starting at 41 gives a real current token and makes the successor, 42, easy
    // to tell from a restart at 1.
    SessionLifecycleAuthority authority(cell.from, 41);
    // The result is checked apart from the phase because a phase that did not move can mean either
    // a refusal or failed staying failed.
    EXPECT_EQ(apply(authority, cell.op), cell.to.has_value());
    // For a refused row the expected phase falls back to the one it started in, so a refusal must
    // have no side effect.
    EXPECT_EQ(authority.phase(), cell.to.value_or(cell.from));
    EXPECT_EQ(authority.generation(), cell.nextGeneration ? 42u : 41u);
  }
}

// Verify that tokens of a stopped session are refused and only the stop's token finishes it.
TEST(SessionLifecycleAuthorityTest, StopMakesEarlierTokensStale) {
  // Before the first begin there is no token at all, and 0 must not pass as one even though
  // nothing else has been issued.
  SessionLifecycleAuthority authority;
  EXPECT_EQ(authority.currentToken(), std::nullopt);
  EXPECT_FALSE(authority.isCurrent(Token{0}));
  EXPECT_FALSE(authority.markActive(Token{0}));
  EXPECT_FALSE(authority.fail(Token{0}));

  const auto first = authority.begin();
  EXPECT_EQ(first, Token{1});
  // A second begin while starting is refused and uses up no number, as the generation of 1 below
  // confirms.
  EXPECT_EQ(authority.begin(), std::nullopt);
  EXPECT_EQ(authority.phase(), Phase::starting);
  EXPECT_EQ(authority.generation(), 1u);

  // The stop takes generation 2 for itself, which is what turns the token from begin stale at
  // once, before the stop has finished.
  const auto stop = authority.beginStop(first);
  EXPECT_EQ(stop, Token{2});
  EXPECT_FALSE(authority.markActive(*first));
  EXPECT_FALSE(authority.fail(*first));
  EXPECT_FALSE(authority.finishStop(*first));
  EXPECT_TRUE(authority.finishStop(*stop));
  EXPECT_EQ(authority.phase(), Phase::idle);
  // Finishing returns to idle without a new generation, so the stop's token 2 stays current and
  // the next begin gets 3.
  EXPECT_EQ(authority.currentToken(), stop);
  EXPECT_EQ(authority.begin(), Token{3});

  // A stale token cannot stop the newer session either.
  EXPECT_EQ(authority.beginStop(first), std::nullopt);
  // The refused stop must leave the newer session where it was.
  EXPECT_EQ(authority.phase(), Phase::starting);
}

// Verify the wrap to 1 and the raw values and JSON of phase and token.
TEST(SessionLifecycleAuthorityTest, WrapsToOneAndCodesAsJSON) {
  // The successor of the largest value is 1, not 0. Both begin and beginStop draw a number, so
  // each is tried at the limit.
  SessionLifecycleAuthority atMax(Phase::idle, kMax);
  EXPECT_EQ(atMax.begin(), Token{1});
  SessionLifecycleAuthority stoppingAtMax(Phase::active, kMax);
  EXPECT_EQ(stoppingAtMax.beginStop(std::nullopt), Token{1});

  // Going over kAllPhases makes each phase listed there survive the trip to text and back.
  for (auto phase : SessionLifecycleAuthority::kAllPhases) {
    EXPECT_EQ(sessionLifecyclePhaseFromRawValue(rawValue(phase)), phase);
  }
  EXPECT_EQ(rawValue(Phase::recovering), "recovering");
  // Matching is case-sensitive, and unknown text gives none instead of a default phase.
  EXPECT_EQ(sessionLifecyclePhaseFromRawValue("Idle"), std::nullopt);
  EXPECT_EQ(Token{9}.toJSON().dump(), R"({"generation":9})");
  EXPECT_EQ(*Token::fromJSON(nlohmann::json::parse(R"({"generation":9})")), Token{9});
  // A number inside quotes is not converted; the generation has to be a JSON number.
  EXPECT_FALSE(Token::fromJSON(nlohmann::json::parse(R"({"generation":"9"})")).ok());
}

}  // namespace
}  // namespace vesk::session
