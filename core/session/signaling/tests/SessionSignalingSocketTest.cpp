/*
 * Drives the socket against a scripted WebSocket session and a manual executor, so that each test
 * decides when a message or failure arrives and when waiting tasks go on. The first two tests
 * check the termination mapping alone. The fixture tests start a call, script what the connection
 * does, run the executor, and then compare the call's outcome with what the scripted connection
 * saw. `session.last()` is the connection opened most recently, so it has to be scripted after the
 * `connect` it belongs to.
 */
#include "core/session/signaling/SessionSignalingSocket.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/runtime/ManualExecutor.h"
#include "core/session/signaling/ScriptedWebSocketSession.h"

namespace vesk::session {
namespace {

using runtime::Task;
using Kind = SessionSignalingError::Kind;
using Received = SessionSignalingSocket::Outcome<WebSocketMessage>;
using Sent = SessionSignalingSocket::Outcome<void>;

TEST(SessionSignalingTerminationTest, MapsCloseCodesBeforeHTTPStatuses) {
  using T = SessionSignalingTermination;
  struct Case {
    std::int64_t closeCode;
    std::optional<std::int64_t> status;
    std::optional<T> expected;
  };
  // The rows fall into three groups: a deciding close code alone, one that contradicts the HTTP
  // status and wins (4001 with 403 is replaced, not revoked), and codes that decide nothing, where
  // the status counts. The neighbours 402, 405, 409 and 411 guard against matching a range of
  // statuses instead of the exact four.
  const Case cases[] = {
      {4000, std::nullopt, T::expired},   {4003, std::nullopt, T::revoked}, {4001, std::nullopt, T::replaced},
      {4001, 403, T::replaced},           {4000, 401, T::expired},          {4003, 404, T::revoked},
      {4002, std::nullopt, std::nullopt}, {1000, std::nullopt, std::nullopt}, {0, std::nullopt, std::nullopt},
      {0, 101, std::nullopt},             {0, 400, std::nullopt},           {0, 401, T::revoked},
      {0, 402, std::nullopt},             {0, 403, T::revoked},             {0, 404, T::expired},
      {0, 405, std::nullopt},             {0, 409, std::nullopt},           {0, 410, T::expired},
      {0, 411, std::nullopt},             {0, 500, std::nullopt},           {1006, 404, T::expired},
      {1000, 403, T::revoked},
  };
  for (const Case& c : cases) {
    // A missing status prints as -1 in the trace.
    SCOPED_TRACE(::testing::Message() << "close " << c.closeCode << " status " << c.status.value_or(-1));
    EXPECT_EQ(sessionSignalingTermination(c.closeCode, c.status), c.expected);
  }
}

TEST(SessionSignalingTerminationTest, RawValuesAreExactAndCaseSensitive) {
  for (auto t : {SessionSignalingTermination::expired, SessionSignalingTermination::revoked,
                 SessionSignalingTermination::replaced}) {
    EXPECT_EQ(sessionSignalingTerminationFromRawValue(rawValue(t)), t);
  }
  // Near misses in letter case and a trailing space show that the text is neither folded nor
  // trimmed.
  for (const char* raw : {"Expired", "REVOKED", "replaced ", "", "ended"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(sessionSignalingTerminationFromRawValue(raw), std::nullopt);
  }
}

// Holds one socket on a scripted session, with helpers that start a call and run it as far as it
// can go.
class SessionSignalingSocketTest : public ::testing::Test {
 protected:
  WebSocketRequest request(const std::string& path = "/v1/sessions/A/ws") {
    return {"wss://service.example" + path, {{"authorization", "Bearer t"}}, std::chrono::milliseconds(20000)};
  }
  // Returns with the task either finished or waiting for the connection, so a test can script the
  // next event at once. `startSend` works the same way.
  Task<Received> startReceive() {
    Task<Received> task = socket.receive();
    task.start(executor);
    executor.runUntilIdle();
    return task;
  }
  Task<Sent> startSend(std::string text) {
    Task<Sent> task = socket.send(std::move(text));
    task.start(executor);
    executor.runUntilIdle();
    return task;
  }
  // Runs the task to its end and returns its error. A task that is unfinished or succeeded has no
  // error to read, so a transport error described as "ok" is returned instead; a test that expects
  // another error then fails with a readable difference.
  template <class T>
  SessionSignalingError errorOf(Task<T>& task) {
    executor.runUntilIdle();
    EXPECT_TRUE(task.done());
    if (!task.done() || task.result().ok()) return SessionSignalingError::transport({WebSocketFailure::Kind::other, "ok"});
    return task.result().error();
  }

  // The order matters: the socket borrows `session`, so it is declared last and destroyed first.
  runtime::ManualExecutor executor;
  ScriptedWebSocketSession session;
  SessionSignalingSocket socket{session};
};

TEST_F(SessionSignalingSocketTest, CallsWithoutAConnectionFailAsNotConnected) {
  auto receive = startReceive();
  EXPECT_EQ(errorOf(receive).kind, Kind::notConnectedToInternet);
  // Covers the second way to have no connection: one that was opened and then closed. The scripted
  // connection still exists, so its empty list of sent texts shows that the send stopped before
  // reaching it.
  socket.connect(request());
  socket.close(false);
  auto send = startSend("{}");
  EXPECT_EQ(errorOf(send).kind, Kind::notConnectedToInternet);
  EXPECT_TRUE(session.last().sentTexts().empty());
  EXPECT_EQ(socket.terminationReason(), std::nullopt);
}

TEST_F(SessionSignalingSocketTest, ConnectOpensTheRequestAndPassesMessagesBothWays) {
  socket.connect(request());
  ASSERT_EQ(session.tasks().size(), 1u);
  EXPECT_EQ(session.last().resumeCount(), 1);
  EXPECT_EQ(session.last().request().url, "wss://service.example/v1/sessions/A/ws");

  // Started before anything arrives, so the receive has to wait first; delivering the message and
  // running the executor then completes it.
  auto receive = startReceive();
  EXPECT_FALSE(receive.done());
  session.last().deliver(WebSocketMessage::makeData({1, 2}));
  executor.runUntilIdle();
  ASSERT_TRUE(receive.done());
  ASSERT_TRUE(receive.result().ok());
  EXPECT_EQ(receive.result().value(), WebSocketMessage::makeData({1, 2}));

  auto send = startSend("{\"type\":\"ice\"}");
  ASSERT_TRUE(send.done());
  EXPECT_TRUE(send.result().ok());
  EXPECT_EQ(session.last().sentTexts(), std::vector<std::string>{"{\"type\":\"ice\"}"});
}

// Verify that a refused handshake is recorded once and answers every later call without touching
// the socket, until the next connect.
TEST_F(SessionSignalingSocketTest, RefusedHandshakeIsRecordedAsTermination) {
  socket.connect(request());
  auto receive = startReceive();
  // Close code 0 decides nothing, so revoked can only come from the status 403.
  session.last().fail({WebSocketFailure::Kind::handshakeRefused, "status 403"}, 0, 403);
  SessionSignalingError error = errorOf(receive);
  EXPECT_EQ(error, SessionSignalingError::terminated(SessionSignalingTermination::revoked));
  EXPECT_TRUE(session.last().cancelled());
  EXPECT_EQ(session.last().sentCloseCode(), std::nullopt);  // plain cancel, no close frame
  // Taken after the termination was recorded, so that the comparison below shows the refused send
  // cancelled nothing again.
  const int cancels = session.last().cancelCount();

  auto send = startSend("offer");
  EXPECT_EQ(errorOf(send), SessionSignalingError::terminated(SessionSignalingTermination::revoked));
  EXPECT_TRUE(session.last().sentTexts().empty());
  EXPECT_EQ(session.last().cancelCount(), cancels);
  EXPECT_EQ(socket.terminationReason(), SessionSignalingTermination::revoked);

  // Connecting is what clears the record: the reason is gone, and the same send that was refused
  // above now succeeds.
  socket.connect(request());
  EXPECT_EQ(socket.terminationReason(), std::nullopt);
  auto again = startSend("offer");
  EXPECT_TRUE(again.result().ok());
}

TEST_F(SessionSignalingSocketTest, OtherFailuresPassUnchangedAndRecordNothing) {
  struct Case {
    std::int64_t closeCode;
    std::optional<std::int64_t> status;
  };
  // None of these pairs maps to a termination, not even 4002, which lies between two codes that
  // do. The failure's kind is the same in each round, so only code and status vary.
  for (const Case& c : {Case{0, 402}, Case{0, 405}, Case{0, 500}, Case{1006, std::nullopt}, Case{4002, 101}}) {
    SCOPED_TRACE(::testing::Message() << c.closeCode << " " << c.status.value_or(-1));
    socket.connect(request());
    const WebSocketFailure failure{WebSocketFailure::Kind::closed, "peer went away"};
    auto receive = startReceive();
    session.last().fail(failure, c.closeCode, c.status);
    EXPECT_EQ(errorOf(receive), SessionSignalingError::transport(failure));
    EXPECT_EQ(socket.terminationReason(), std::nullopt);
    // A recorded termination cancels the connection, as the refused handshake shows; a transient
    // failure must leave it alone.
    EXPECT_FALSE(session.last().cancelled());
  }
}

TEST_F(SessionSignalingSocketTest, CloseCodeOfAnOpenSessionEndsIt) {
  using T = SessionSignalingTermination;
  for (auto [code, expected] : {std::pair{4000, T::expired}, {4001, T::replaced}, {4003, T::revoked}}) {
    SCOPED_TRACE(code);
    socket.connect(request());
    // An open connection reports 101, which maps to no termination, so the result has to come from
    // the close code.
    session.last().setResponseStatus(101);
    auto send = startSend("ice");
    ASSERT_TRUE(send.result().ok());
    auto receive = startReceive();
    session.last().fail({WebSocketFailure::Kind::closed, "closed"}, code);
    EXPECT_EQ(errorOf(receive), SessionSignalingError::terminated(expected));
  }
}

// Verify that a reconnect overtakes a waiting receive: the old connection goes away with 1001 and
// its failure neither reaches the caller nor is recorded against the new connection.
TEST_F(SessionSignalingSocketTest, ConnectWhileReceiveWaitsCancelsTheReceive) {
  socket.connect(request());
  auto receive = startReceive();
  // Refers to the first connection itself, since `session.last()` means the second one after the
  // next `connect`.
  auto& old = *session.tasks().front();
  socket.connect(request("/v1/sessions/B/ws"));
  EXPECT_EQ(old.sentCloseCode(), 1001);
  EXPECT_EQ(errorOf(receive).kind, Kind::cancelled);
  EXPECT_EQ(socket.terminationReason(), std::nullopt);

  // A late termination close of the old connection changes nothing for the new one.
  old.fail({WebSocketFailure::Kind::closed, "closed"}, 4003);
  // Had the late 4003 been recorded, this receive would end with revoked instead of waiting for
  // its message.
  auto next = startReceive();
  session.last().deliverText("hello");
  executor.runUntilIdle();
  ASSERT_TRUE(next.done());
  ASSERT_TRUE(next.result().ok());
  EXPECT_EQ(next.result().value().text, "hello");
}

TEST_F(SessionSignalingSocketTest, CloseSendsNormalClosureAndAbortSendsNoCloseFrame) {
  socket.connect(request());
  auto receive = startReceive();
  socket.close(false);
  // The scripted session still holds the connection after the socket has let go of it, so its
  // close code can be read here.
  EXPECT_EQ(session.last().sentCloseCode(), 1000);
  EXPECT_EQ(errorOf(receive).kind, Kind::cancelled);
  EXPECT_FALSE(socket.isConnected());

  socket.connect(request());
  socket.close(true);
  EXPECT_TRUE(session.last().cancelled());
  EXPECT_EQ(session.last().sentCloseCode(), std::nullopt);
  EXPECT_FALSE(socket.isConnected());
  socket.close(true);  // nothing to close: only clears
}

TEST_F(SessionSignalingSocketTest, CancelledCallerDropsTheFrameInFlight) {
  socket.connect(request());
  auto receive = startReceive();
  // Cancels only the caller's task. The receive already handed to the connection stays in place
  // and takes the next message.
  receive.cancel();
  EXPECT_EQ(errorOf(receive).kind, Kind::cancelled);
  session.last().deliverText("first");  // reaches the abandoned receive and is dropped
  session.last().deliverText("second");
  // No receive was waiting when "second" arrived, so it was kept, and this call finishes without a
  // further delivery.
  auto next = startReceive();
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.result().value().text, "second");

  // A caller cancelled before it starts never reaches the socket.
  Task<Sent> send = socket.send("x");
  // Cancelling before `start` matters: the task must find the cancellation at its first check,
  // before any text is handed over.
  send.cancel();
  send.start(executor);
  EXPECT_EQ(errorOf(send).kind, Kind::cancelled);
  EXPECT_TRUE(session.last().sentTexts().empty());
}

// Verify that a send waiting beside the receive loop learns of the termination the receive
// recorded, not of the cancellation that recording caused.
TEST_F(SessionSignalingSocketTest, WaitingSendSeesTheTerminationTheReceiveRecorded) {
  socket.connect(request());
  // Keeps the offer pending, so that both calls are waiting when 4001 arrives; otherwise the send
  // would already have succeeded.
  session.last().holdSends(true);
  auto receive = startReceive();
  auto send = startSend("offer");
  session.last().fail({WebSocketFailure::Kind::closed, "closed"}, 4001);
  EXPECT_EQ(errorOf(receive), SessionSignalingError::terminated(SessionSignalingTermination::replaced));
  EXPECT_EQ(errorOf(send), SessionSignalingError::terminated(SessionSignalingTermination::replaced));
}

TEST_F(SessionSignalingSocketTest, TerminationReasonIsDerivedWithoutBeingRecorded) {
  socket.connect(request());
  // Sets the status without failing any call, so nothing has had a reason to record a termination
  // yet.
  session.last().setResponseStatus(410);
  EXPECT_EQ(socket.terminationReason(), SessionSignalingTermination::expired);
  // A recorded termination would refuse this send. Its success, with the connection not cancelled,
  // shows that asking for the reason has no side effect.
  auto send = startSend("still usable");
  EXPECT_TRUE(send.result().ok());
  EXPECT_FALSE(session.last().cancelled());
}

}  // namespace
}  // namespace vesk::session
