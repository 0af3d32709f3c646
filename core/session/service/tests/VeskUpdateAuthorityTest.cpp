/*
 * Checks two decisions drawn from one service configuration: whether a client build may be used at
 * all, and which update notice it should be shown. Both calls take the configuration, the
 * platform, the local build and a protocol number. The helpers supply a baseline of minimum builds
 * and URLs, to which single tests add a rollout, a protocol change or a missing URL. Results are
 * mostly compared as whole values, so a wrong build, date or URL fails a test just as a wrong
 * level does.
 */
#include "core/session/service/VeskCompatibilityAuthority.h"
#include "core/session/service/VeskUpdateAuthority.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::session {
namespace {

using namespace std::chrono;
using Level = VeskUpdateNotice::Level;

// The tests pass 1 as the client's protocol, so the default matches and 2 gives a mismatch. The
// minimums differ, 50 for pad and 100 for host, so a result taken from the wrong platform shows.
VeskServiceConfiguration configuration(std::uint32_t protocolMajor = 1) {
  VeskServiceConfiguration c;
  c.protocolMajor = protocolMajor;
  c.minimumPadBuild = 50;
  c.minimumHostBuild = 100;
  c.padUpdateURL = "https://apps.apple.com/app/id1";
  c.hostUpdateURL = "https://vesk.app/host";
  return c;
}

// The first slot is the pad's rollout and the second the host's.
VeskServiceConfiguration withHostRollout(VeskUpdateRollout rollout) {
  auto c = configuration();
  c.updates = VeskUpdateRollouts{std::nullopt, rollout};
  return c;
}

// Verify the compatibility decision.
TEST(VeskCompatibilityAuthorityTest, DecidesFromProtocolAndMinimumBuild) {
  using D = VeskCompatibilityDecision;
  // Build 1000 is far above the host minimum of 100, so only the protocol, 2 against 1, can cause
  // this result.
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(2), VeskClientPlatform::host, 1000, 1),
            D::incompatibleProtocol());
  // The minimum itself is accepted: 100 passes and 99 does not, as with 50 and 49 on the pad.
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(), VeskClientPlatform::host, 100, 1), D::compatible());
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(), VeskClientPlatform::host, 99, 1),
            D::updateLocal(VeskClientPlatform::host, "https://vesk.app/host"));
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(), VeskClientPlatform::pad, 49, 1),
            D::updateLocal(VeskClientPlatform::pad, "https://apps.apple.com/app/id1"));
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(), VeskClientPlatform::pad, 50, 1), D::compatible());
  // A negative build counts as below the minimum rather than as unknown.
  EXPECT_EQ(VeskCompatibilityAuthority::evaluate(configuration(), VeskClientPlatform::host, -5, 1).kind,
            D::Kind::updateLocal);
  // Equality has to cover both the URL and the platform, or the expectations above would accept a
  // wrong one.
  EXPECT_NE(D::updateLocal(VeskClientPlatform::host, std::nullopt), D::updateLocal(VeskClientPlatform::host, "x"));
  EXPECT_NE(D::updateLocal(VeskClientPlatform::host, "x"), D::updateLocal(VeskClientPlatform::pad, "x"));
}

// Verify the notice for each level along the rollout table.
TEST(VeskUpdateAuthorityTest, ChoosesTheNoticeLevel) {
  const sys_seconds date = sys_days(year(2027) / 1 / 15) + hours(8);
  // Ties the calendar date to the epoch second in the rollout, so a failing scheduled case cannot
  // come from a miscalculated date.
  ASSERT_EQ(date.time_since_epoch().count(), 1'800'000'000);
  // Build 105 is under 110, so it gets the dated notice; 115 has passed 110 but not 120, so it
  // gets the recommendation; 120 needs nothing.
  const auto rollout = withHostRollout({120, 110, 1'800'000'000});
  auto noURL = configuration();
  noURL.hostUpdateURL.reset();

  struct Case {
    const char* name;
    VeskServiceConfiguration configuration;
    std::int64_t localBuild;
    std::optional<VeskUpdateNotice> expected;
  };
  const std::optional<std::string> url = "https://vesk.app/host";
  // A required notice names the minimum, 100, even when a protocol mismatch meets build 5000.
  // Without a positive date the 110 threshold is ignored, so 105 is measured only against the
  // recommended build: 120 gives a recommendation, 100 gives nothing.
  const std::vector<Case> cases = {
      {"protocol mismatch is required whatever the build", configuration(2), 5000,
       VeskUpdateNotice{Level::required, 100, std::nullopt, url}},
      {"below the minimum", configuration(), 99, VeskUpdateNotice{Level::required, 100, std::nullopt, url}},
      {"below the minimum without URL", noURL, 99, VeskUpdateNotice{Level::required, 100, std::nullopt, std::nullopt}},
      {"at the minimum without rollouts", configuration(), 100, std::nullopt},
      {"scheduled", rollout, 105, VeskUpdateNotice{Level::scheduled, 110, date, url}},
      {"recommended", rollout, 115, VeskUpdateNotice{Level::recommended, 120, std::nullopt, url}},
      {"current", rollout, 120, std::nullopt},
      {"no date means recommended", withHostRollout({120, 110, std::nullopt}), 105,
       VeskUpdateNotice{Level::recommended, 120, std::nullopt, url}},
      {"zero date means recommended", withHostRollout({120, 110, 0}), 105,
       VeskUpdateNotice{Level::recommended, 120, std::nullopt, url}},
      {"negative date means recommended", withHostRollout({120, 110, -1}), 105,
       VeskUpdateNotice{Level::recommended, 120, std::nullopt, url}},
      {"first second counts as a date", withHostRollout({120, 110, 1}), 105,
       VeskUpdateNotice{Level::scheduled, 110, sys_seconds(seconds(1)), url}},
      {"below scheduled minimum but no date and above recommended", withHostRollout({100, 110, std::nullopt}), 105,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VeskUpdateAuthority::notice(c.configuration, VeskClientPlatform::host, c.localBuild, 1), c.expected);
  }

  // Each platform reads only its own rollout: host build 100 gets no notice, while pad build 60
  // passes its minimum of 50 but is under 800.
  auto padOnly = configuration();
  padOnly.updates = VeskUpdateRollouts{VeskUpdateRollout{900, 800, 1}, std::nullopt};
  EXPECT_EQ(VeskUpdateAuthority::notice(padOnly, VeskClientPlatform::host, 100, 1), std::nullopt);
  EXPECT_EQ(VeskUpdateAuthority::notice(padOnly, VeskClientPlatform::pad, 60, 1),
            (VeskUpdateNotice{Level::scheduled, 800, sys_seconds(seconds(1)), "https://apps.apple.com/app/id1"}));
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_TRUE((VeskUpdateNotice{Level::required, 1, std::nullopt, std::nullopt}.isRequired()));
  EXPECT_FALSE((VeskUpdateNotice{Level::scheduled, 1, std::nullopt, std::nullopt}.isRequired()));
}

}  // namespace
}  // namespace vesk::session
