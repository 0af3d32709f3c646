/*
 * Takes the session coordinator through whole sessions with a scripted driver, a fake cloud and
 * virtual time. An invitation passes through the invitation task to the coordinator, which sets
 * the model's active session, prepares the display, gets relay credentials and starts the driver.
 * Connection states come back through the driver's callbacks and move the model's phase, until
 * some end runs the teardown. Results are read from the model, the driver's call list and the log.
 * A teardown needs the clock to advance, because the driver sleeps while it stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "Vesk_Desktop_Host/model/HostSessionDriver.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/model/tests/ScriptedSessionDriver.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using Lifecycle = session::SessionLifecycleAuthority;
using testing::ScriptedSessionDriver;

const char* const kTurnRoute = "POST /v1/turn/credentials";
// The signaling URL is compared with this exact text, so the id must be written back in upper
// case.
const char* const kSessionText = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

class SessionCoordinatorTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // Stored before the model starts, because the model has to come up paired.
    storeRegistration(3600);
    HostAppModel& model = startModel();
    ASSERT_TRUE(model.isPaired.get());
    invitations_ = std::make_unique<HostInvitationTask>(executor_);
    coordinator_ = HostSessionCoordinator::make(model, executor_, driver_, *invitations_,
                                                [this] { return static_cast<double>(unixNow()); });
    coordinator_->install();
    // Gives each test the same starting point: a ready host and a log without the start-up
    // entries.
    model.phase.set(HostAppPhase::ready);
    logs_->clear();
  }
  // The coordinator was given the invitation task by reference, so it is released first, and both
  // go before the fixture's own parts.
  void TearDown() override {
    coordinator_.reset();
    invitations_.reset();
    ModelFixture::TearDown();
  }

  HostAppModel& model() { return *model_; }
  const runtime::Uuid kSession = *runtime::Uuid::parse(kSessionText);

  // Returns whether the invitation task took the work, not whether a session began: it is also
  // true when the start fails later. expiresAt is in the same Unix seconds as unixNow().
  bool invite(std::optional<std::string> pad = "PAD-123456789", std::optional<std::string> purpose = std::nullopt,
              std::optional<std::int64_t> expiresAt = std::nullopt) {
    const bool ran = invitations_->run(coordinator_->acceptInvitation(kSession, pad, purpose, expiresAt));
    settle();
    return ran;
  }
  // Built from the generation at the time of the call, so a test that needs the running session's
  // token must take it before an end or a new session can change the generation.
  Lifecycle::Token token() const { return Lifecycle::Token{model_->sessionLifecycle.get().generation()}; }
  // The callback is cleared after teardown, and calling an empty std::function throws, hence the
  // check. A failed check returns from this helper only; the test goes on.
  void report(HostConnectionState state) {
    ASSERT_TRUE(driver_.onConnectionState);
    driver_.onConnectionState(state);
    settle();
  }

  // Declared before the coordinator, so it is destroyed after it.
  ScriptedSessionDriver driver_{executor_};
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostSessionCoordinator> coordinator_;
};

TEST_F(SessionCoordinatorTest, AnAcceptedInvitationStartsTheSessionAndFollowsItsStates) {
  // Counted first, so relay requests made while the model started do not matter.
  const std::size_t relayRequests = requestCount(kTurnRoute);
  invite();
  ASSERT_EQ(driver_.started.size(), 1u);
  EXPECT_TRUE(driver_.hooksAtStart) << "the callbacks are in place before start";
  const HostSessionStart& request = driver_.started[0];
  EXPECT_EQ(request.sessionID, kSession);
  EXPECT_EQ(request.signalingRequest.url,
            "ws://localhost:" + std::to_string(cloud_.port()) + "/v1/sessions/" + kSessionText + "/ws");
  EXPECT_FALSE(request.iceServers.empty());
  EXPECT_EQ(request.identity, model().identity.get());
  EXPECT_EQ(requestCount(kTurnRoute), relayRequests + 1);
  EXPECT_TRUE(logs_->contains("presence_invitation_accepted"));
  EXPECT_EQ(model().activeSessionID.get(), kSession);
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready) << "ready until the connection says connected";
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::starting);
  EXPECT_FALSE(invitations_->isBusy());

  // A connection lost before it was ever up shows recovering to the user, but the lifecycle stays
  // in starting. Only after connected has been reported does a loss move the lifecycle to
  // recovering, as the failed state does below.
  report(HostConnectionState::disconnected);
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::starting);
  EXPECT_EQ(model().phase.get(), HostAppPhase::recovering);
  report(HostConnectionState::connected);
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::active);
  EXPECT_EQ(model().phase.get(), HostAppPhase::connected);
  EXPECT_EQ(model().connectedDeviceName.get(), "iPad（PAD-12）");
  report(HostConnectionState::failed);
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::recovering);
  report(HostConnectionState::connected);
  EXPECT_EQ(model().phase.get(), HostAppPhase::connected);

  // Copied while it is still set, because teardown clears the driver's own. Calling the copy later
  // imitates a callback that was already on its way.
  auto stale = driver_.onConnectionState;
  report(HostConnectionState::closed);
  // Long enough for the 10 ms stop but not for the 150 ms of disconnectByHost, so the session can
  // only be gone if a closed connection skips that message.
  advance(100ms);  // the driver's stop
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::idle);
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready);
  EXPECT_EQ(model().connectedDeviceName.get(), std::nullopt);
  EXPECT_FALSE(model().isEndingConnection.get());
  EXPECT_FALSE(driver_.onConnectionState) << "the callbacks are cleared after teardown";
  stale(HostConnectionState::connected);
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready) << "a late callback of the ended session is ignored";
}

TEST_F(SessionCoordinatorTest, DeviceNamesTakeSixCharacters) {
  struct Case {
    std::optional<std::string> pad;
    std::string name;
  };
  // The limit counts characters, not bytes. Each Japanese character here takes three bytes in
  // UTF-8, so six bytes would keep only two of them, while the expected name keeps six. A shorter
  // name stays whole, and a missing one drops the brackets too.
  const std::vector<Case> cases = {
      {"PAD-123456789", "iPad（PAD-12）"},
      {"ABCD", "iPad（ABCD）"},
      {std::nullopt, "iPad"},
      {"日本語のパッド名", "iPad（日本語のパッ）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostSessionCoordinator::connectedDeviceName(c.pad), c.name);
  }
}

TEST_F(SessionCoordinatorTest, TheUsersEndTellsTheTabletFirstAndPresenceMayResume) {
  invite();
  report(HostConnectionState::connected);
  int presenceEvaluations = 0;
  model().presenceEvaluationHook = [&](HostAppModel::Trigger) { ++presenceEvaluations; };
  driver_.calls.clear();
  // Divided the same way as in the driver, so the stamps can be compared as text.
  const runtime::Micros before = executor_.nowMicros() / 1000;
  coordinator_->endConnection();
  // True before the executor has run again, so the flag is set inside the call and not by the
  // teardown task.
  EXPECT_TRUE(model().isEndingConnection.get());
  advance(1s);
  ASSERT_EQ(driver_.calls.size(), 2u);
  EXPECT_EQ(driver_.calls[0], "disconnectByHost@" + std::to_string(before));
  // The stop waits for the message to finish: disconnectByHost at t sleeps 150 ms, so stop is
  // stamped t + 150.
  EXPECT_EQ(driver_.calls[1], "stop@" + std::to_string(before + 150));
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready);
  EXPECT_GE(presenceEvaluations, 2);

  coordinator_->endConnection();
  settle();
  EXPECT_EQ(driver_.calls.size(), 2u) << "no session, nothing to end";
}

// Verify that ends arriving while the teardown runs (the user's disconnect again, the connection
// reporting closed, the shutdown's end) join it: one message to the tablet, one stop.
TEST_F(SessionCoordinatorTest, EndsThatComeDuringTheTeardownJoinIt) {
  invite();
  report(HostConnectionState::connected);
  driver_.calls.clear();
  // Taken before the end begins, so that endSession() below names the session being torn down.
  const Lifecycle::Token running = token();
  coordinator_->endConnection();
  // Starts the teardown without advancing the clock, which leaves it waiting in the 150 ms of
  // disconnectByHost while the other ends arrive.
  executor_.runUntilIdle();
  const TaskHandle teardown = model().sessionTeardownTask.get();
  ASSERT_TRUE(teardown.isRunning());
  coordinator_->endConnection();
  // Called directly and not through report(), so that no settle() comes between the three ends.
  driver_.onConnectionState(HostConnectionState::closed);
  coordinator_->endSession(kSession, running, false);
  EXPECT_TRUE(model().sessionTeardownTask.get() == teardown);
  advance(1s);
  ASSERT_EQ(driver_.calls.size(), 2u);
  EXPECT_EQ(driver_.calls[0].rfind("disconnectByHost@", 0), 0u);
  EXPECT_EQ(driver_.calls[1].rfind("stop@", 0), 0u);
  EXPECT_FALSE(model().activeSessionID.get());
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready);
}

TEST_F(SessionCoordinatorTest, AStoppingSessionSendsNoEndMessage) {
  invite();
  // Makes isStopping() true before the end. The coordinator then leaves out disconnectByHost and
  // goes straight to stop.
  driver_.stopping = true;
  driver_.calls.clear();
  coordinator_->endConnection();
  advance(1s);
  ASSERT_EQ(driver_.calls.size(), 1u);
  EXPECT_EQ(driver_.calls[0].rfind("stop@", 0), 0u);
}

TEST_F(SessionCoordinatorTest, ConnectionChecksEndAtTheirDeadline) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expiresIn;
    std::chrono::seconds lasts;
  };
  // A check lasts until its expiry, but at most 300 s and not less than zero: no expiry gives 300,
  // 60 gives 60, 1000 is cut to 300, and -5 ends at once.
  const std::vector<Case> cases = {
      {"no expiry", std::nullopt, 300s},
      {"60 s ahead", 60, 60s},
      {"1000 s ahead", 1000, 300s},
      {"in the past", -5, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::int64_t> expiresAt;
    // Worked out for each case, because the cases before have moved the clock.
    if (c.expiresIn) expiresAt = unixNow() + *c.expiresIn;
    invite("PAD", "connection_check", expiresAt);
    // Holds for the expired invitation too: it is accepted first, and the session id goes only
    // when the teardown has finished.
    ASSERT_EQ(model().activeSessionID.get(), kSession);
    EXPECT_TRUE(model().isConnectionCheck.get());
    // The expired case has no time to wait, and lasts - 1s would be negative for it.
    if (c.lasts > 0s) {
      advance(c.lasts - 1s);
      EXPECT_EQ(model().activeSessionID.get(), kSession);
      advance(1s);
    }
    advance(100ms);  // the teardown
    EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
    EXPECT_FALSE(model().isConnectionCheck.get());
  }
}

TEST_F(SessionCoordinatorTest, AConnectionCheckDeadlineArmedAgainReplacesTheWaitingOne) {
  // Verify that arming the deadline again while the first one waits leaves only the new one: the
  // session ends at the new deadline, sooner or later than the first, and is stopped once.
  struct Case {
    const char* name;
    std::int64_t firstIn;   // seconds after the invitation
    std::int64_t secondIn;  // seconds after the re-arm, which comes 10 s later
    std::chrono::seconds lasts;
  };
  // The new deadline counts from the re-arm at 10 s: 10 + 120 = 130 s in place of 60, and 10 + 20
  // = 30 s in place of 200.
  const std::vector<Case> cases = {
      {"later than the first", 60, 120, 130s},
      {"sooner than the first", 200, 20, 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.calls.clear();
    invite("PAD", "connection_check", unixNow() + c.firstIn);
    ASSERT_EQ(model().activeSessionID.get(), kSession);
    ASSERT_TRUE(coordinator_->connectionCheckDeadlineTask.isRunning());
    advance(10s);
    coordinator_->scheduleConnectionCheckDeadline(kSession, token(), unixNow() + c.secondIn);
    EXPECT_TRUE(coordinator_->connectionCheckDeadlineTask.isRunning());
    // lasts counts from the invitation and 10 s have gone, so the first case waits 130 - 10 - 1 =
    // 119 s and is checked one second before its end.
    advance(c.lasts - 10s - 1s);
    EXPECT_EQ(model().activeSessionID.get(), kSession);
    advance(1s);
    advance(100ms);  // the teardown
    EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
    // Runs past the first deadline in the second case as well (200 s), so a timer left over from
    // it would have had its chance to stop the driver again.
    advance(300s);
    EXPECT_EQ(std::count_if(driver_.calls.begin(), driver_.calls.end(),
                            [](const std::string& call) { return call.rfind("stop@", 0) == 0; }),
              1);
  }
}

TEST_F(SessionCoordinatorTest, AnOrdinarySessionHasNoDeadline) {
  invite("PAD", "something_else");
  EXPECT_FALSE(model().isConnectionCheck.get());
  EXPECT_FALSE(coordinator_->connectionCheckDeadlineTask);
  // Longer than the 300 s limit of a connection check, so a deadline armed by mistake would have
  // ended the session.
  advance(400s);
  EXPECT_EQ(model().activeSessionID.get(), kSession);
}

TEST_F(SessionCoordinatorTest, FailedRelayCredentialsShowTheStartTextAndHoldInvitationsUntilTornDown) {
  scriptReply(kTurnRoute, fakecloud::FakeCloudReply::error(503, "unavailable"));
  // Delays the display, so that the failed start is handled at 1 s and the test can look at the
  // moment right after it.
  driver_.displayDelay = 1s;
  EXPECT_TRUE(invite());
  advance(1s);
  EXPECT_EQ(model().pairingError.get(), std::string(HostSessionCoordinator::kStartFailedText));
  EXPECT_TRUE(logs_->contains("presence_invitation_start_failed"));
  EXPECT_TRUE(driver_.started.empty());
  // The teardown is now inside the driver's 10 ms stop. In this window a second invitation is
  // refused, not queued; the 10 ms below let the stop finish and free the task.
  EXPECT_TRUE(model().isEndingConnection.get());
  EXPECT_TRUE(invitations_->isBusy()) << "busy until the failed start is torn down";
  EXPECT_FALSE(invitations_->run(coordinator_->acceptInvitation(kSession, std::nullopt, std::nullopt, std::nullopt)));
  advance(10ms);
  EXPECT_FALSE(invitations_->isBusy());
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
  EXPECT_EQ(model().pairingError.get(), std::string(HostSessionCoordinator::kStartFailedText)) << "kept after teardown";
}

TEST_F(SessionCoordinatorTest, NoDisplayShowsTheDisplayTextAndBuildsNoSignalingRequest) {
  driver_.hasDisplay = false;
  invite();
  advance(1s);
  EXPECT_EQ(model().pairingError.get(), std::string(HostSessionCoordinator::kDisplayUnavailableText));
  EXPECT_TRUE(logs_->contains("presence_invitation_display_unavailable"));
  EXPECT_TRUE(driver_.started.empty());
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
}

TEST_F(SessionCoordinatorTest, TheUsersEndDuringDisplayPreparationCancelsQuietly) {
  // The user ends at 1 s and the checks come at 2 s, well before the display would be ready at 5
  // s. The pending start must therefore be cancelled and not waited out, and it leaves a log entry
  // but no error text.
  driver_.displayDelay = 5s;
  invite();
  advance(1s);
  coordinator_->endConnection();
  advance(1s);
  EXPECT_TRUE(logs_->contains("presence_invitation_start_cancelled"));
  EXPECT_EQ(model().pairingError.get(), std::nullopt);
  EXPECT_TRUE(driver_.started.empty());
  EXPECT_FALSE(invitations_->isBusy());
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
}

TEST_F(SessionCoordinatorTest, AStaleGenerationBeforeTheRelayAnswerMeansStartIsNeverCalled) {
  holdNext(kTurnRoute);
  ASSERT_TRUE(invitations_->run(coordinator_->acceptInvitation(kSession, "PAD", std::nullopt, std::nullopt)));
  // Waits for both halves of the start, the held relay request and the call to prepareDisplay, so
  // the generation changes in the middle of it.
  ASSERT_TRUE(pumpUntil([this] { return cloud_.heldCount() == 1 && !driver_.calls.empty(); }));
  ASSERT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::starting);
  // Another generation takes over while the relay answer is outstanding.
  model().sessionLifecycle.set(Lifecycle(Lifecycle::Phase::starting, model().sessionLifecycle.get().generation() + 7));
  releaseHeld();
  advance(1s);
  EXPECT_TRUE(driver_.started.empty());
  EXPECT_FALSE(logs_->contains("presence_invitation_start_failed"));
  EXPECT_FALSE(logs_->contains("presence_invitation_start_cancelled"));
  EXPECT_EQ(model().pairingError.get(), std::nullopt);
}

TEST_F(SessionCoordinatorTest, InvitationsAreIgnoredWhileASessionIsActiveOrSessionsAreDisabled) {
  invite();
  const std::size_t configs = requestCount(testing::kConfigRoute);
  invite("OTHER");
  EXPECT_EQ(requestCount(testing::kConfigRoute), configs) << "ignored before any request";
  EXPECT_EQ(driver_.started.size(), 1u);
  report(HostConnectionState::closed);
  advance(100ms);

  QJsonObject configuration = cloud_.state().configuration();
  // The model is not refreshed by hand, so the coordinator has to learn that sessions are off
  // while it handles the invitation.
  configuration.insert("sessionsEnabled", false);
  cloud_.state().setConfiguration(configuration);
  invite();
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
  EXPECT_EQ(driver_.started.size(), 1u);
  EXPECT_EQ(model().sessionLifecycle.get().phase(), Lifecycle::Phase::idle);
}

TEST_F(SessionCoordinatorTest, AHostUpdateIssueShowsTheVersionFindingUntilTeardown) {
  invite();
  report(HostConnectionState::connected);
  // Nothing else ends this session: the callback shows the finding and also begins the teardown,
  // which is complete within the second below.
  driver_.onCompatibilityIssue(wire::VeskPeerReleaseDecision::updateLocal(wire::VeskEndpointKind::host));
  EXPECT_EQ(model().phase.get(), HostAppPhase::actionRequired);
  EXPECT_FALSE(model().findings.get().empty());
  advance(1s);
  EXPECT_EQ(model().phase.get(), HostAppPhase::ready);
  EXPECT_FALSE(model().findings.get().empty()) << "the findings stay";
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
}

// Verify that a readiness run that an accepted invitation cancelled runs again once that
// session has been torn down, so its findings are not left stale; a session that cancelled no run
// starts none.
TEST_F(SessionCoordinatorTest, AReadinessRunCancelledByASessionRunsAgainAfterIt) {
  // Keeps the readiness run waiting for its configuration, so it is still in flight when the
  // invitation arrives.
  holdNext(testing::kConfigRoute);
  TaskHandle run = TaskHandle::start(model().runReadinessCheck(), executor_);
  ASSERT_TRUE(pumpUntil([this] { return cloud_.heldCount() == 1; })) << "the run asked for the configuration";
  ASSERT_EQ(model().phase.get(), HostAppPhase::checking);
  invite();
  ASSERT_EQ(model().activeSessionID.get(), kSession);
  EXPECT_FALSE(model().doctorTask.get()) << "the invitation cancelled the run";
  releaseHeld();
  report(HostConnectionState::connected);
  // Counted after the invitation has been handled, so only the repeated run can add to it.
  const std::size_t configurations = requestCount(testing::kConfigRoute);
  report(HostConnectionState::closed);
  advance(1s);
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
  EXPECT_TRUE(coordinator_->readinessAfterSessionTask) << "the run started again after the teardown";
  EXPECT_EQ(requestCount(testing::kConfigRoute), configurations + 1) << "the run fetched the configuration";
  EXPECT_NE(model().phase.get(), HostAppPhase::checking) << "the run finished";
  EXPECT_FALSE(model().doctorTask.get());

  // A second session, accepted with no run in flight, leaves no run behind it.
  coordinator_->readinessAfterSessionTask = {};
  model().phase.set(HostAppPhase::ready);
  invite();
  ASSERT_EQ(model().activeSessionID.get(), kSession);
  report(HostConnectionState::connected);
  const std::size_t afterSecond = requestCount(testing::kConfigRoute);
  report(HostConnectionState::closed);
  advance(1s);
  EXPECT_EQ(model().activeSessionID.get(), std::nullopt);
  EXPECT_FALSE(coordinator_->readinessAfterSessionTask);
  EXPECT_EQ(requestCount(testing::kConfigRoute), afterSecond);
}

}  // namespace
}  // namespace vesk::host
