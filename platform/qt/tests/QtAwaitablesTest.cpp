#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

#include "core/runtime/Task.h"
#include "platform/qt/NetworkReplyAwaiter.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/WebSocketEvents.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::qt {
namespace {

using runtime::Task;
using testing::application;
using testing::runEventsUntil;
using Kind = WebSocketEvent::Kind;

// An HTTP server on 127.0.0.1 that answers every request with "ok", or never answers.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(bool answer) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this, answer] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++disconnections_; });
        if (!answer) continue;
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
          socket->disconnectFromHost();
        });
      }
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/config").arg(server_.serverPort())); }
  int connections() const { return connections_; }
  int disconnections() const { return disconnections_; }

 private:
  QTcpServer server_;
  int connections_ = 0;
  int disconnections_ = 0;
};

class QtAwaitablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    manager_.setProxy(QNetworkProxy::NoProxy);
  }

  static Task<ReplyOutcome> fetch(QNetworkReply* reply) { co_return co_await awaitReply(reply); }

  QtExecutor executor_;
  QNetworkAccessManager manager_;
};

TEST_F(QtAwaitablesTest, VerifyThatAnAwaitedReplyFinishesWithItsBody) {
  LocalHttpServer server(true);
  std::unique_ptr<QNetworkReply> reply(manager_.get(QNetworkRequest(server.url())));
  Task<ReplyOutcome> task = fetch(reply.get()).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  EXPECT_EQ(task.result(), ReplyOutcome::finished);
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reply->readAll(), "ok");

  // Awaiting a reply that already finished does not wait.
  Task<ReplyOutcome> again = fetch(reply.get()).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return again.done(); }));
  EXPECT_EQ(again.result(), ReplyOutcome::finished);
}

TEST_F(QtAwaitablesTest, VerifyThatCancellingTheTaskEndsTheWaitAndAbortsTheReply) {
  LocalHttpServer server(false);
  std::unique_ptr<QNetworkReply> reply(manager_.get(QNetworkRequest(server.url())));
  Task<ReplyOutcome> task = fetch(reply.get()).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return server.connections() == 1; }));
  EXPECT_FALSE(task.done());
  task.cancel();
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  EXPECT_EQ(task.result(), ReplyOutcome::cancelled);
  EXPECT_TRUE(reply->isFinished());
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  EXPECT_TRUE(runEventsUntil([&] { return server.disconnections() == 1; }));
}

TEST_F(QtAwaitablesTest, VerifyThatDroppingATaskWaitingForAReplyAbortsIt) {
  LocalHttpServer server(false);
  std::unique_ptr<QNetworkReply> reply(manager_.get(QNetworkRequest(server.url())));
  Task<ReplyOutcome> task = fetch(reply.get()).start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return server.connections() == 1; }));
  task = {};
  ASSERT_TRUE(runEventsUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
}

// A WebSocket server on 127.0.0.1 that greets each client with `messages` and then closes,
// or stays silent.
class LocalWebSocketServer {
 public:
  LocalWebSocketServer(QStringList messages, bool closeAfter)
      : server_(QStringLiteral("vesk-test"), QWebSocketServer::NonSecureMode) {
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this, messages, closeAfter] {
      while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(&server_);
        for (const QString& message : messages) socket->sendTextMessage(message);
        if (closeAfter) socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
      }
    });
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
    seen.push_back(co_await events->next());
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
  EXPECT_EQ(seen.back().kind, Kind::closed);
  EXPECT_EQ(seen.back().socketError, QAbstractSocket::ConnectionRefusedError);
  EXPECT_FALSE(seen.back().errorString.isEmpty());
}

}  // namespace
}  // namespace vesk::platform::qt
