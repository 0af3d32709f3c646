#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/Task.h"
#include "platform/http/QtHttpClient.h"
#include "platform/http/tests/LocalConnectProxy.h"
#include "platform/http/tests/LocalHttpServer.h"
#include "platform/http/tests/SelfSignedCertificate.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;
using qt::testing::runEventsUntil;
using runtime::Task;

Task<HttpResult> sendRequest(HttpClient& client, HttpRequest request) { co_return co_await client.send(std::move(request)); }
Task<HttpResult> streamRequest(HttpClient& client, HttpRequest request, HttpStreamLimits limits, HttpBodySink sink) {
  co_return co_await client.stream(std::move(request), limits, std::move(sink));
}

class QtHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt::testing::application();
    ASSERT_TRUE(cloud_.listen());
  }

  // Sends on the Qt executor and runs the event loop until the answer is in.
  HttpResult run(HttpRequest request) {
    Task<HttpResult> task = sendRequest(client_, std::move(request));
    task.start(executor_);
    EXPECT_TRUE(runEventsUntil([&] { return task.done(); }));
    return std::move(task.result());
  }
  HttpRequest requestFor(const std::string& path, const std::string& method = "GET") {
    HttpRequest request;
    request.url = cloud_.baseURL().toStdString() + path;
    request.method = method;
    return request;
  }

  qt::QtExecutor executor_;
  QtHttpClient client_;
  fakecloud::FakeCloudServer cloud_;
};

TEST_F(QtHttpClientTest, HeadersGoOutInLowerCaseAndNoBodyMeansNoContentType) {
  HttpRequest get = requestFor("/v1/config");
  get.setHeader("Accept", "application/json");
  get.setHeader("X-Vesk-Probe", "1");
  HttpResult reply = run(get);
  ASSERT_TRUE(reply.ok()) << reply.error().description;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "application/json");

  // A POST without a body: Qt would otherwise add a form content type of its own.
  ASSERT_TRUE(run(requestFor("/v1/auth/logout", "POST")).ok());
  HttpRequest post = requestFor("/v1/turn/credentials", "POST");
  post.setHeader("content-type", "application/json");
  post.body = "{}";
  ASSERT_TRUE(run(post).ok());

  const auto& received = cloud_.requests();
  ASSERT_EQ(received.size(), 3u);
  std::vector<QByteArray> ours;
  for (const auto& [name, value] : received[0].headers) {
    if (name.toLower() == "accept" || name.toLower() == "x-vesk-probe") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<QByteArray>{"accept", "x-vesk-probe"}));
  EXPECT_FALSE(received[0].header("content-type").has_value());
  EXPECT_FALSE(received[1].header("content-type").has_value());
  EXPECT_TRUE(received[1].body.isEmpty());
  EXPECT_EQ(received[2].header("content-type"), QByteArray("application/json"));
  EXPECT_EQ(received[2].body, "{}");
}

TEST_F(QtHttpClientTest, EveryStatusIsAResponseWithItsBody) {
  for (int status : {199, 204, 299, 300, 400, 401, 403, 404, 409, 410, 500, 503}) {
    SCOPED_TRACE(status);
    if (status == 199) continue;  // an informational status is not a final reply over HTTP/1.1
    cloud_.script().push("GET /v1/config", {fakecloud::FakeCloudReply::error(status, "x"), {}, false});
    HttpResult reply = run(requestFor("/v1/config"));
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply->status, status);
    if (status != 204) {
      EXPECT_EQ(reply->body, R"({"error":"x"})");
    }
  }
}

TEST_F(QtHttpClientTest, URLsTheHostMayNotUseAreRefusedUnsent) {
  const std::string port = std::to_string(cloud_.port());
  const std::vector<std::string> urls{"http://127.0.0.1:" + port + "/v1/config", "ftp://localhost/v1/config",
                                      "not a url", "/v1/config", "https:///v1"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    HttpRequest request;
    request.url = url;
    HttpResult reply = run(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, HttpError::Code::badURL);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(QtHttpClientTest, AStalledServerRunsIntoTheTimeout) {
  cloud_.script().push("GET /v1/config", {std::nullopt, {}, true});
  HttpRequest request = requestFor("/v1/config");
  request.timeout = 300ms;
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::timedOut) << reply.error().description;
}

TEST_F(QtHttpClientTest, CancellingTheCallerAbortsTheExchangeAtTheServer) {
  cloud_.script().push("GET /v1/config", {std::nullopt, {}, true});
  Task<HttpResult> task = sendRequest(client_, requestFor("/v1/config"));
  task.start(executor_);
  ASSERT_TRUE(runEventsUntil([&] { return cloud_.heldCount() == 1; }));
  task.cancel();
  ASSERT_TRUE(runEventsUntil([&] { return task.done(); }));
  ASSERT_FALSE(task.result().ok());
  EXPECT_EQ(task.result().error().code, HttpError::Code::cancelled);
  EXPECT_TRUE(runEventsUntil([&] { return cloud_.requests().front().closedBeforeReply; }));
}

// A server on a raw socket that answers every connection with `answer`, which may keep
// writing from a timer; counts the connections and the request bytes it got.
class RawServer {
 public:
  using Answer = std::function<void(QTcpSocket*)>;
  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
          received_ += socket->readAll();
          if (received_.contains("\r\n\r\n") && !answered_.contains(socket)) {
            answered_.insert(socket);
            answer_(socket);
          }
        });
      }
    });
  }
  std::string url(const std::string& path = "/v1/config") const {
    return "http://localhost:" + std::to_string(server_.serverPort()) + path;
  }
  int connections() const { return connections_; }
  const QByteArray& received() const { return received_; }

 private:
  QTcpServer server_;
  Answer answer_;
  int connections_ = 0;
  QByteArray received_;
  QSet<QTcpSocket*> answered_;
};

TEST_F(QtHttpClientTest, VerifyThatARepliesFramingsAreReadAndNothingElse) {
  RawServer chunked([](QTcpSocket* socket) {
    socket->write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  });
  RawServer untilClose([](QTcpSocket* socket) {
    socket->write("HTTP/1.0 404 Not Found\r\n\r\n{\"error\":\"x\"}");
    socket->disconnectFromHost();
  });
  for (RawServer* server : {&chunked, &untilClose}) {
    HttpRequest request;
    request.url = server->url();
    HttpResult reply = run(request);
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply->body, server == &chunked ? "{}" : R"({"error":"x"})");
    EXPECT_EQ(reply->status, server == &chunked ? 200 : 404);
  }
}

// A reply that is not HTTP never passes for a response.
TEST_F(QtHttpClientTest, AReplyThatIsNotHttpIsNeverAResponse) {
  RawServer garbage([](QTcpSocket* socket) { socket->write("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n"); });
  HttpRequest request;
  request.url = garbage.url();
  request.timeout = 2000ms;
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::badServerResponse) << reply.error().description;
}

// Verify that the timeout ends the whole exchange: a server that sends one byte of its reply
// every 100 ms keeps a per-byte timer of 300 ms from ever running out.
TEST_F(QtHttpClientTest, VerifyThatATrickledReplyEndsAtTheTimeout) {
  QTimer trickle;
  QTcpSocket* peer = nullptr;
  RawServer server([&](QTcpSocket* socket) {
    socket->write("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n");
    peer = socket;
    trickle.start(100);
  });
  QObject::connect(&trickle, &QTimer::timeout, [&] {
    if (peer) peer->write(" ");
  });
  HttpRequest request;
  request.url = server.url();
  request.timeout = 600ms;
  const auto started = std::chrono::steady_clock::now();
  HttpResult reply = run(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::timedOut) << reply.error().description;
  EXPECT_LT(took, 1500ms);
}

// Verify that reading stops at the body limit, whether the reply announces its size or not.
TEST_F(QtHttpClientTest, VerifyThatAnEndlessReplyStopsAtTheBodyLimit) {
  const QByteArray block(64 * 1024, ' ');
  qint64 written = 0;
  RawServer endless([&](QTcpSocket* socket) {
    socket->write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    // Keep the socket's write buffer topped up for as long as the client reads.
    auto refill = [&written, block, socket] {
      while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * block.size()) {
        written += socket->write(QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n");
      }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
  });
  RawServer announced([](QTcpSocket* socket) {
    socket->write("HTTP/1.1 200 OK\r\ncontent-length: 1073741824\r\n\r\n");
  });
  for (RawServer* server : {&endless, &announced}) {
    HttpRequest request;
    request.url = server->url();
    request.maximumBodyBytes = 100 * 1024;
    HttpResult reply = run(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, HttpError::Code::dataLengthExceedsMaximum) << reply.error().description;
  }
  // The server got no further than what sockets buffer.
  EXPECT_LT(written, 32 * 1024 * 1024);
}

// Verify that a request goes out once: a connection closed without a reply is an error, never a
// reason to send the request again (a pairing claim may be used once only).
TEST_F(QtHttpClientTest, VerifyThatARequestIsSentOnceWhenTheConnectionClosesWithoutAReply) {
  RawServer closing([](QTcpSocket* socket) { socket->disconnectFromHost(); });
  HttpRequest request;
  request.url = closing.url("/v1/pairings/claim");
  request.method = "POST";
  request.body = R"({"shortCode":"123456"})";
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::networkConnectionLost) << reply.error().description;
  runEventsUntil([] { return false; }, 500);
  EXPECT_EQ(closing.connections(), 1);
  EXPECT_EQ(closing.received().count("POST /v1/pairings/claim"), 1);
}

// Verify that a header value from the service (a token) cannot add headers of its own.
TEST_F(QtHttpClientTest, VerifyThatALineBreakInAHeaderIsRefusedUnsent) {
  HttpRequest request = requestFor("/v1/config");
  request.setHeader("authorization", "Bearer a\r\nx-injected: 1");
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::badURL);
  EXPECT_TRUE(cloud_.requests().empty());
}


TEST_F(QtHttpClientTest, HttpsToASelfSignedCertificateIsRefused) {
  testing::SelfSignedCertificate self;
  if (!self.make()) GTEST_SKIP() << "openssl could not make a certificate";
  QSslServer server;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(self.certificate);
  configuration.setPrivateKey(self.key);
  server.setSslConfiguration(configuration);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  int handshakesFinished = 0;
  QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
    while (server.hasPendingConnections()) {
      ++handshakesFinished;
      server.nextPendingConnection()->write("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
    }
  });

  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    HttpRequest request;
    request.url = std::string("https://") + host + ":" + std::to_string(server.serverPort()) + "/v1/config";
    HttpResult reply = run(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, HttpError::Code::secureConnectionFailed) << reply.error().description;
  }
  EXPECT_EQ(handshakesFinished, 0);
}

// Verify that a time-out never ends an exchange before its time: a limit of 15 s that ended
// after 14.26 s is a limit of 14.26 s.
TEST_F(QtHttpClientTest, VerifyThatTheTimeoutNeverEndsTheExchangeEarly) {
  for (std::chrono::milliseconds timeout : {1100ms, 1700ms, 2300ms}) {
    cloud_.script().push("GET /v1/config", {std::nullopt, {}, true});
    HttpRequest request = requestFor("/v1/config");
    request.timeout = timeout;
    const auto start = std::chrono::steady_clock::now();
    HttpResult reply = run(request);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, HttpError::Code::timedOut) << reply.error().description;
    EXPECT_GE(took.count(), timeout.count());
  }
}

// A TLS server on 127.0.0.1 whose certificate the client trusts while the test runs.
class TrustedTLSServer {
 public:
  bool start(std::function<void(QSslSocket*)> answer) {
    if (!self_.make()) return false;
    previous_ = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous_;
    trusting.addCaCertificate(self_.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(self_.certificate);
    configuration.setPrivateKey(self_.key);
    server_.setSslConfiguration(configuration);
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this, answer] {
      while (server_.hasPendingConnections()) {
        auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
        QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, answer] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          answer(socket);
        });
      }
    });
    return server_.listen(QHostAddress::LocalHost, 0);
  }
  ~TrustedTLSServer() { QSslConfiguration::setDefaultConfiguration(previous_); }
  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(server_.serverPort()) + path;
  }
  int port() const { return server_.serverPort(); }

 private:
  testing::SelfSignedCertificate self_;
  QSslConfiguration previous_;
  QSslServer server_;
};

// Verify that a body framed by the end of a TLS connection is complete only when the server
// ends TLS itself (close_notify): a connection cut below TLS may have been cut by anyone, and
// what arrived is a truncated reply.
TEST_F(QtHttpClientTest, VerifyThatATruncatedTLSStreamIsNoCompleteReply) {
  for (const bool closesTLS : {true, false}) {
    SCOPED_TRACE(closesTLS ? "close_notify" : "cut");
    TrustedTLSServer server;
    if (!server.start([closesTLS](QSslSocket* socket) {
          socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n\r\n{\"a\":1}");
          socket->flush();
          if (closesTLS) {
            socket->disconnectFromHost();
          } else {
            // Below TLS: the TCP connection ends with no close_notify.
            QTimer::singleShot(200, socket, [socket] { ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_RDWR); });
          }
        })) {
      GTEST_SKIP() << "no TLS server could be made";
    }
    HttpRequest request;
    request.url = server.url("/v1/config");
    HttpResult reply = run(request);
    if (closesTLS) {
      ASSERT_TRUE(reply.ok()) << reply.error().description;
      EXPECT_EQ(reply->body, R"({"a":1})");
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().code, HttpError::Code::networkConnectionLost) << reply.error().description;
    }
  }
}

// Sets environment variables for one test and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (const char* name : kProxyVariables) set(name, nullptr);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  static constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                    "ALL_PROXY", "no_proxy", "NO_PROXY"};

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Verify that an https request goes through the CONNECT proxy that any of the environment's
// variables names (a network that lets only the proxy out otherwise loses the service), and
// directly when no_proxy covers the host.
TEST_F(QtHttpClientTest, VerifyThatHttpsGoesThroughTheProxyTheEnvironmentNames) {
  TrustedTLSServer server;
  if (!server.start([](QSslSocket* socket) { socket->write("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}"); })) {
    GTEST_SKIP() << "no TLS server could be made";
  }
  testing::LocalConnectProxy proxy;
  ASSERT_TRUE(proxy.listening());
  const std::string target = "vesk-service.test:" + std::to_string(server.port());
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    ScopedEnvironment environment;
    environment.set(variable, proxy.url().c_str());
    const std::size_t before = proxy.targets().size();
    HttpRequest request;
    request.url = server.url("/v1/config", "vesk-service.test");
    HttpResult reply = run(request);
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply->body, "{}");
    ASSERT_EQ(proxy.targets().size(), before + 1);
    EXPECT_EQ(proxy.targets().back(), target);
  }
  ScopedEnvironment environment;
  environment.set("https_proxy", proxy.url().c_str());
  environment.set("no_proxy", "example.com,.test");
  const std::size_t before = proxy.targets().size();
  HttpRequest request;
  request.url = server.url("/v1/config", "vesk-service.test");
  request.timeout = 3000ms;
  EXPECT_FALSE(run(request).ok()) << "the name resolves nowhere without the proxy";
  EXPECT_EQ(proxy.targets().size(), before);
}

// Verify that a proxy that asks for credentials ends the request with an error that says so.
TEST_F(QtHttpClientTest, VerifyThatAProxyAskingForCredentialsGivesItsOwnError) {
  testing::LocalConnectProxy proxy(/*refuseWith407=*/true);
  ASSERT_TRUE(proxy.listening());
  ScopedEnvironment environment;
  environment.set("https_proxy", proxy.url().c_str());
  HttpRequest request;
  request.url = "https://vesk-service.test:8443/v1/config";
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::proxyAuthenticationRequired) << reply.error().description;
  EXPECT_NE(reply.error().description.find("407"), std::string::npos);
  EXPECT_EQ(proxy.targets().size(), 1u);
}

// Verify that each way a proxy can fail a request is told truthfully: credentials wanted (HTTP or
// SOCKS5, never "HTTP 407" for the latter), credentials given and refused, a denied, closed or
// unreachable proxy, each naming the proxy by host and port and never its password.
TEST_F(QtHttpClientTest, VerifyThatEachProxyFailureIsToldAsItIs) {
  using Answer = testing::LocalConnectProxy::Answer;
  struct Case {
    const char* name;
    Answer answer;
    std::string credentials;  // "user:password@" put into the proxy URL
    HttpError::Code code;
    std::vector<std::string> says;
    std::vector<std::string> neverSays;
  };
  const Case cases[] = {
      {"407 without credentials", Answer::status407, "", HttpError::Code::proxyAuthenticationRequired,
       {"asks for a user name and password (HTTP 407)", "http://user:password@host:port"}, {}},
      {"407 with credentials", Answer::status407, "alice:s3cret@", HttpError::Code::proxyCredentialsRefused,
       {"refused the user name and password", "HTTP 407"}, {"s3cret", "give them"}},
      {"403", Answer::status403, "", HttpError::Code::proxyFailed, {"refused or denied the connection"}, {"407"}},
      {"closed", Answer::close, "", HttpError::Code::proxyFailed, {"the proxy 127.0.0.1:"}, {"407"}},
      {"socks5 closed", Answer::socks5Close, "", HttpError::Code::proxyFailed, {"the SOCKS5 proxy 127.0.0.1:"}, {"407"}},
      {"socks5 no method", Answer::socks5NoMethod, "", HttpError::Code::proxyAuthenticationRequired,
       {"the SOCKS5 proxy", "socks5://user:password@host:port"}, {"407"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LocalConnectProxy proxy(c.answer);
    ASSERT_TRUE(proxy.listening());
    std::string url = proxy.url();
    url.insert(url.find("//") + 2, c.credentials);
    ScopedEnvironment environment;
    environment.set("https_proxy", url.c_str());
    HttpRequest request;
    request.url = "https://vesk-service.test:8443/v1/config";
    request.timeout = 3000ms;
    HttpResult reply = run(request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(httpErrorCodeName(reply.error().code), std::string(httpErrorCodeName(c.code))) << reply.error().description;
    for (const std::string& part : c.says) EXPECT_NE(reply.error().description.find(part), std::string::npos) << reply.error().description;
    for (const std::string& part : c.neverSays) EXPECT_EQ(reply.error().description.find(part), std::string::npos) << reply.error().description;
  }
  // A proxy nobody listens at.
  QTcpServer gone;
  ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
  const std::string goneURL = "http://127.0.0.1:" + std::to_string(gone.serverPort());
  gone.close();
  ScopedEnvironment environment;
  environment.set("https_proxy", goneURL.c_str());
  HttpRequest request;
  request.url = "https://vesk-service.test:8443/v1/config";
  request.timeout = 3000ms;
  HttpResult reply = run(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, HttpError::Code::proxyFailed) << reply.error().description;
}

// A streamed body, received piece by piece: what the sink got, in how large pieces.
struct Received {
  std::string bytes;
  std::size_t largestPiece = 0;
  std::size_t pieces = 0;
  // After this many bytes the sink refuses more.
  std::optional<std::size_t> refuseAfter;

  HttpBodySink sink() {
    return [this](std::span<const std::uint8_t> piece) {
      if (refuseAfter && bytes.size() >= *refuseAfter) return false;
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      largestPiece = std::max(largestPiece, piece.size());
      ++pieces;
      return true;
    };
  }
};

class QtHttpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.listening()); }
  HttpResult run(const std::string& path, HttpStreamLimits limits, int waitMs = 20000,
                 std::chrono::milliseconds stall = std::chrono::seconds(15)) {
    HttpRequest request;
    request.url = server_.url(path);
    request.timeout = stall;
    Task<HttpResult> task = streamRequest(client_, std::move(request), limits, received_.sink());
    task.start(executor_);
    EXPECT_TRUE(runEventsUntil([&] { return task.done(); }, waitMs));
    return std::move(task.result());
  }
  static std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = testing::LocalHttpServer::patternByte(i);
    return out;
  }

  // First: it makes the application that the client's network manager needs.
  testing::LocalHttpServer server_;
  qt::QtExecutor executor_;
  QtHttpClient client_;
  Received received_;
};

// Verify that a body within the limit arrives whole, in pieces no larger than the client's
// buffer, with the status and headers, and with the response's own body left empty.
TEST_F(QtHttpStreamTest, ABodyWithinTheLimitArrivesWholeInBoundedPieces) {
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  server_.serve("/file", {200, {}, kSize, std::nullopt, {}});
  HttpResult reply = run("/file", {kSize, std::chrono::seconds(30)});
  ASSERT_TRUE(reply.ok()) << reply.error().description;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-length"), std::to_string(kSize));
  EXPECT_TRUE(reply->body.empty());
  EXPECT_EQ(received_.bytes.size(), kSize);
  EXPECT_TRUE(received_.bytes == pattern(kSize));
  EXPECT_LE(received_.largestPiece, 64u * 1024u);
  EXPECT_GT(received_.pieces, 1u);
}

// Verify that a body running past the limit ends the exchange at the first excess byte: the sink
// gets exactly the limit, the connection is closed long before the server could send what it
// offered, and the reply is `bodyTooLarge`. A server that declares the limit and sends more is
// read only as far as it declared.
TEST_F(QtHttpStreamTest, ABodyPastTheLimitIsCutOffAtTheLimit) {
  constexpr std::uint64_t kOffered = 1024ull * 1024 * 1024;  // 1 GiB the client must never fetch
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared 1029" : "declared 1 GiB");
    received_ = Received{};
    server_.serve("/big", {200, {}, kOffered, declared ? std::optional<std::uint64_t>(1029) : std::nullopt, {}});
    HttpResult reply = run("/big", {1029, std::chrono::seconds(30)});
    if (declared) {
      ASSERT_TRUE(reply.ok()) << reply.error().description;
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().code, HttpError::Code::bodyTooLarge) << reply.error().description;
    }
    EXPECT_EQ(received_.bytes, pattern(1029));
    ASSERT_TRUE(runEventsUntil([&] { return server_.delivery("/big").clientClosed; }));
    // What the kernel's socket buffers hold on loopback, not the body's size.
    EXPECT_LT(server_.delivery("/big").bodyBytesWritten, 32ull * 1024 * 1024);
  }
}

// Verify that the deadline bounds the whole exchange, even when every byte comes in time for the
// per-read timeout, and that a sink that refuses ends the exchange as cancelled.
TEST_F(QtHttpStreamTest, TheDeadlineAndARefusingSinkEndTheExchange) {
  server_.serve("/slow", {200, {}, 1000, std::nullopt, std::chrono::milliseconds(20)});
  const auto started = std::chrono::steady_clock::now();
  HttpResult slow = run("/slow", {1000, std::chrono::milliseconds(400)});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().code, HttpError::Code::timedOut) << slow.error().description;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_GT(received_.bytes.size(), 0u) << "bytes kept coming, the per-read timeout never fired";
  EXPECT_LT(received_.bytes.size(), 1000u);

  received_ = Received{};
  received_.refuseAfter = 100 * 1024;
  server_.serve("/file", {200, {}, 4 * 1024 * 1024, std::nullopt, {}});
  HttpResult refused = run("/file", {4 * 1024 * 1024, std::chrono::seconds(30)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, HttpError::Code::cancelled) << refused.error().description;
  EXPECT_LT(received_.bytes.size(), 4u * 1024u * 1024u);
}

// Verify that a transfer which stops moving after its headers and first bytes ends at the stall
// limit (the request's timeout), long before its deadline, and that one that keeps moving is
// not ended by it.
TEST_F(QtHttpStreamTest, AStalledTransferEndsAtTheStallLimitLongBeforeItsDeadline) {
  server_.serve("/stalled", {200, {}, 1000, std::nullopt, std::chrono::milliseconds(60000)});
  const auto started = std::chrono::steady_clock::now();
  HttpResult stalled = run("/stalled", {1000, std::chrono::minutes(30)}, 20000, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().code, HttpError::Code::timedOut) << stalled.error().description;
  EXPECT_NE(stalled.error().description.find("no byte"), std::string::npos) << stalled.error().description;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));

  // One byte every 20 ms for a second: never 300 ms without progress, so it arrives whole.
  received_ = Received{};
  server_.serve("/moving", {200, {}, 50, std::nullopt, std::chrono::milliseconds(20)});
  HttpResult moving = run("/moving", {50, std::chrono::seconds(30)}, 20000, std::chrono::milliseconds(300));
  ASSERT_TRUE(moving.ok()) << moving.error().description;
  EXPECT_EQ(received_.bytes, pattern(50));
}

}  // namespace
}  // namespace vesk::platform::http
