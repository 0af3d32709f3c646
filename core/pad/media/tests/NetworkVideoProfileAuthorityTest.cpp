/*
 * Pins down how the authority lowers a retina selection to low latency on a constrained path and
 * later gives it back through a restore token. Times are plain numbers passed into the calls, so
 * the tests need no clock and no waiting. Each test drives its own authority through observe,
 * select, reset and restore, and checks the returned values along with the generation.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/pad/media/NetworkVideoProfileAuthority.h"

namespace vesk::media {
namespace {

using Authority = NetworkVideoProfileAuthority;
using Condition = NetworkPathCondition;
using Profile = VideoStreamProfile;

// Balanced is served unchanged even while the path is constrained, so the first observation
// requests nothing. One observe and two selects take the generation from 0 to 3.
TEST(NetworkVideoProfileAuthorityTest, SelectingWhileConstrainedServesRetinaAsLowLatency) {
  Authority authority(Profile::balanced);
  EXPECT_EQ(authority.generation(), 0u);
  EXPECT_EQ(authority.observe(Condition::constrained, 0, 0).requestedProfile, std::nullopt);
  EXPECT_EQ(authority.select(Profile::retina), Profile::lowLatency);
  EXPECT_EQ(authority.selectedProfile(), Profile::retina);
  EXPECT_EQ(authority.select(Profile::balanced), Profile::balanced);
  EXPECT_EQ(authority.generation(), 3u);
}

TEST(NetworkVideoProfileAuthorityTest, DowngradeThenDelayedRestore) {
  Authority authority(Profile::retina);
  EXPECT_EQ(authority.observe(Condition::constrained, 10, 0),
            (Authority::Observation{Profile::lowLatency, std::nullopt, true}));
  EXPECT_EQ(authority.observe(Condition::offline, 20, 0), (Authority::Observation{std::nullopt, std::nullopt, true}));
  // The offline observation in between does not lose the earlier downgrade, so a token is still
  // issued. Its deadline is the observation time plus the delay: 1,000,000 + 3,000,000 =
  // 4,000,000.
  const auto normal = authority.observe(Condition::normal, 1'000'000, 3'000'000);
  ASSERT_TRUE(normal.restoreToken);
  EXPECT_EQ(normal.requestedProfile, std::nullopt);
  EXPECT_TRUE(normal.shouldRecoverTransport);
  EXPECT_EQ(normal.restoreToken->deadlineMicros, 4'000'000u);
  EXPECT_EQ(normal.restoreToken->generation, authority.generation());
  EXPECT_EQ(authority.requestedProfile(), Profile::lowLatency);

  // Redeeming one microsecond early gives nothing but leaves the token usable, and the deadline
  // itself already counts as reached.
  EXPECT_EQ(authority.restore(*normal.restoreToken, 3'999'999), std::nullopt);
  const auto generation = authority.generation();
  EXPECT_EQ(authority.restore(*normal.restoreToken, 4'000'000), Profile::retina);
  EXPECT_EQ(authority.requestedProfile(), Profile::retina);
  // Redeeming a token leaves the generation as it was, unlike the events in the next test.
  EXPECT_EQ(authority.generation(), generation);
  // Already restored: a second redemption gives nothing.
  EXPECT_EQ(authority.restore(*normal.restoreToken, 5'000'000), std::nullopt);
}

TEST(NetworkVideoProfileAuthorityTest, AnyLaterEventInvalidatesTheToken) {
  struct Case {
    const char* name;
    void (*event)(Authority&);
  };
  const Case cases[] = {
      {"observe normal", [](Authority& a) { (void)a.observe(Condition::normal, 0, 0); }},
      {"select", [](Authority& a) { (void)a.select(Profile::retina); }},
      {"reset", [](Authority& a) { a.reset(Profile::retina); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Authority authority(Profile::retina);
    (void)authority.observe(Condition::constrained, 0, 0);
    const auto token = authority.observe(Condition::normal, 0, 100).restoreToken;
    ASSERT_TRUE(token);
    c.event(authority);
    // The token was due at 100, so a refusal at 1,000 cannot come from redeeming it too early.
    EXPECT_EQ(authority.restore(*token, 1'000), std::nullopt);
  }
}

// Covers both ways of having nothing to restore: retina that never met a constrained path, and
// balanced that met one but was not lowered.
TEST(NetworkVideoProfileAuthorityTest, NormalPathWithoutADowngradeHasNoToken) {
  Authority authority(Profile::retina);
  EXPECT_EQ(authority.observe(Condition::normal, 5, 5), (Authority::Observation{std::nullopt, std::nullopt, true}));
  Authority balanced(Profile::balanced);
  (void)balanced.observe(Condition::constrained, 0, 0);
  EXPECT_EQ(balanced.observe(Condition::normal, 5, 5), (Authority::Observation{std::nullopt, std::nullopt, true}));
}

TEST(NetworkVideoProfileAuthorityTest, RestoreDeadlineSaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  Authority authority(Profile::retina);
  (void)authority.observe(Condition::constrained, 0, 0);
  // A wrapping sum would give a deadline of 89, and the restore below would then succeed at once
  // instead of being refused.
  const auto token = authority.observe(Condition::normal, kMax - 10, 100).restoreToken;
  ASSERT_TRUE(token);
  EXPECT_EQ(token->deadlineMicros, kMax);
  EXPECT_EQ(authority.restore(*token, kMax - 10), std::nullopt);
}

// The profile stays the same throughout, which shows that the generation counts resets and not
// changes of profile.
TEST(NetworkVideoProfileAuthorityTest, EveryResetAdvancesTheGeneration) {
  Authority authority(Profile::retina);
  for (int i = 0; i < 3; ++i) authority.reset(Profile::retina);
  EXPECT_EQ(authority.generation(), 3u);
  EXPECT_FALSE(authority.isNetworkConstrained());
}

}  // namespace
}  // namespace vesk::media
