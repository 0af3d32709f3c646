/*
 * Drives the recovery controller through scripted network events and compares the returned actions
 * and both attempt counters after each step. The scripts are a table of scenarios, and one loop
 * replays each on its own controller, because the counters carry over from step to step and shape
 * later results. The remaining tests cover the stored route, the sharing of action lists, the JSON
 * form of routes, and the retry and refresh times of TURN leases. All times are passed in as
 * values, so nothing here waits or reads a clock.
 */
#include "core/session/connection/ConnectionRecoveryController.h"
#include "core/session/connection/TURNLease.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::session {

// GoogleTest finds this overload by argument-dependent lookup, so it stays in the namespace of
// RecoveryAction. Inside the unnamed namespace below it would not be found, and failures would
// print less readably.
void PrintTo(const RecoveryAction& action, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the entries must follow the order of the
  // enumerators. A kind added without a name here would shift the later names or read past the
  // end.
  static constexpr const char* kNames[] = {"fail", "none", "refreshTurnCredentials", "restartICE",
                                           "reconnectSignaling", "resumeMedia"};
  *os << kNames[static_cast<int>(action.kind())];
  if (action.kind() == RecoveryAction::Kind::fail) *os << "(" << action.reason() << ")";
}

namespace {

using Actions = std::vector<RecoveryAction>;
using T = NetworkTransition;

// List order is part of the expectation, since vectors compare element by element: credentials are
// refreshed before ICE restarts.
const Actions kRestart = {RecoveryAction::refreshTurnCredentials(), RecoveryAction::restartICE()};
const Actions kReconnect = {RecoveryAction::reconnectSignaling()};
const Actions kFull = {RecoveryAction::refreshTurnCredentials(), RecoveryAction::restartICE(),
                       RecoveryAction::reconnectSignaling(), RecoveryAction::resumeMedia()};
// Unlike kFull, this has neither an ICE restart nor a media step, and the table below counts it as
// a signaling attempt only.
const Actions kIceFailedRecovery = {RecoveryAction::refreshTurnCredentials(), RecoveryAction::reconnectSignaling()};
const Actions kResume = {RecoveryAction::resumeMedia()};

// Copies the returned view into a vector, which has the element-wise equality that EXPECT_EQ
// needs. Each call advances the controller's counters, so call it once per step.
Actions run(ConnectionRecoveryController& controller, const NetworkTransition& transition) {
  const auto span = controller.actions(transition);
  return Actions(span.begin(), span.end());
}

struct Step {
  NetworkTransition transition;
  Actions expected;
  // Both counters are running totals after the step, not the change it made.
  std::int64_t restartAttempts;
  std::int64_t signalingAttempts;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Verify that each sequence of events yields the fixed action lists and counters of the rule
// table, including what happens after a give-up and after a new connection.
TEST(ConnectionRecoveryControllerTest, FollowsTheRuleTableAcrossSequences) {
  // In the first scenario two path changes use up the ICE restarts, the next two reconnect
  // signaling, and the fifth fails. The failing step still counts, so signaling reads 3 there and
  // 4 after one more event. The fail reason follows the latest event: after "retry_exhausted", an
  // ICE failure reports "ice_failed".
  const std::vector<Scenario> scenarios = {
      {"path changes spend two restarts, then signaling, then give up",
       {{T::pathChanged(), kRestart, 1, 0},
        {T::pathChanged(), kRestart, 2, 0},
        {T::pathChanged(), kReconnect, 2, 1},
        {T::pathChanged(), kReconnect, 2, 2},
        {T::pathChanged(), {RecoveryAction::fail("reconnect_exhausted")}, 2, 3},
        {T::iceDisconnected(), {RecoveryAction::fail("reconnect_exhausted")}, 2, 4}}},
      {"ice failures reconnect twice, then give up",
       {{T::iceFailed(), kIceFailedRecovery, 0, 1},
        {T::iceFailed(), kIceFailedRecovery, 0, 2},
        {T::iceFailed(), {RecoveryAction::fail("ice_failed")}, 0, 3}}},
      {"foreground returns run full recovery and consume a restart",
       {{T::appForegrounded(), kFull, 1, 1},
        {T::controlChannelUnavailable(), kFull, 2, 2},
        {T::appForegrounded(), {RecoveryAction::fail("foreground_reconnect_exhausted")}, 2, 3}}},
      {"a foreground return spends the restart budget of a later path change",
       {{T::appForegrounded(), kFull, 1, 1},
        {T::pathChanged(), kRestart, 2, 1},
        {T::pathChanged(), kReconnect, 2, 2},
        {T::pathChanged(), {RecoveryAction::fail("reconnect_exhausted")}, 2, 3}}},
      {"retry timers reconnect twice, then give up",
       {{T::retryTimerFired(), kReconnect, 0, 1},
        {T::retryTimerFired(), kReconnect, 0, 2},
        {T::retryTimerFired(), {RecoveryAction::fail("retry_exhausted")}, 0, 3},
        {T::iceFailed(), {RecoveryAction::fail("ice_failed")}, 0, 4}}},
      {"lease expiry never counts and never fails",
       {{T::turnLeaseExpiring(), kRestart, 0, 0},
        {T::turnLeaseExpiring(), kRestart, 0, 0},
        {T::iceFailed(), kIceFailedRecovery, 0, 1},
        {T::turnLeaseExpiring(), kRestart, 0, 1}}},
      {"connecting after an exhausted run starts afresh",
       {{T::pathChanged(), kRestart, 1, 0},
        {T::pathChanged(), kRestart, 2, 0},
        {T::retryTimerFired(), kReconnect, 2, 1},
        {T::retryTimerFired(), kReconnect, 2, 2},
        {T::retryTimerFired(), {RecoveryAction::fail("retry_exhausted")}, 2, 3},
        {T::connected(ConnectionRoute::turnTLS), kResume, 0, 0},
        {T::iceDisconnected(), kRestart, 1, 0}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A new controller per scenario starts both counters at zero, so the order of scenarios does
    // not matter.
    ConnectionRecoveryController controller;
    int index = 0;
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      // This has to run before the two counter checks, because it is the call that applies the
      // transition.
      EXPECT_EQ(run(controller, step.transition), step.expected);
      EXPECT_EQ(controller.restartAttempts(), step.restartAttempts);
      EXPECT_EQ(controller.signalingAttempts(), step.signalingAttempts);
    }
  }
}

// Verify that the route is kept from the last connection and that reset clears everything.
TEST(ConnectionRecoveryControllerTest, KeepsRouteAndResets) {
  ConnectionRecoveryController controller;
  EXPECT_EQ(controller.route(), std::nullopt);
  // Connecting stores the route and also yields an action of its own: media resumes.
  EXPECT_EQ(run(controller, T::connected(ConnectionRoute::direct)), kResume);
  EXPECT_EQ(controller.route(), ConnectionRoute::direct);
  (void)controller.actions(T::pathChanged());
  (void)controller.actions(T::iceFailed());
  // The path change spent a restart and the ICE failure a signaling attempt, so the zeros below
  // come from the reset and not from an untouched controller.
  controller.reset();
  EXPECT_EQ(controller.route(), std::nullopt);
  EXPECT_EQ(controller.restartAttempts(), 0);
  EXPECT_EQ(controller.signalingAttempts(), 0);
}

// Verify that results are the shared constant lists (nothing is built per call) and that the
// fail reason takes part in equality.
TEST(ConnectionRecoveryControllerTest, ReturnsSharedConstantLists) {
  ConnectionRecoveryController a;
  ConnectionRecoveryController b;
  // Equal addresses, not just equal contents, show the sharing, here across two controllers and
  // two different transitions.
  EXPECT_EQ(a.actions(T::turnLeaseExpiring()).data(), b.actions(T::pathChanged()).data());
  EXPECT_NE(RecoveryAction::fail("ice_failed"), RecoveryAction::fail("retry_exhausted"));
  EXPECT_EQ(RecoveryAction::restartICE(), RecoveryAction::restartICE());
  // The route takes part in the equality of transitions, just as the reason does for actions.
  EXPECT_NE(T::connected(ConnectionRoute::local), T::connected(ConnectionRoute::turnUDP));
}

// Verify that routes code as their exact raw strings, and that other letter case fails.
TEST(ConnectionRouteTest, CodesAsExactRawValue) {
  for (auto route : {ConnectionRoute::local, ConnectionRoute::direct, ConnectionRoute::turnUDP,
                     ConnectionRoute::turnTLS}) {
    SCOPED_TRACE(std::string(rawValue(route)));
    const nlohmann::json json = route;
    // The JSON form is a bare string, not an object around it.
    EXPECT_EQ(json, std::string(rawValue(route)));
    EXPECT_EQ(json.get<ConnectionRoute>(), route);
  }
  EXPECT_EQ(rawValue(ConnectionRoute::turnUDP), "turnUDP");
  EXPECT_EQ(connectionRouteFromRawValue("turnudp"), std::nullopt);
  EXPECT_THROW(nlohmann::json("turnudp").get<ConnectionRoute>(), nlohmann::json::exception);
  // A value of the wrong JSON type fails with the same exception family as an unknown name.
  EXPECT_THROW(nlohmann::json(3).get<ConnectionRoute>(), nlohmann::json::exception);
}

// Verify the retry ladder, including counts that would overflow if lowered without clamping.
TEST(TURNRefreshScheduleTest, RetryDelayLadder) {
  // The delay depends on the failure count: up to 1 gives 5, 2 gives 15, 3 gives 30, and 4 or more
  // stays at 60.
  const std::vector<std::pair<std::int64_t, double>> cases = {
      {std::numeric_limits<std::int64_t>::min(), 5}, {-5, 5}, {0, 5}, {1, 5}, {2, 15}, {3, 30}, {4, 60},
      {1000, 60}, {std::numeric_limits<std::int64_t>::max(), 60}};
  for (const auto& [failures, delay] : cases) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(TURNRefreshSchedule::retryDelay(failures), delay);
  }
  EXPECT_EQ(TURNRefreshSchedule::kRefreshInterval, 2700);
}

// Verify refreshAt = issuedAt + min(0.75 * ttl, 2700 s) and that the instant itself is due.
TEST(TURNLeaseTest, RefreshesAtThreeQuartersCappedAt2700Seconds) {
  using namespace std::chrono;
  const system_clock::time_point issued = system_clock::time_point(seconds(1'800'000'000));
  // A ttl of 3600 lands exactly on the cap (0.75 * 3600 = 2700), 7200 would give 5400 and is
  // capped, and 600 gives 450. Negative and NaN lifetimes count as 0, so such a lease is due from
  // the moment of issue. Huge and infinite ones must be capped before conversion to clock ticks,
  // which could not hold them.
  const std::vector<std::pair<double, double>> cases = {
      {3600, 2700}, {7200, 2700}, {600, 450}, {1e300, 2700}, {0, 0}, {-30, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 2700}};
  for (const auto& [ttl, after] : cases) {
    SCOPED_TRACE(ttl);
    const TURNLease lease{issued, ttl};
    const auto expected = issued + duration_cast<system_clock::duration>(duration<double>(after));
    EXPECT_EQ(lease.refreshAt(), expected);
    EXPECT_TRUE(lease.needsRefresh(expected));
    // Together with the line above this pins the boundary: due at the instant, not a microsecond
    // before, even for a lifetime of 0.
    EXPECT_FALSE(lease.needsRefresh(expected - microseconds(1)));
  }
  EXPECT_EQ((TURNLease{issued, 60}), (TURNLease{issued, 60}));
  EXPECT_NE((TURNLease{issued, 60}), (TURNLease{issued, 61}));
}

}  // namespace
}  // namespace vesk::session
