/*
 * Drives the presence listener over a scripted WebSocket: when it opens, closes, retries and
 * replaces its socket, and which messages it accepts. A test changes model properties, calls
 * evaluate() so that they are weighed against the listener's present state, then checks the
 * sockets opened, the close codes sent and the log. Network and wake events arrive through the
 * recovery observer, which debounces them, while invitations pass from the socket to the
 * acceptInvitation callback, one at a time. Tests move time with advance(), so waits can be
 * checked to the millisecond. The last test decodes event text without the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceListener.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/PresenceEvent.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "core/runtime/Sleep.h"
#include "core/session/signaling/ScriptedWebSocketSession.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using session::WebSocketFailure;

// Upper case here, while the invitation test sends the same id in lower case and expects the two
// to be equal once parsed.
constexpr char kSession[] = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

// Compares both names in lower case, since HTTP header names ignore case, and returns the first
// match. The nullopt result keeps an absent header apart from one with an empty value.
std::optional<std::string> header(const session::WebSocketRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (platform::http::HttpRequest::lowerCase(key) == platform::http::HttpRequest::lowerCase(name)) return value;
  }
  return std::nullopt;
}

// An invitation operation that stays busy for a while, as a session start does.
runtime::Task<void> busyFor(runtime::Executor& executor, std::chrono::seconds busy) {
  // The coroutine holds a reference to the executor, which therefore has to outlive it. The sleep
  // ends when a test advances the clock by the same span.
  co_await runtime::sleepFor(executor, busy);
}

// The model with its presence listener: paired and ready, so that presence is wanted; the
// WebSocket is scripted and the path monitor and wake source are stand-ins.
class PresenceListenerTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    HostAppModel& model = startModel();
    auto monitor = std::make_unique<platform::system::FakeNetworkPathMonitor>();
    // The raw pointer is taken before ownership moves into the recovery observer. It is valid only
    // as long as that observer keeps the monitor alive.
    monitor_ = monitor.get();
    recovery_ = HostPresenceRecoveryObserver::make(executor_, center_, std::move(monitor));
    invitations_ = std::make_unique<HostInvitationTask>(executor_);
    listener_ = HostPresenceListener::make(model, executor_, sockets_, recovery_, *invitations_);
    // Records the invitation at once, then stays busy for 10 seconds. That span is what lets a
    // test send a second invitation while the first is still held.
    listener_->acceptInvitation = [this](runtime::Uuid id, std::optional<std::string> pad,
                                         std::optional<std::string> purpose, std::optional<std::int64_t> expiresAt) {
      accepted_.push_back({id, pad, purpose, expiresAt});
      return busyFor(executor_, 10s);
    };
    listener_->install();
    // Paired and ready are set after install(), and the log is cleared last, so set-up does not
    // disturb the counts. No socket is open at this point; a test's first evaluate() or path
    // report opens one.
    model.isPaired.set(true);
    model.phase.set(HostAppPhase::ready);
    logs_->clear();
  }
  // The listener goes first, because it was built on the recovery observer and the invitation
  // task. The base class comes last, since the executor and the model belong to it and are used by
  // everything released here.
  void TearDown() override {
    listener_.reset();
    recovery_->stop();
    invitations_.reset();
    ModelFixture::TearDown();
  }

  HostAppModel& model() { return *model_; }
  // rfind with position 0 can match only at the start, so this counts records that begin with the
  // prefix. A longer prefix narrows the count: "presence_rearm trigger=" takes in re-arms of any
  // trigger, and adding a trigger name takes in just that one.
  std::size_t logged(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& text : logs_->texts("Presence")) n += text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Runs the work that is ready now but does not move the clock, so the retry wait and the
  // debounce stay pending until advance() is called.
  void evaluate(HostAppModel::Trigger trigger = HostAppModel::Trigger::stateChanged) {
    model().evaluatePresence(trigger);
    executor_.runUntilIdle();
  }

  struct Accepted {
    runtime::Uuid id;
    std::optional<std::string> pad;
    std::optional<std::string> purpose;
    std::optional<std::int64_t> expiresAt;
  };

  session::ScriptedWebSocketSession sockets_;
  platform::system::FakeSystemEventSource center_;
  platform::system::FakeNetworkPathMonitor* monitor_ = nullptr;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostPresenceListener> listener_;
  std::vector<Accepted> accepted_;
};

// A wanted listener has one socket, and a plain state change keeps it. A refreshed credential must
// replace it, because the token travels in the headers of the upgrade request and a socket already
// open cannot pick it up.
TEST_F(PresenceListenerTest, OpensOnceWhenWantedWithTheCheckHeaderAndNoTokenNoAuthorization) {
  evaluate();
  ASSERT_EQ(sockets_.tasks().size(), 1u);
  EXPECT_EQ(logged("presence_start"), 1u);
  EXPECT_EQ(logged("presence_opening"), 1u);
  const session::WebSocketRequest& request = sockets_.last().request();
  EXPECT_EQ(request.url, "ws://localhost:" + std::to_string(cloud_.port()) + "/v1/presence/ws");
  EXPECT_EQ(header(request, "X-Vesk-Connection-Check"), "1");
  EXPECT_FALSE(header(request, "authorization").has_value());
  EXPECT_EQ(sockets_.last().resumeCount(), 1);

  evaluate();
  EXPECT_EQ(sockets_.tasks().size(), 1u) << "a plain state change leaves a wanted listener alone";

  model().api().setAccessToken("access-1", model().authenticationGeneration().current());
  evaluate(HostAppModel::Trigger::credentialRefreshed);
  ASSERT_EQ(sockets_.tasks().size(), 2u);
  // 1001 is the WebSocket close code for an endpoint that is going away; the replaced socket gets
  // it from the host.
  EXPECT_EQ(sockets_.tasks()[0]->sentCloseCode(), 1001);
  EXPECT_EQ(header(sockets_.last().request(), "authorization"), "Bearer access-1");
  EXPECT_EQ(header(sockets_.last().request(), "X-Vesk-Connection-Check"), "1");
  EXPECT_TRUE(logs_->contains("presence_rearm trigger=credentialRefreshed"));
}

// Each case starts from an open listener, closes a single condition, checks that the listener
// stops, and opens the condition again. A case that failed to restore its condition would break
// the next one at the isListening() assertion.
TEST_F(PresenceListenerTest, EachOfTheEightGateConditionsStopsAListener) {
  struct Case {
    const char* name;
    std::function<void(HostAppModel&)> close;
    std::function<void(HostAppModel&)> reopen;
  };
  using Lifecycle = session::SessionLifecycleAuthority;
  const std::vector<Case> cases = {
      {"shutting down", [](HostAppModel& m) { m.isShuttingDown.set(true); },
       [](HostAppModel& m) { m.isShuttingDown.set(false); }},
      {"not paired", [](HostAppModel& m) { m.isPaired.set(false); }, [](HostAppModel& m) { m.isPaired.set(true); }},
      {"sessions disabled", [](HostAppModel& m) { m.sessionsEnabled.set(false); },
       [](HostAppModel& m) { m.sessionsEnabled.set(true); }},
      {"network down", [](HostAppModel& m) { m.presenceNetworkAvailable.set(false); },
       [](HostAppModel& m) { m.presenceNetworkAvailable.set(true); }},
      {"phase connected", [](HostAppModel& m) { m.phase.set(HostAppPhase::connected); },
       [](HostAppModel& m) { m.phase.set(HostAppPhase::ready); }},
      {"active session", [](HostAppModel& m) { m.activeSessionID.set(runtime::Uuid::parse(kSession)); },
       [](HostAppModel& m) { m.activeSessionID.set(std::nullopt); }},
      {"lifecycle stopping", [](HostAppModel& m) { m.sessionLifecycle.set(Lifecycle(Lifecycle::Phase::stopping, 3)); },
       [](HostAppModel& m) { m.sessionLifecycle.set(Lifecycle(Lifecycle::Phase::idle, 3)); }},
      // Last: the transition is finished only by the credential work it starts.
      {"authentication transition", [](HostAppModel& m) { (void)m.beginAuthenticationTransition(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the listener for this case, since the previous one restored its condition without
    // evaluating.
    evaluate();
    ASSERT_TRUE(model().presenceAuthority.get().isListening());
    const std::size_t opened = sockets_.tasks().size();
    logs_->clear();

    c.close(model());
    evaluate();
    EXPECT_FALSE(model().presenceAuthority.get().isListening());
    EXPECT_EQ(logged("presence_stop paired="), 1u);
    EXPECT_EQ(sockets_.last().sentCloseCode(), 1001);
    EXPECT_FALSE(model().presenceTask.get());
    EXPECT_EQ(listener_->presenceSocket(), nullptr);

    logs_->clear();
    // A wake replaces an open socket, so it is a stronger probe than a plain state change: with
    // the gate closed, even a wake must open nothing and log nothing.
    evaluate(HostAppModel::Trigger::systemWake);
    EXPECT_TRUE(logs_->texts("Presence").empty()) << "closed while not listening: nothing at all";
    EXPECT_EQ(sockets_.tasks().size(), opened);
    // The last case has nullptr here, which makes an empty std::function; calling it would throw
    // std::bad_function_call.
    if (c.reopen) c.reopen(model());
  }
}

// Verify that a readiness run leaves presence as it found it: checking opens no listener and
// closes none that is open (a re-arm still replaces it); what the run finds decides.
TEST_F(PresenceListenerTest, AReadinessRunNeitherOpensNorClosesPresence) {
  model().phase.set(HostAppPhase::checking);
  evaluate();
  EXPECT_EQ(sockets_.tasks().size(), 0u) << "checking opens nothing";
  model().phase.set(HostAppPhase::ready);
  evaluate();
  ASSERT_EQ(sockets_.tasks().size(), 1u);

  // The same phase that opened nothing above must now leave the open socket alone, so the outcome
  // of checking depends on whether presence is already listening.
  model().phase.set(HostAppPhase::checking);
  evaluate();
  EXPECT_TRUE(model().presenceAuthority.get().isListening());
  EXPECT_FALSE(sockets_.last().cancelled()) << "a run in flight closed an open listener";
  EXPECT_EQ(logged("presence_stop"), 0u);
  evaluate(HostAppModel::Trigger::systemWake);
  ASSERT_EQ(sockets_.tasks().size(), 2u) << "a wake during the run still gives a fresh socket";
  EXPECT_EQ(sockets_.tasks()[0]->sentCloseCode(), 1001);
  EXPECT_EQ(logged("presence_rearm trigger=systemWake"), 1u);

  // A socket that fails during the run is not opened again before the run has found the host ready.
  sockets_.last().fail({WebSocketFailure::Kind::closed, "closed by the peer"}, 4000);
  executor_.runUntilIdle();
  // Three seconds is past the two-second retry wait, so the retry has had its turn and was held
  // back by the checking phase.
  advance(3s);
  EXPECT_EQ(sockets_.tasks().size(), 2u);
  model().phase.set(HostAppPhase::ready);
  evaluate();
  ASSERT_EQ(sockets_.tasks().size(), 3u);

  // The run's finding that action is required closes presence.
  model().phase.set(HostAppPhase::checking);
  evaluate();
  model().phase.set(HostAppPhase::actionRequired);
  evaluate();
  EXPECT_FALSE(model().presenceAuthority.get().isListening());
  EXPECT_EQ(sockets_.last().sentCloseCode(), 1001);
  EXPECT_EQ(logged("presence_stop paired=true sessions=true network=true phase=actionRequired"), 1u);
}

// The generation counts openings: a failure leaves it unchanged and the next opening raises it by
// one. This is how the test tells a new listener from the failed one.
TEST_F(PresenceListenerTest, AServerCloseGivesOneRetryRecordAndANewGenerationTwoSecondsLater) {
  evaluate();
  const std::uint64_t first = model().presenceAuthority.get().generation();
  sockets_.last().fail({WebSocketFailure::Kind::closed, "closed by the peer"}, 4000);
  executor_.runUntilIdle();
  EXPECT_EQ(logged("presence_retry domain=vesk.websocket code=4000"), 1u);
  EXPECT_FALSE(model().presenceAuthority.get().isListening());
  EXPECT_EQ(model().presenceAuthority.get().generation(), first);
  // The host sends its own 1001 on the failed socket, although the peer had closed with 4000.
  EXPECT_EQ(sockets_.tasks()[0]->sentCloseCode(), 1001);

  // Stops one millisecond short of the two-second wait; the next single millisecond completes it.
  advance(1999ms);
  EXPECT_EQ(sockets_.tasks().size(), 1u);
  // Cleared so that the presence_start counted below is the retry's, not the first opening's. It
  // also shows that the retry record is written at the failure and not again at the reopening.
  logs_->clear();
  advance(1ms);
  ASSERT_EQ(sockets_.tasks().size(), 2u);
  EXPECT_EQ(logged("presence_start"), 1u);
  EXPECT_EQ(model().presenceAuthority.get().generation(), first + 1);
  EXPECT_EQ(logged("presence_retry"), 0u);
}

// The first evaluation opens one socket and each of three rounds refuses the latest, so 1 + 3 = 4
// are opened. Every round waits the same two seconds; the delay does not grow with repeated
// failures.
TEST_F(PresenceListenerTest, ARefusedUpgradeRetriesEveryTwoSecondsWhileWanted) {
  evaluate();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A refused upgrade has no close code, hence the 0, and the retry record carries the HTTP
    // status 401 in its place.
    sockets_.last().fail({WebSocketFailure::Kind::handshakeRefused, "401"}, 0, 401);
    executor_.runUntilIdle();
    advance(2s);
  }
  EXPECT_EQ(logged("presence_retry domain=vesk.websocket code=401"), 3u);
  EXPECT_EQ(sockets_.tasks().size(), 4u);
}

TEST_F(PresenceListenerTest, AnErrorAfterTheListenerMovedOnIsIgnored) {
  evaluate();
  // Taken before the wake, after which last() means the new socket. The late failure has to arrive
  // on the old one.
  session::ScriptedWebSocketTask& old = sockets_.last();
  evaluate(HostAppModel::Trigger::systemWake);
  old.fail({WebSocketFailure::Kind::closed, "late"}, 4000);
  // Waits beyond the retry delay, so a retry wrongly scheduled by the old socket would show up as
  // a third socket.
  advance(3s);
  EXPECT_EQ(logged("presence_retry"), 0u);
  EXPECT_EQ(sockets_.tasks().size(), 2u);

  // Shutdown during the retry wait: the later evaluation finds the gate closed.
  sockets_.last().fail({WebSocketFailure::Kind::closed, "dropped"}, 0);
  executor_.runUntilIdle();
  EXPECT_EQ(logged("presence_retry"), 1u);
  // No evaluate() follows, so the retry itself must look at the gate again when its wait ends.
  model().isShuttingDown.set(true);
  advance(3s);
  EXPECT_EQ(sockets_.tasks().size(), 2u);
}

TEST_F(PresenceListenerTest, EventsAreDecodedStrictlyAndInvitationsHeldOneAtATime) {
  evaluate();
  session::ScriptedWebSocketTask& socket = sockets_.last();
  // Of these six messages only the ready event with expiresAt 2.0 counts, since 2.0 is a whole
  // number and 1.5 is not. The others are binary, lack a valid sessionID or have an unknown type.
  // They are passed over without closing the socket, or the invitations below would not arrive.
  socket.deliverText(R"({"type":"presence_ready","expiresAt":1.5})");
  socket.deliverText(R"({"type":"presence_ready","expiresAt":2.0})");
  socket.deliver(session::WebSocketMessage::makeData({1, 2, 3}));
  socket.deliverText(R"({"type":"session_invitation","sessionID":"not-a-uuid"})");
  socket.deliverText(R"({"type":"session_invitation"})");
  socket.deliverText(R"({"type":"something_else","sessionID":"0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36"})");
  executor_.runUntilIdle();
  EXPECT_EQ(logged("presence_ready"), 1u);
  EXPECT_EQ(logged("presence_invitation"), 0u);
  EXPECT_TRUE(accepted_.empty());

  socket.deliverText(R"({"type":"session_invitation","sessionID":"0e3b7c2a-9f14-4d6b-8a51-7c2e9d0b4f36",)"
                     R"("ipadDeviceID":"PAD-123456789","purpose":"connection_check","expiresAt":1750000060})");
  socket.deliverText(R"({"type":"session_invitation","sessionID":"0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F37"})");
  executor_.runUntilIdle();
  // Both invitations are logged, though only the first reaches the callback: the record tells what
  // was received, not what was accepted.
  EXPECT_EQ(logged("presence_invitation"), 2u);
  ASSERT_EQ(accepted_.size(), 1u) << "the second is dropped while the first is held";
  EXPECT_EQ(accepted_[0].id, *runtime::Uuid::parse(kSession));
  EXPECT_EQ(accepted_[0].pad, "PAD-123456789");
  EXPECT_EQ(accepted_[0].purpose, "connection_check");
  EXPECT_EQ(accepted_[0].expiresAt, 1'750'000'060);
  // One waiting receive means the listener has asked for the next message after dropping an
  // invitation.
  EXPECT_EQ(socket.waitingReceives(), 1u) << "the socket stays open";

  // Ends the 10 seconds of busyFor(). The id dropped earlier is then accepted, so a dropped
  // invitation is not remembered as handled.
  advance(10s);
  EXPECT_FALSE(invitations_->isBusy());
  socket.deliverText(R"({"type":"session_invitation","sessionID":"0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F37"})");
  executor_.runUntilIdle();
  EXPECT_EQ(accepted_.size(), 2u);
}

TEST_F(PresenceListenerTest, PathReportsEvaluateAtFirstThenRearmAfterTheDebounceAndStopAtOnce) {
  // The first report evaluates at once (already wanted: nothing changes).
  monitor_->report(true);
  // Running the ready work is enough here, with no advance(): the first report skips the debounce.
  executor_.runUntilIdle();
  EXPECT_TRUE(model().hasObservedPresencePath.get());
  ASSERT_EQ(sockets_.tasks().size(), 1u);

  // A later report waits 250 ms: at 249 ms there is still one socket, and one millisecond later
  // the second replaces it.
  monitor_->report(true);
  advance(249ms);
  EXPECT_EQ(sockets_.tasks().size(), 1u);
  advance(1ms);
  ASSERT_EQ(sockets_.tasks().size(), 2u);
  EXPECT_TRUE(logs_->contains("presence_rearm trigger=networkChanged"));

  // The network goes down 100 ms into the wait. That report is not debounced: it closes the
  // listener at once and also clears the pending re-arm, which was due 150 ms later.
  monitor_->report(true);
  advance(100ms);
  monitor_->report(false);
  executor_.runUntilIdle();
  EXPECT_FALSE(model().presenceNetworkAvailable.get());
  EXPECT_FALSE(model().presenceAuthority.get().isListening());
  EXPECT_EQ(sockets_.last().sentCloseCode(), 1001);
  EXPECT_FALSE(recovery_->rearmTask);
  advance(1s);
  EXPECT_EQ(sockets_.tasks().size(), 2u) << "the pending re-arm was cancelled";

  // Once the path is back, its report alone brings the third socket within the debounce time, with
  // no call to evaluate().
  monitor_->report(true);
  advance(250ms);
  EXPECT_EQ(sockets_.tasks().size(), 3u);
}

// The events fall at 0, 100, 200 and 300 ms, and each one restarts the 250 ms wait. The re-arm is
// therefore due at 550 ms: the checks are at 549 and 550. Without the restart, the first event
// would have fired at 250 ms.
TEST_F(PresenceListenerTest, ABurstOfWakeAndPathEventsRearmsOnceAQuarterSecondAfterTheLast) {
  monitor_->report(true);  // the first report evaluates at once
  evaluate();
  center_.post(platform::system::SystemEvent::didWake);
  advance(100ms);
  monitor_->report(true);
  advance(100ms);
  center_.post(platform::system::SystemEvent::screensDidWake);
  advance(100ms);
  monitor_->report(true);
  advance(249ms);
  EXPECT_EQ(sockets_.tasks().size(), 1u);
  advance(1ms);
  EXPECT_EQ(sockets_.tasks().size(), 2u);
  EXPECT_EQ(logged("presence_rearm trigger="), 1u);
  EXPECT_EQ(logged("presence_rearm trigger=networkChanged"), 1u) << "the last trigger of the burst";
  // A long further wait shows that the earlier events of the burst left no timers of their own.
  advance(5s);
  EXPECT_EQ(sockets_.tasks().size(), 2u);
}

// The deeply nested text has matching brackets and is otherwise well formed, so its depth alone is
// the reason to refuse it. It has to outlive the table, which keeps only a pointer to its
// characters.
TEST(PresenceEvent, DecodesStrictly) {
  // Nested past the host's JSON depth limit.
  const std::string deep = R"({"type":"presence_ready","x":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
  struct Case {
    const char* text;
    bool decodes;
    std::optional<std::int64_t> expiresAt;
  };
  // An absent or null expiresAt decodes as no expiry, but one of the wrong kind rejects the whole
  // event. 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, and must be refused,
  // not wrapped to -1. Unknown keys such as "extra" are ignored.
  const std::vector<Case> cases = {
      {R"({"type":"presence_ready"})", true, std::nullopt},
      {R"({"type":"presence_ready","expiresAt":2.0})", true, 2},
      {R"({"type":"presence_ready","expiresAt":1.5})", false, std::nullopt},
      {R"({"type":"presence_ready","expiresAt":"5"})", false, std::nullopt},
      {R"({"type":"presence_ready","expiresAt":null,"extra":[1]})", true, std::nullopt},
      {R"({"type":"session_invitation","sessionID":5})", false, std::nullopt},
      {R"({"type":3})", false, std::nullopt},
      {R"({"sessionID":"x"})", false, std::nullopt},
      {R"([1,2])", false, std::nullopt},
      {R"(not json)", false, std::nullopt},
      {R"({"type":"presence_ready","expiresAt":18446744073709551615})", false, std::nullopt},
      {deep.c_str(), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<PresenceEvent> event = PresenceEvent::decode(c.text);
    ASSERT_EQ(event.has_value(), c.decodes);
    // Refused text yields no event, so the expiresAt given in those rows is not compared.
    if (event) {
      EXPECT_EQ(event->expiresAt, c.expiresAt);
    }
  }
}

}  // namespace
}  // namespace vesk::host
