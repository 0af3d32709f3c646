#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <QSslConfiguration>
#include <QTimer>
#include <QTranslator>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdlib>
#include <memory>
#include <vector>

#include <functional>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "core/runtime/Logger.h"
#include "platform/http/tests/LocalConnectProxy.h"
#include "platform/http/tests/SelfSignedCertificate.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::host {
namespace {

using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;
using ReceiveResult = runtime::Result<session::WebSocketMessage, session::WebSocketFailure>;

// A WebSocket service on 127.0.0.1 that answers the upgrade and then does what `afterUpgrade`
// says with the connection.
class RawService {
 public:
  explicit RawService(std::function<void(QTcpSocket*)> afterUpgrade, QByteArray refusal = {})
      : afterUpgrade_(std::move(afterUpgrade)), refusal_(std::move(refusal)) {
    application();
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      auto request = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
        if (request->endsWith("\r\n\r\n")) return;  // upgraded: what follows is the test's
        request->append(socket->readAll());
        if (!request->endsWith("\r\n\r\n")) return;
        if (!refusal_.isEmpty()) {
          socket->write(refusal_);
          return;
        }
        const qsizetype at = request->indexOf("Sec-WebSocket-Key: ");
        const QByteArray key = request->mid(at + 19, request->indexOf("\r\n", at) - at - 19);
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        afterUpgrade_(socket);
      });
    });
  }

  std::shared_ptr<session::WebSocketTask> open() {
    session::WebSocketRequest request;
    request.url = "ws://localhost:" + std::to_string(server_.serverPort()) + "/v1/presence/ws";
    request.timeout = std::chrono::milliseconds(5000);
    std::shared_ptr<session::WebSocketTask> task = session_.makeTask(request);
    task->resume();
    return task;
  }

 private:
  std::function<void(QTcpSocket*)> afterUpgrade_;
  QByteArray refusal_;
  QTcpServer server_;
  QtWebSocketSession session_;
};

// An unmasked frame from the service.
QByteArray frame(std::uint8_t opcode, const QByteArray& payload) {
  QByteArray out;
  out.append(static_cast<char>(0x80 | opcode));
  out.append(static_cast<char>(payload.size()));
  return out + payload;
}

std::optional<ReceiveResult> receiveOne(session::WebSocketTask& task, int timeoutMs) {
  std::optional<ReceiveResult> received;
  task.receive([&received](ReceiveResult result) { received = std::move(result); });
  runEventsUntil([&] { return received.has_value(); }, timeoutMs);
  return received;
}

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

// Verify that a service that pings without ever reading cannot make the connection queue its
// pongs without end: once more than the bound waits to be written, the connection fails. The
// service stops after 48 MiB of pings, so that a connection that never ends fails the test.
TEST(QtWebSocketLimitsTest, VerifyThatPongsAPeerNeverReadsEndTheConnection) {
  constexpr qint64 kPingBytes = 48 * 1024 * 1024;
  RawService service([](QTcpSocket* socket) {
    socket->setReadBufferSize(1);  // from now on the service reads nothing
    auto sent = std::make_shared<qint64>(0);
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, sent] {
      const QByteArray ping = frame(0x9, QByteArray(125, 'p'));
      while (*sent < kPingBytes && socket->bytesToWrite() < 1024 * 1024) {
        QByteArray burst;
        for (int i = 0; i < 512; ++i) burst += ping;
        socket->write(burst);
        *sent += burst.size();
      }
    });
    timer->start(1);
  });
  std::shared_ptr<session::WebSocketTask> task = service.open();
  const std::optional<ReceiveResult> received = receiveOne(*task, 15000);
  ASSERT_TRUE(received.has_value()) << "the connection held on";
  ASSERT_FALSE(received->ok());
  EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::other);
  EXPECT_NE(received->error().description.find("stopped reading"), std::string::npos) << received->error().description;
  task->cancel();
}

// Verify that messages nobody asks for are held only up to the bound; past it the connection
// fails and what it held is let go.
TEST(QtWebSocketLimitsTest, VerifyThatMessagesNobodyReceivesEndTheConnectionPastTheBound) {
  RawService service([](QTcpSocket* socket) {
    QByteArray burst;
    for (std::size_t i = 0; i < QtWebSocketSession::kMaximumHeldMessages + 10; ++i) {
      burst += frame(0x1, R"({"type":"presence_ready"})");
    }
    socket->write(burst);
  });
  std::shared_ptr<session::WebSocketTask> task = service.open();
  // Nobody receives while the burst arrives.
  runEventsUntil([] { return false; }, 1500);
  const std::optional<ReceiveResult> received = receiveOne(*task, 1000);
  ASSERT_TRUE(received.has_value());
  ASSERT_FALSE(received->ok()) << "a held message was still there";
  EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::other);
  task->cancel();
}

// Another language: every text reads differently, the ones with arguments keep them.
class ElsewhereTranslator final : public QTranslator {
 public:
  QString translate(const char*, const char* source, const char*, int) const override {
    if (QString::fromUtf8(source).contains(QStringLiteral("%1 (%2)"))) {
      return QStringLiteral("Unerwarteter HTTP-Status beim Verbindungsaufbau: %1 (%2).");
    }
    return QStringLiteral("Fehler beim Verbindungsaufbau");
  }
  bool isEmpty() const override { return false; }
};

// Verify that the status of a refused upgrade comes from the reply itself, whatever language
// the socket's error texts are in.
TEST(QtWebSocketLimitsTest, VerifyThatARefusedUpgradeIsReadWhateverTheLanguage) {
  RawService service([](QTcpSocket*) {}, "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
  ElsewhereTranslator translator;
  QCoreApplication::installTranslator(&translator);
  std::shared_ptr<session::WebSocketTask> task = service.open();
  const std::optional<ReceiveResult> received = receiveOne(*task, 5000);
  QCoreApplication::removeTranslator(&translator);
  ASSERT_TRUE(received.has_value());
  ASSERT_FALSE(received->ok());
  EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::handshakeRefused) << received->error().description;
  EXPECT_EQ(task->responseStatus(), std::optional<std::int64_t>(403));
  task->cancel();
}

// Verify that a wss connection goes through the CONNECT proxy that https_proxy names, and that a
// proxy asking for credentials fails the connection with a description that says so.
TEST(QtWebSocketProxyTest, VerifyThatWSSGoesThroughTheProxyTheEnvironmentNames) {
  application();
  platform::http::testing::SelfSignedCertificate self;
  if (!self.make()) GTEST_SKIP() << "openssl could not make a certificate";
  const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = previous;
  trusting.addCaCertificate(self.certificate);
  QSslConfiguration::setDefaultConfiguration(trusting);
  QSslConfiguration serving = trusting;
  serving.setLocalCertificate(self.certificate);
  serving.setPrivateKey(self.key);
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::SecureMode);
  server.setSslConfiguration(serving);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  std::vector<std::unique_ptr<QWebSocket>> accepted;  // freed before the server
  QObject::connect(&server, &QWebSocketServer::newConnection, [&server, &accepted] {
    accepted.emplace_back(server.nextPendingConnection());
    accepted.back()->sendTextMessage(QStringLiteral("hello"));
  });
  const char* saved = std::getenv("https_proxy");
  const std::string previousProxy = saved ? saved : "";

  QtWebSocketSession session;
  session::WebSocketRequest request;
  request.url = "wss://vesk-service.test:" + std::to_string(server.serverPort()) + "/v1/presence/ws";
  request.timeout = std::chrono::milliseconds(5000);
  {
    platform::http::testing::LocalConnectProxy proxy;
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    std::shared_ptr<session::WebSocketTask> task = session.makeTask(request);
    task->resume();
    const std::optional<ReceiveResult> received = receiveOne(*task, 5000);
    ASSERT_TRUE(received.has_value());
    ASSERT_TRUE(received->ok()) << received->error().description;
    EXPECT_EQ(received->value().text, "hello");
    ASSERT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(proxy.targets()[0], "vesk-service.test:" + std::to_string(server.serverPort()));
    task->cancel();
  }
  {
    platform::http::testing::LocalConnectProxy proxy(/*refuseWith407=*/true);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    std::shared_ptr<session::WebSocketTask> task = session.makeTask(request);
    task->resume();
    const std::optional<ReceiveResult> received = receiveOne(*task, 5000);
    ASSERT_TRUE(received.has_value());
    ASSERT_FALSE(received->ok());
    EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::connectionFailed) << received->error().description;
    EXPECT_NE(received->error().description.find("407"), std::string::npos) << received->error().description;
    task->cancel();
  }
  if (saved) {
    ::setenv("https_proxy", previousProxy.c_str(), 1);
  } else {
    ::unsetenv("https_proxy");
  }
  accepted.clear();
  server.close();
  QSslConfiguration::setDefaultConfiguration(previous);
}

// Verify that a connection that fails before the upgrade keeps its cause, as a request tells it:
// a proxy that denies, closes, cannot be reached, a SOCKS5 proxy that closes, one that asks for
// credentials; each also writes a websocket_error line with the reason.
TEST(QtWebSocketProxyTest, VerifyThatAFailureBeforeTheUpgradeKeepsItsCause) {
  application();
  using Answer = platform::http::testing::LocalConnectProxy::Answer;
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: a proxy nobody listens at
    std::string says;
  };
  const Case cases[] = {
      {"403", Answer::status403, "refused or denied the connection"},
      {"closed", Answer::close, "the proxy 127.0.0.1:"},
      {"unreachable", std::nullopt, "the proxy 127.0.0.1:"},
      {"socks5 closed", Answer::socks5Close, "the SOCKS5 proxy 127.0.0.1:"},
      {"socks5 no method", Answer::socks5NoMethod, "the SOCKS5 proxy 127.0.0.1:"},
      {"407", Answer::status407, "asks for a user name and password"},
  };
  const char* saved = std::getenv("https_proxy");
  const std::string previousProxy = saved ? saved : "";
  QtWebSocketSession session;
  session::WebSocketRequest request;
  request.url = "wss://vesk-service.test:8443/v1/presence/ws";
  request.timeout = std::chrono::milliseconds(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<runtime::TestLogSink>();
    runtime::ScopedLogSink scoped(sink);
    std::optional<platform::http::testing::LocalConnectProxy> proxy;
    std::string url;
    if (c.answer) {
      proxy.emplace(*c.answer);
      url = proxy->url();
    } else {
      QTcpServer gone;
      ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
      url = "http://127.0.0.1:" + std::to_string(gone.serverPort());
    }
    ::setenv("https_proxy", url.c_str(), 1);
    std::shared_ptr<session::WebSocketTask> task = session.makeTask(request);
    task->resume();
    const std::optional<ReceiveResult> received = receiveOne(*task, 5000);
    ASSERT_TRUE(received.has_value());
    ASSERT_FALSE(received->ok());
    EXPECT_EQ(received->error().kind, session::WebSocketFailure::Kind::connectionFailed) << received->error().description;
    EXPECT_NE(received->error().description.find(c.says), std::string::npos) << received->error().description;
    EXPECT_EQ(received->error().description.find("closed with code"), std::string::npos) << received->error().description;
    bool logged = false;
    for (const std::string& line : sink->texts("WebSocket")) {
      logged = logged || (line.starts_with("websocket_error ") && line.find(c.says) != std::string::npos);
    }
    EXPECT_TRUE(logged);
    task->cancel();
  }
  if (saved) {
    ::setenv("https_proxy", previousProxy.c_str(), 1);
  } else {
    ::unsetenv("https_proxy");
  }
}

}  // namespace
}  // namespace vesk::host
