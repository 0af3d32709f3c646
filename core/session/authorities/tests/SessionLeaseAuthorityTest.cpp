/*
 * Tests the lease state machine with hand-picked times in whole seconds, so results are exact and
 * no clock is involved. The usual path is activate, then beginRenewal once the window opens, then
 * acceptRenewal or recordRenewalFailure with the token just received. Some cases build a lease
 * through the memberwise constructor to start in the middle of a renewal or at a numeric limit.
 * The rest covers expiry, revoke, reset, and the text and JSON forms.
 */
#include "core/session/authorities/SessionLeaseAuthority.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vesk::session {
namespace {

using Phase = SessionLeaseAuthority::Phase;
using Token = SessionLeaseAuthority::RenewalToken;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// Verify activation and the start of the renewal window.
TEST(SessionLeaseAuthorityTest, ActivationSetsTheRenewalWindow) {
  struct Case {
    std::int64_t now;
    bool alive;
    Phase phase;
    std::optional<std::int64_t> next;
  };
  // The window opens at 1000 - 300 = 700. At 800 that moment has passed, so the renewal is due
  // immediately, at 800 rather than 700. A lease whose expiry equals now is already over.
  for (const Case& c : {Case{500, true, Phase::active, 700}, Case{800, true, Phase::active, 800},
                        Case{1000, false, Phase::expired, std::nullopt},
                        Case{1200, false, Phase::expired, std::nullopt}}) {
    SCOPED_TRACE(c.now);
    SessionLeaseAuthority lease;
    EXPECT_EQ(lease.activate(1000, c.now), c.alive);
    EXPECT_EQ(lease.phase(), c.phase);
    EXPECT_EQ(lease.nextRenewalAt(), c.next);
    EXPECT_EQ(lease.expiresAt(), 1000);
    EXPECT_EQ(lease.sessionGeneration(), 1u);
  }
}

// Verify one lease's life: renewal, retries with back-off, stale answers, acceptance.
TEST(SessionLeaseAuthorityTest, RenewsWithRetriesAndRefusesStaleAnswers) {
  SessionLeaseAuthority lease;
  ASSERT_TRUE(lease.activate(1000, 500));
  EXPECT_FALSE(lease.isRenewalDue(699));
  // Asking too early is harmless: no token is issued and the lease stays active.
  EXPECT_EQ(lease.beginRenewal(699), std::nullopt);
  EXPECT_EQ(lease.phase(), Phase::active);

  const auto first = lease.beginRenewal(700);
  EXPECT_EQ(first, (Token{1, 1, 1}));
  EXPECT_EQ(lease.phase(), Phase::renewing);
  EXPECT_TRUE(lease.awaitingRenewalAcceptance());
  // While an attempt is outstanding a second one is refused, so two requests cannot both hold a
  // current token.
  EXPECT_EQ(lease.beginRenewal(701), std::nullopt);

  EXPECT_TRUE(lease.recordRenewalFailure(*first, 710));
  // The first failure waits 2 s, counted from the time of the failure and not from the start of
  // the attempt: 710 + 2 = 712.
  EXPECT_EQ(lease.nextRenewalAt(), 712);
  EXPECT_EQ(lease.phase(), Phase::active);
  EXPECT_FALSE(lease.recordRenewalFailure(*first, 711));  // the phase is no longer renewing
  EXPECT_EQ(lease.beginRenewal(711), std::nullopt);

  const auto second = lease.beginRenewal(712);
  EXPECT_EQ(second, (Token{1, 1, 2}));
  // The lease is renewing again and the first token differs from the second in its attempt number
  // alone, which is enough to refuse it. The refused answers leave the attempt open, so the valid
  // one below still succeeds.
  EXPECT_FALSE(lease.acceptRenewal(*first, 2000, 720));
  EXPECT_FALSE(lease.acceptRenewal(*second, 1000, 720));  // not later than the old expiry
  EXPECT_FALSE(lease.acceptRenewal(*second, 720, 720));   // already over at now
  EXPECT_TRUE(lease.acceptRenewal(*second, 2000, 720));
  EXPECT_EQ(lease.phase(), Phase::active);
  EXPECT_EQ(lease.expiresAt(), 2000);
  EXPECT_EQ(lease.nextRenewalAt(), 1700);
  EXPECT_EQ(lease.consecutiveFailures(), 0);
  EXPECT_FALSE(lease.awaitingRenewalAcceptance());

  // The next renewal is a new renewal generation.
  EXPECT_EQ(lease.beginRenewal(1700), (Token{1, 2, 3}));
}

// Verify the back-off ladder, the expiry cap and expiry through a late failure.
TEST(SessionLeaseAuthorityTest, BacksOffAndNeverRetriesPastTheExpiry) {
  SessionLeaseAuthority lease;
  ASSERT_TRUE(lease.activate(100'000, 0));
  // This is the first due time, 100000 - 300. The delays add up to 242 s and end at 99942, so the
  // expiry cap never shortens a step of the ladder.
  std::int64_t now = 99'700;
  const std::vector<std::int64_t> delays = {2, 4, 8, 16, 32, 60, 60, 60};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    const auto token = lease.beginRenewal(now);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->renewalGeneration, 1u);
    EXPECT_EQ(token->attemptGeneration, i + 1);
    ASSERT_TRUE(lease.recordRenewalFailure(*token, now));
    EXPECT_EQ(lease.nextRenewalAt(), now + delays[i]);
    now += delays[i];
  }

  // Five failures are already recorded, so the sixth would wait 60 s, until 1050. The expiry at
  // 1000 cuts that short. Nothing is due at that moment, and beginRenewal expires the lease
  // instead of issuing a token.
  SessionLeaseAuthority capped(Phase::renewing, 1, 1, 1000, 990, 5, 6, true);
  EXPECT_TRUE(capped.recordRenewalFailure(Token{1, 1, 6}, 990));
  EXPECT_EQ(capped.nextRenewalAt(), 1000);
  EXPECT_FALSE(capped.isRenewalDue(1000));
  EXPECT_EQ(capped.beginRenewal(1000), std::nullopt);
  EXPECT_EQ(capped.phase(), Phase::expired);
  EXPECT_EQ(capped.nextRenewalAt(), std::nullopt);

  SessionLeaseAuthority late(Phase::renewing, 1, 1, 1000, 990, 0, 1, true);
  // The failure arrives exactly at the expiry, so no retry is scheduled. The result is still true
  // because the current attempt's outcome was taken.
  EXPECT_TRUE(late.recordRenewalFailure(Token{1, 1, 1}, 1000));
  EXPECT_EQ(late.phase(), Phase::expired);
  EXPECT_FALSE(late.awaitingRenewalAcceptance());
  EXPECT_EQ(late.consecutiveFailures(), 0);

  // An answer after the old expiry is still taken when nobody expired the lease meanwhile.
  SessionLeaseAuthority slowAnswer(Phase::renewing, 1, 1, 1000, 990, 0, 1, true);
  EXPECT_TRUE(slowAnswer.acceptRenewal(Token{1, 1, 1}, 5000, 1200));
  EXPECT_EQ(slowAnswer.nextRenewalAt(), 4700);

  SessionLeaseAuthority expiring;
  ASSERT_TRUE(expiring.activate(1000, 0));
  EXPECT_FALSE(expiring.expireIfNeeded(999));
  EXPECT_TRUE(expiring.expireIfNeeded(1000));
  // The result reports the change and not the state, so a lease that has already expired yields
  // false.
  EXPECT_FALSE(expiring.expireIfNeeded(1001));
}

// Verify revoke and reset: both move the session generation so every earlier token is refused.
TEST(SessionLeaseAuthorityTest, RevokeAndResetInvalidateTokens) {
  SessionLeaseAuthority lease;
  ASSERT_TRUE(lease.activate(1000, 500));
  const auto token = lease.beginRenewal(700);
  ASSERT_TRUE(token);
  lease.revoke();
  EXPECT_EQ(lease.phase(), Phase::revoked);
  EXPECT_EQ(lease.expiresAt(), 1000);
  EXPECT_EQ(lease.sessionGeneration(), 2u);
  // The token carries session generation 1 and revoke moved the lease to 2, so late outcomes of
  // the running request are refused.
  EXPECT_FALSE(lease.isCurrent(*token));
  EXPECT_FALSE(lease.acceptRenewal(*token, 2000, 720));
  EXPECT_FALSE(lease.recordRenewalFailure(*token, 720));
  EXPECT_EQ(lease.beginRenewal(800), std::nullopt);
  EXPECT_EQ(lease.phase(), Phase::revoked);

  lease.reset();
  // Reset clears the renewal and attempt counters but advances the session generation. If that
  // were cleared too, the next lease could issue {1, 1, 1} again and match an old token; here it
  // issues {4, 1, 1}.
  EXPECT_EQ(lease, SessionLeaseAuthority(Phase::idle, 3, 0, std::nullopt, std::nullopt, 0, 0, false));
  ASSERT_TRUE(lease.activate(5000, 0));
  EXPECT_EQ(lease.sessionGeneration(), 4u);
  EXPECT_EQ(lease.beginRenewal(4700), (Token{4, 1, 1}));
}

// Verify that generations wrap to 1 and times saturate at the ends of the signed range.
TEST(SessionLeaseAuthorityTest, WrapsGenerationsAndSaturatesTimes) {
  SessionLeaseAuthority lease(Phase::idle, kMax, 0, std::nullopt, std::nullopt, 0, 0, false);
  ASSERT_TRUE(lease.activate(1000, 0));
  EXPECT_EQ(lease.sessionGeneration(), 1u);

  // No renewal is awaiting acceptance, so this begins a new one, and the renewal and attempt
  // counters both step from the largest value to 1.
  SessionLeaseAuthority renewing(Phase::active, 5, kMax, 1000, 700, 0, kMax, false);
  EXPECT_EQ(renewing.beginRenewal(700), (Token{5, 1, 1}));

  SessionLeaseAuthority early;
  // Subtracting the 300 s lead from an expiry 10 s above the minimum would overflow, so the due
  // time stops at the minimum.
  ASSERT_TRUE(early.activate(kMin64 + 10, kMin64));
  EXPECT_EQ(early.nextRenewalAt(), kMin64);

  SessionLeaseAuthority far(Phase::renewing, 1, 1, kMax64, 0, 0, 1, true);
  // One second before the maximum the lease is still alive, but adding the 2 s delay would
  // overflow; the retry lands on the maximum.
  EXPECT_TRUE(far.recordRenewalFailure(Token{1, 1, 1}, kMax64 - 1));
  EXPECT_EQ(far.nextRenewalAt(), kMax64);
}

// Verify raw values and the token's JSON form, members in order.
TEST(SessionLeaseAuthorityTest, RawValuesAndTokenJSON) {
  for (auto phase : SessionLeaseAuthority::kAllPhases) {
    EXPECT_EQ(sessionLeasePhaseFromRawValue(rawValue(phase)), phase);
  }
  EXPECT_EQ(rawValue(Phase::renewing), "renewing");
  EXPECT_EQ(sessionLeasePhaseFromRawValue("RENEWING"), std::nullopt);
  const Token token{3, 2, 1};
  EXPECT_EQ(token.toJSON().dump(), R"({"sessionGeneration":3,"renewalGeneration":2,"attemptGeneration":1})");
  // toJSON returns an ordered_json while fromJSON takes a plain json, so the round trip goes
  // through text.
  EXPECT_EQ(*Token::fromJSON(nlohmann::json::parse(token.toJSON().dump())), token);
  const auto missing = Token::fromJSON(nlohmann::json::parse(R"({"sessionGeneration":3,"renewalGeneration":2})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, DecodingError::Kind::keyNotFound);
  EXPECT_EQ(missing.error().key, "attemptGeneration");
  // Both tokens hold the same three numbers, so the hash must depend on their positions; a plain
  // sum or xor would make them collide.
  EXPECT_NE(std::hash<Token>{}(Token{1, 2, 3}), std::hash<Token>{}(Token{3, 2, 1}));
}

}  // namespace
}  // namespace vesk::session
