#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host {
namespace {

using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

// Verify that a frame announcing more than the message limit ends the connection at its header:
// the service sends the header of a 256 MiB frame and a few bytes of it, then nothing. Read whole
// before its size was checked, such a frame holds the connection (and its memory) for as long as
// the service keeps sending.
TEST(QtWebSocketLimitsTest, VerifyThatAnOversizedFrameEndsTheConnectionAtItsHeader) {
  application();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QObject::connect(&server, &QTcpServer::newConnection, [&server] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
      const QByteArray request = socket->readAll();
      const qsizetype at = request.indexOf("Sec-WebSocket-Key: ");
      if (at < 0) return;
      const QByteArray key = request.mid(at + 19, request.indexOf("\r\n", at) - at - 19);
      const QByteArray accept =
          QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
      socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
      // A final text frame of 2^28 bytes, unmasked, and its first bytes.
      socket->write(QByteArray::fromHex("817f0000000010000000") + QByteArray(1024, 'x'));
    });
  });

  QtWebSocketSession session;
  session::WebSocketRequest request;
  request.url = "ws://localhost:" + std::to_string(server.serverPort()) + "/v1/presence/ws";
  request.timeout = std::chrono::milliseconds(5000);
  std::shared_ptr<session::WebSocketTask> task = session.makeTask(request);
  task->resume();
  std::optional<runtime::Result<session::WebSocketMessage, session::WebSocketFailure>> received;
  task->receive([&received](runtime::Result<session::WebSocketMessage, session::WebSocketFailure> result) { received = std::move(result); });
  ASSERT_TRUE(runEventsUntil([&] { return received.has_value(); }, 3000));
  ASSERT_FALSE(received->ok());
  EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::messageTooLarge) << received->error().description;
  task->cancel();
}

}  // namespace
}  // namespace vesk::host
