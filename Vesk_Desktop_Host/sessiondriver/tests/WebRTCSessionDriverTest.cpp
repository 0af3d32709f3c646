/*
 * Tests the session driver over the fixture's fake peer, signaling and capture. The driver gets a
 * scripted display selector and disconnect action, and the fixture records the states and calls
 * that come out. The cases cover what preparation answers, how a start request reaches the
 * session, which failures count as cancellations, and the host's disconnect. One test starts its
 * tasks by hand and drains the executor between steps, to overlap a stop with a start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/tests/SessionTestFixture.h"
#include "Vesk_Desktop_Host/session/tests/WebRTCHostSessionInspection.h"
#include "Vesk_Desktop_Host/sessiondriver/WebRTCSessionDriver.h"
#include "platform/secrets/MemorySecretStore.h"

namespace vesk::host::testing {
namespace {

const SessionDisplay kDisplay{42, 1280, 800, {0, 0, 1280, 800}};

// The driver over the session on the fake stack, with a display choice and a host disconnect the
// test scripts.
class DriverTest : public SessionTest {
 public:
  DriverTest()
      : driver(session, cloud,
               [this]() -> runtime::Task<std::optional<SessionDisplay>> {
                 ++selections;
                 // Runs inside the selection and before the display is read, so a test can
                 // overtake the start midway through the choice.
                 if (displayChoiceAction) displayChoiceAction();
                 co_return display;
               },
               [this]() -> runtime::Task<void> {
                 ++disconnects;
                 co_return;
               }) {
    // Set after the driver is built, which works because the driver reads its hooks when a state
    // arrives.
    driver.onConnectionState = [this](HostConnectionState state) { states.push_back(state); };
    driver.onCompatibilityIssue = [this](wire::VeskPeerReleaseDecision) { ++compatibilityIssues; };
  }

  runtime::Result<bool, HostSessionFailure> prepare(std::function<bool()> isCurrent = [] { return true; }) {
    return run(driver.prepareDisplay(std::move(isCurrent)));
  }

  // Builds a fresh request on each call, since a start consumes the one it is given.
  HostSessionStart startRequest() {
    auto identity = DeviceIdentity::loadOrCreateIdentity(secrets, "test");
    EXPECT_TRUE(identity.ok());
    HostSessionStart start;
    start.sessionID = sessionID;
    start.iceServers = {IceServer{{"turn:127.0.0.1:3478"}, std::string("user"), std::string("secret")}};
    start.signalingRequest.url = "ws://127.0.0.1:8443/v1/sessions/" + std::string(kSessionText) + "/ws";
    start.signalingRequest.headers = {{"authorization", "Bearer token"}};
    // A failed identity is recorded by the expectation above and passed on as null, which the
    // driver's start refuses with an error instead of crashing the test.
    start.identity = identity.ok() ? identity.value() : nullptr;
    start.features = media::FusionFeatures::fastLane;
    start.minimumPadBuild = 40;
    return start;
  }

  platform::secrets::MemorySecretStore secrets;
  std::optional<SessionDisplay> display = kDisplay;
  std::function<void()> displayChoiceAction;
  int selections = 0;
  int disconnects = 0;
  int compatibilityIssues = 0;
  std::vector<HostConnectionState> states;
  // Declared last so that it is built after, and destroyed before, the members its callbacks use.
  WebRTCSessionDriver driver;
};

TEST_F(DriverTest, PreparationAnswersWhetherADisplayIsReadyAndCancelsWhenTheStartIsNoLongerCurrent) {
  struct Case {
    const char* name;
    bool currentBefore;
    bool currentAfterChoice;
    std::optional<SessionDisplay> display;
    std::optional<bool> ready;  // none: cancelled
  };
  // The two overtaken cases hit different checks. With "overtaken before", the first check cancels
  // and the selector is not run. With "overtaken while choosing", the first check passes, the
  // selector's action makes the start outdated, and the second check cancels although a display
  // was chosen.
  const std::vector<Case> cases = {
      {"display", true, true, kDisplay, true},
      {"no display", true, true, std::nullopt, false},
      {"overtaken before", false, false, kDisplay, std::nullopt},
      {"overtaken while choosing", true, false, kDisplay, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display = c.display;
    bool current = c.currentBefore;
    // Captures this pass's locals by reference, so it is replaced on each pass before the next
    // preparation.
    displayChoiceAction = [&] { current = c.currentAfterChoice; };
    const auto prepared = prepare([&] { return current; });
    // A false answer still has to be a successful result; just the cases with no expected value
    // must be cancellations.
    if (c.ready) {
      ASSERT_TRUE(prepared.ok());
      EXPECT_EQ(prepared.value(), *c.ready);
      EXPECT_EQ(driver.preparedDisplay().has_value(), *c.ready);
    } else {
      ASSERT_FALSE(prepared.ok());
      EXPECT_TRUE(prepared.error().isCancellation());
      EXPECT_FALSE(driver.preparedDisplay());
    }
  }
}

TEST_F(DriverTest, StartRunsTheSessionOnThePreparedDisplayAndHandsItsStatesToTheModel) {
  ASSERT_TRUE(prepare().ok());
  EXPECT_EQ(driver.preparedDisplay()->displayID, 42u);
  const auto started = run(driver.start(startRequest()));
  ASSERT_TRUE(started.ok()) << started.error().description;

  ASSERT_TRUE(peer());
  // The model's and the session's server types differ, so this checks that addresses, user name
  // and credential each land in the right field.
  const std::vector<platform::webrtc::IceServer> expected = {
      platform::webrtc::IceServer{{"turn:127.0.0.1:3478"}, std::string("user"), std::string("secret")}};
  EXPECT_EQ(peer()->configuration().iceServers, expected);
  ASSERT_EQ(signaling->connectRequests().size(), 1u);
  EXPECT_EQ(signaling->connectRequests()[0].url, startRequest().signalingRequest.url);
  // The request sets the name in lower case and the lookup uses a capital, so this relies on
  // header names matching regardless of case.
  EXPECT_EQ(signaling->connectRequests()[0].header("Authorization"), std::optional<std::string>("Bearer token"));
  EXPECT_EQ(capture->running(), 1);
  EXPECT_EQ(receiver->expectedSessionID(), sessionID);
  EXPECT_EQ(receiver->minimumPadBuild(), 40);

  peer()->raiseConnectionChange(PeerConnectionState::connecting);
  peer()->raiseConnectionChange(PeerConnectionState::connected);
  // Drains the executor so that queued work for both changes has finished before the states are
  // read.
  executor.runUntilIdle();
  // Compares the whole list, so a state forwarded earlier, during the start, would fail here too.
  EXPECT_EQ(states, (std::vector<HostConnectionState>{HostConnectionState::connecting, HostConnectionState::connected}));

  // The model clears its hooks after a teardown: later states go nowhere.
  driver.onConnectionState = nullptr;
  run(driver.stop());
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(capture->running(), 0);
  // Still the two states from before the stop: the cleared hook received nothing during the
  // teardown.
  EXPECT_EQ(states.size(), 2u);
}

TEST_F(DriverTest, FailedStartsAreFailuresAndOvertakenOnesCancellations) {
  // Nothing prepared.
  auto unprepared = run(driver.start(startRequest()));
  ASSERT_FALSE(unprepared.ok());
  EXPECT_FALSE(unprepared.error().isCancellation());
  // The driver refuses before it calls the session, so no peer was made.
  EXPECT_FALSE(peer());

  // No display to share: preparation says so, and a start still refuses.
  display = std::nullopt;
  // Succeeds with the value false, so ok() alone does not mean that a start can follow.
  ASSERT_TRUE(prepare().ok());
  EXPECT_FALSE(run(driver.start(startRequest())).ok());

  // The capture does not start: the session is stopped and the start failed.
  display = kDisplay;
  ASSERT_TRUE(prepare().ok());
  capture->failNextStart(ScreenCaptureFailure{"capture", 3});
  auto failed = run(driver.start(startRequest()));
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().isCancellation());
  // The driver puts the capture code into its description, so code 3 must show up as "code=3".
  EXPECT_NE(failed.error().description.find("code=3"), std::string::npos);
  EXPECT_EQ(capture->running(), 0);

  // Calls the static mapping directly, which needs no race between two starts.
  EXPECT_TRUE(WebRTCSessionDriver::failure(SessionStartFailure{SessionStartFailure::Kind::superseded, {}})
                  .isCancellation());
}

TEST_F(DriverTest, StopDuringAStartLeavesNothingRunningAndTheStartIsCancelled) {
  ASSERT_TRUE(prepare().ok());
  // Holds the capture's start open, so the driver's start is still waiting when the stop arrives.
  capture->startHold().setHeld(true);
  auto starting = driver.start(startRequest());
  starting.start(executor);
  executor.runUntilIdle();
  EXPECT_FALSE(starting.done());
  auto stopping = driver.stop();
  stopping.start(executor);
  executor.runUntilIdle();
  // Released after the stop has been issued, so the held start resumes to find itself overtaken.
  capture->startHold().releaseAll();
  executor.runUntilIdle();
  // Both tasks must have finished before the start's result is read.
  ASSERT_TRUE(starting.done());
  ASSERT_TRUE(stopping.done());
  ASSERT_FALSE(starting.result().ok());
  // The driver's start yields a cancellation just for a superseded session start, so this also
  // shows which failure the session gave.
  EXPECT_TRUE(starting.result().error().isCancellation());
  EXPECT_FALSE(inspect(session).connection());
  EXPECT_EQ(capture->running(), 0);
}

TEST_F(DriverTest, HostDisconnectGoesThroughTheControlReceiver) {
  run(driver.disconnectByHost());
  EXPECT_EQ(disconnects, 1);
  // Disconnecting does not stop the session; that takes a separate call.
  EXPECT_FALSE(driver.isStopping());
}

}  // namespace
}  // namespace vesk::host::testing
