/*
 * Drives the system audio capture state machine against a fake backend that records the name of
 * each call it gets. The tests set the fake's flags, call setEnabled() or refresh(), and then
 * check both the resulting state and the exact order of backend calls. The fixture's enter()
 * brings the lifecycle to a chosen state through its public calls and clears the record, so flags
 * for the call under test must be set after it. The last test fixes the texts that stand for the
 * states outside the process.
 */
#include "core/media/live/SystemAudioCaptureLifecycle.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/live/tests/FakeSystemAudioCapture.h"

namespace vesk::media {
namespace {

using State = SystemAudioCaptureLifecycle::State;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SystemAudioCaptureLifecycleTest : public ::testing::Test {
 protected:
  SystemAudioCaptureLifecycleTest() {
    auto capture = std::make_unique<FakeSystemAudioCapture>();
    // The raw pointer must be taken before the move, which leaves the local unique_ptr empty.
    fake_ = capture.get();
    lifecycle_ = std::make_unique<SystemAudioCaptureLifecycle>(std::move(capture));
  }

  // Puts the lifecycle into `state` through its own transitions, from off with a fresh backend,
  // then forgets the calls made.
  void enter(State state) {
    // Switching off first gives each transition below the same starting point, whatever state an
    // earlier loop pass left behind.
    lifecycle_->setEnabled(false);
    fake_->startSucceeds = true;
    switch (state) {
      case State::off:
        break;
      case State::waiting:
        lifecycle_->setEnabled(true);
        break;
      case State::forwarding:
        lifecycle_->setEnabled(true);
        // Input has to be reported before refresh(), since that is the call that turns waiting
        // into forwarding.
        fake_->receivedInput = true;
        lifecycle_->refresh();
        break;
      case State::unavailable:
        // The failure is switched on for this one start and then off again, so a later enable by
        // the test can succeed.
        fake_->startSucceeds = false;
        lifecycle_->setEnabled(true);
        fake_->startSucceeds = true;
        break;
    }
    ASSERT_EQ(lifecycle_->state(), state);
    // Without this, the calls made on the way to the state would show up in the test's expected
    // list.
    fake_->calls.clear();
  }

  FakeSystemAudioCapture* fake_;  // owned by lifecycle_
  std::unique_ptr<SystemAudioCaptureLifecycle> lifecycle_;
};

TEST_F(SystemAudioCaptureLifecycleTest, CreationCallsNothingAndStartsOff) {
  EXPECT_EQ(lifecycle_->state(), State::off);
  EXPECT_THAT(fake_->calls, IsEmpty());
}

TEST_F(SystemAudioCaptureLifecycleTest, RefreshWhileOffOrUnavailableCallsNothing) {
  for (const State state : {State::off, State::unavailable}) {
    SCOPED_TRACE(rawValue(state));
    enter(state);
    fake_->isRunning = true;  // even a backend that claims to run is not asked
    EXPECT_EQ(lifecycle_->refresh(), state);
    EXPECT_THAT(fake_->calls, IsEmpty());
  }
}

// The first "running" decides whether a start is needed, and the second belongs to the check that
// picks the state. As the backend already runs, no "start" stands between them, and received input
// alone decides between waiting and forwarding.
TEST_F(SystemAudioCaptureLifecycleTest, EnablingARunningBackendDoesNotStartIt) {
  fake_->isRunning = true;
  EXPECT_EQ(lifecycle_->setEnabled(true), State::waiting);
  EXPECT_THAT(fake_->calls, ElementsAre("running", "running", "hasReceivedInput"));

  fake_->calls.clear();
  fake_->receivedInput = true;
  EXPECT_EQ(lifecycle_->setEnabled(true), State::forwarding);
  EXPECT_THAT(fake_->calls, ElementsAre("running", "running", "hasReceivedInput"));
}

// Only the first enable finds the backend stopped, so "start" appears once in the seven calls; the
// second enable just repeats the state check.
TEST_F(SystemAudioCaptureLifecycleTest, EnablingTwiceStartsOnceWhileTheBackendRuns) {
  EXPECT_EQ(lifecycle_->setEnabled(true), State::waiting);
  EXPECT_EQ(lifecycle_->setEnabled(true), State::waiting);
  EXPECT_THAT(fake_->calls,
              ElementsAre("running", "start", "running", "hasReceivedInput", "running", "running", "hasReceivedInput"));
}

// Runs five requests from each of the four states, 20 combinations, to show that the outcome
// depends on the request and the backend but not on the state before. Disabling calls "stop" even
// from off, and a failed start is followed by "stop" without asking again whether the backend
// runs.
TEST_F(SystemAudioCaptureLifecycleTest, TransitionsFromEveryState) {
  struct Case {
    const char* name;
    bool enable;            // setEnabled(enable)
    bool running;           // backend running before the call
    bool startSucceeds;
    bool receivedInput;
    State expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"disable", false, true, true, true, State::off, {"stop"}},
      {"enable running, silent", true, true, true, false, State::waiting, {"running", "running", "hasReceivedInput"}},
      {"enable running, audio", true, true, true, true, State::forwarding, {"running", "running", "hasReceivedInput"}},
      {"enable, start succeeds",
       true, false, true, false, State::waiting, {"running", "start", "running", "hasReceivedInput"}},
      {"enable, start fails", true, false, false, false, State::unavailable, {"running", "start", "stop"}},
  };
  for (const State from : {State::off, State::waiting, State::forwarding, State::unavailable}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "from " << rawValue(from) << ": " << c.name);
      enter(from);
      // The flags are set after enter(), whose own transitions rely on and change the fake's
      // state.
      fake_->isRunning = c.running;
      fake_->startSucceeds = c.startSucceeds;
      fake_->receivedInput = c.receivedInput;
      EXPECT_EQ(lifecycle_->setEnabled(c.enable), c.expected);
      EXPECT_EQ(lifecycle_->state(), c.expected);
      EXPECT_EQ(fake_->calls, c.calls);
      fake_->startSucceeds = true;
    }
  }
}

TEST_F(SystemAudioCaptureLifecycleTest, RefreshFollowsTheBackendWhileActive) {
  for (const State from : {State::waiting, State::forwarding}) {
    SCOPED_TRACE(rawValue(from));
    enter(from);
    fake_->receivedInput = true;
    EXPECT_EQ(lifecycle_->refresh(), State::forwarding);
    EXPECT_THAT(fake_->calls, ElementsAre("running", "hasReceivedInput"));

    // Forwarding is not sticky: when the backend reports no input, a refresh goes back to waiting.
    enter(from);
    fake_->receivedInput = false;
    EXPECT_EQ(lifecycle_->refresh(), State::waiting);

    // Capture that stopped by itself is stopped for good and stays unavailable.
    enter(from);
    fake_->isRunning = false;
    EXPECT_EQ(lifecycle_->refresh(), State::unavailable);
    EXPECT_THAT(fake_->calls, ElementsAre("running", "stop"));
    fake_->calls.clear();
    // A backend that runs again does not revive the capture by itself. Refresh makes no calls
    // while unavailable, so the way out is another setEnabled().
    fake_->isRunning = true;
    EXPECT_EQ(lifecycle_->refresh(), State::unavailable);
    EXPECT_THAT(fake_->calls, IsEmpty());
  }
}

// The texts are a contract with the receiver and differ from the enumerator names: waiting is sent
// as "starting" and forwarding as "private". Parsing is case-sensitive and gives nullopt for the
// enumerator names "waiting" and "forwarding", and JSON uses the same text.
TEST(SystemAudioCaptureLifecycleStateTest, RawValuesAreWhatTheIPadIsTold) {
  EXPECT_EQ(rawValue(State::off), "off");
  EXPECT_EQ(rawValue(State::waiting), "starting");
  EXPECT_EQ(rawValue(State::forwarding), "private");
  EXPECT_EQ(rawValue(State::unavailable), "unavailable");
  EXPECT_EQ(enumFromRawValue<State>("private"), State::forwarding);
  EXPECT_EQ(enumFromRawValue<State>("starting"), State::waiting);
  EXPECT_EQ(enumFromRawValue<State>("waiting"), std::nullopt);
  EXPECT_EQ(enumFromRawValue<State>("forwarding"), std::nullopt);
  EXPECT_EQ(enumFromRawValue<State>("Off"), std::nullopt);
  EXPECT_EQ(nlohmann::json(State::forwarding), "private");
  // Active means that capture is wanted and has not failed, which covers waiting and forwarding.
  EXPECT_FALSE(isActive(State::off));
  EXPECT_TRUE(isActive(State::waiting));
  EXPECT_TRUE(isActive(State::forwarding));
  EXPECT_FALSE(isActive(State::unavailable));
}

}  // namespace
}  // namespace vesk::media
