/*
 * Runs WebSocketEvents against real sockets on the loopback interface, with the client, the server
 * and the waiting task sharing the test's thread. Nothing is delivered until runEventsUntil turns
 * the event loop, so each test opens the socket, starts collect on the executor and then pumps
 * until the task is done. The cases cover a full conversation, a cancelled wait and a refused
 * connection.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <vector>

#include "core/runtime/Task.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/WebSocketEvents.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::qt {
namespace {

using runtime::Task;
using testing::application;
using testing::runEventsUntil;
using Kind = WebSocketEvent::Kind;

class QtAwaitablesTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }

  // As a fixture member it outlives the tasks, which are locals of the test bodies.
  QtExecutor executor_;
};

// A WebSocket server on 127.0.0.1 that greets each client with `messages` and then closes,
// or stays silent.
class LocalWebSocketServer {
 public:
  LocalWebSocketServer(QStringList messages, bool closeAfter)
      : server_(QStringLiteral("vesk-test"), QWebSocketServer::NonSecureMode) {
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this, messages, closeAfter] {
      while (QWebSocket* socket = server_.nextPendingConnection()) {
        // Parented to the server, the socket is deleted with it.
        socket->setParent(&server_);
        for (const QString& message : messages) socket->sendTextMessage(message);
        if (closeAfter) socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
      }
    });
    // Port 0 lets the system pick a free port; url() reads the chosen one back, so it is
    // meaningful after this call.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }
  QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/presence/ws").arg(server_.serverPort())); }

 private:
  QWebSocketServer server_;
};

// Collects events until the socket closes, an error or a cancellation, at most `limit`.
Task<std::vector<WebSocketEvent>> collect(WebSocketEvents* events, int limit) {
  std::vector<WebSocketEvent> seen;
  while (static_cast<int>(seen.size()) < limit) {
    // The bare pointer is used again after each suspension, so the object must outlive the task;
    // the tests declare it before the task.
    seen.push_back(co_await events->next());
    // An error does not end the loop: the wait goes on, so that a close reported after it is
    // collected too.
    if (seen.back().kind == Kind::closed || seen.back().kind == Kind::cancelled) break;
  }
  co_return seen;
}

std::vector<Kind> kindsOf(const std::vector<WebSocketEvent>& events) {
  std::vector<Kind> kinds;
  for (const auto& event : events) kinds.push_back(event.kind);
  return kinds;
}

TEST_F(QtAwaitablesTest, VerifyThatSocketEventsArriveInOrderWithNoMessageLost) {
  LocalWebSocketServer server({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, true);
  QWebSocket socket;
  WebSocketEvents events(&socket);
  socket.open(server.url());
  // The limit of 10 is above the five events expected, so it is the close that ends the loop.
  Task<std::vector<WebSocketEvent>> task = collect(&events, 10).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  const auto& seen = task.result();
  ASSERT_EQ(kindsOf(seen),
            (std::vector<Kind>{Kind::connected, Kind::textMessage, Kind::textMessage, Kind::textMessage, Kind::closed}));
  EXPECT_EQ(seen[1].text, "one");
  EXPECT_EQ(seen[2].text, "two");
  EXPECT_EQ(seen[3].text, "three");
  EXPECT_EQ(seen[4].closeCode, QWebSocketProtocol::CloseCodeGoingAway);
  EXPECT_EQ(seen[4].closeReason, "bye");

  // After the end, waiting again yields the close at once.
  Task<std::vector<WebSocketEvent>> after = collect(&events, 1).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return after.done(); }));
  EXPECT_EQ(kindsOf(after.result()), (std::vector<Kind>{Kind::closed}));
}

TEST_F(QtAwaitablesTest, VerifyThatCancellingAWaitForAMessageAbortsTheSocket) {
  LocalWebSocketServer server({}, false);
  QWebSocket socket;
  WebSocketEvents events(&socket);
  socket.open(server.url());
  Task<std::vector<WebSocketEvent>> task = collect(&events, 10).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // The condition never holds, so this just runs the loop for 20 ms, time for the task to take
  // connected and suspend again before the cancel.
  runEventsUntil([] { return false; }, 20);
  EXPECT_FALSE(task.done());
  task.cancel();
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  EXPECT_EQ(kindsOf(task.result()), (std::vector<Kind>{Kind::connected, Kind::cancelled}));
  EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(QtAwaitablesTest, VerifyThatARefusedConnectionReportsAnErrorAndTheClose) {
  quint16 port = 0;
  {
    // Listening on port 0 and closing again yields a port number where a connection should be
    // refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }  // nothing listens there any more
  QWebSocket socket;
  WebSocketEvents events(&socket);
  socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
  Task<std::vector<WebSocketEvent>> task = collect(&events, 10).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  const auto& seen = task.result();
  ASSERT_FALSE(seen.empty());
  // The error may come before or after the close, so the checks look at the last event, which
  // carries the socket error too.
  EXPECT_EQ(seen.back().kind, Kind::closed);
  EXPECT_EQ(seen.back().socketError, QAbstractSocket::ConnectionRefusedError);
  EXPECT_FALSE(seen.back().errorString.isEmpty());
}

}  // namespace
}  // namespace vesk::platform::qt
