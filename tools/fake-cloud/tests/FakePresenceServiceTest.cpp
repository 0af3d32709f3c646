/*
 * Runs the presence, signaling and tablet services on one fake server and drives them from outside
 * with WebSocket clients and HTTP calls. Sharing the server lets a result from one service feed
 * the next: a claimed pairing yields the host's token, the token opens the presence socket, and a
 * tablet's session request sends an invitation down that socket. Clients only record what arrives,
 * and nothing arrives until events are processed, so tests wait for a recorded state before
 * checking it. Later steps rely on those waits, since message counts tell one frame from the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/qt/tests/QtTestSupport.h"
#include "tools/fake-cloud/FakeCloudServer.h"
#include "tools/fake-cloud/FakePadService.h"
#include "tools/fake-cloud/FakePresenceService.h"
#include "tools/fake-cloud/FakeSignalingService.h"

namespace vesk::fakecloud {
namespace {

using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

const QString kHost = "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10";
const QString kPad = "9A3C2B1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D";
const QJsonObject kKey{{"kty", "EC"}, {"crv", "P-256"}, {"x", "eA"}, {"y", "eQ"}};

// A WebSocket client that keeps everything it saw.
struct Client {
  QWebSocket socket;
  std::vector<QString> texts;
  bool connected = false;
  bool disconnected = false;
  // A refused upgrade may show up as an error or as a disconnection, so tests wait for either one.
  bool errored = false;

  // The handlers capture this, so the object must stay where it was built; the QWebSocket member
  // cannot be copied, which keeps Client from being copied too.
  Client() {
    QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
    // QWebSocket::error is also the name of a getter, so the overload has to be picked explicitly.
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { errored = true; });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { texts.push_back(text); });
  }
  // Only starts the handshake; wait for a flag or a text afterwards. Without a token no
  // authorization header is sent at all, which differs from sending an empty one.
  void open(const QString& url, const std::optional<QString>& token, bool checkHeader = true) {
    QNetworkRequest request{QUrl(url)};
    if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());
    if (checkHeader) request.setRawHeader("X-Vesk-Connection-Check", "1");
    socket.open(request);
  }
  // Needs at least one received text, since back() on an empty vector is undefined; wait for a
  // message first.
  QJsonObject lastJSON() const { return QJsonDocument::fromJson(texts.back().toUtf8()).object(); }
};

class FakePresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_TRUE(server_.listen());
    // Issued straight from the state, so the presence tests need no pairing beforehand.
    hostToken_ = server_.state().issueTokens(kHost).accessToken;
  }

  // Valid only once listen() has succeeded, because the port is taken from the running server.
  QString wsURL(const QString& path) const { return QString("ws://127.0.0.1:%1%2").arg(server_.port()).arg(path); }

  struct Reply {
    int status = 0;
    QJsonObject json;
  };
  // Sends one request and processes events until it finishes, so callers can treat it as
  // synchronous. Any method other than "GET" goes out as a POST, and a GET ignores the body.
  Reply call(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
             const std::optional<QString>& token) {
    QNetworkRequest request{QUrl(server_.baseURL() + path)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());
    // No body gives empty data, while an empty object is sent as "{}".
    const QByteArray data = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    QNetworkReply* reply = method == "GET" ? network_.get(request) : network_.post(request, data);
    // A timeout is recorded as a failure but does not stop the test; the status then reads 0 and
    // the JSON is empty.
    EXPECT_TRUE(runEventsUntil([reply] { return reply->isFinished(); }));
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              QJsonDocument::fromJson(reply->readAll()).object()};
    reply->deleteLater();
    return out;
  }

  // Declaration order matters: each service is constructed from the members above it, and
  // destruction runs the other way, so the server outlives them all.
  FakeCloudServer server_;
  FakeSignalingService signaling_{server_};
  FakePresenceService presence_{server_};
  FakePadService pad_{server_, presence_, signaling_};
  QNetworkAccessManager network_;
  QString hostToken_;
};

TEST_F(FakePresenceTest, AuthenticatedHostIsGreetedAndItsCheckHeaderRecorded) {
  Client anonymous;
  anonymous.open(wsURL("/v1/presence/ws"), std::nullopt);
  ASSERT_TRUE(runEventsUntil([&] { return anonymous.errored || anonymous.disconnected; }));
  EXPECT_FALSE(anonymous.connected);

  Client host;
  host.open(wsURL("/v1/presence/ws"), hostToken_);
  ASSERT_TRUE(runEventsUntil([&] { return !host.texts.empty(); }));
  EXPECT_EQ(host.lastJSON().value("type").toString(), "presence_ready");
  ASSERT_EQ(presence_.connections().size(), 1u);
  EXPECT_EQ(presence_.connections()[0]->deviceID, kHost);
  EXPECT_EQ(presence_.connections()[0]->connectionCheckHeader, QByteArray("1"));
  // Both upgrades count, the anonymous one included, while connections() above holds only the one
  // that was accepted.
  EXPECT_EQ(presence_.upgradeRequests(), 2);

  host.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
  // The record stays in connections() after the socket closes, which is why its close code can
  // still be read. Going away is code 1001 in the WebSocket protocol.
  ASSERT_TRUE(runEventsUntil([&] { return presence_.connections()[0]->closed; }));
  EXPECT_EQ(presence_.connections()[0]->clientCloseCode, 1001);
}

TEST_F(FakePresenceTest, ScriptedRefusalsClosesAndFrames) {
  // Applies to a single upgrade: the same token is let in on the next attempt.
  presence_.refuseNextUpgrade(503);
  Client refused;
  refused.open(wsURL("/v1/presence/ws"), hostToken_, /*checkHeader=*/false);
  ASSERT_TRUE(runEventsUntil([&] { return refused.errored || refused.disconnected; }));
  EXPECT_FALSE(refused.connected);

  Client host;
  host.open(wsURL("/v1/presence/ws"), hostToken_, /*checkHeader=*/false);
  ASSERT_TRUE(runEventsUntil([&] { return presence_.isOpen(kHost); }));
  EXPECT_FALSE(presence_.connections().back()->connectionCheckHeader.has_value());
  // The text goes out as written, which lets a test send frames the service would not compose,
  // here an expiry with a fraction.
  EXPECT_TRUE(presence_.injectText(kHost, R"({"type":"presence_ready","expiresAt":1.5})"));
  EXPECT_TRUE(presence_.sendInvitation(kHost, "S", kPad, QString("connection_check"), 1'900'000'060));
  // The three texts are the greeting on connecting, the injected frame and the invitation, so
  // lastJSON() is the invitation.
  ASSERT_TRUE(runEventsUntil([&] { return host.texts.size() == 3; }));
  const QJsonObject invitation = host.lastJSON();
  EXPECT_EQ(invitation.value("type").toString(), "session_invitation");
  EXPECT_EQ(invitation.value("purpose").toString(), "connection_check");
  EXPECT_EQ(invitation.value("expiresAt").toInteger(), 1'900'000'060);

  // Codes 4000 to 4999 are left to applications by the WebSocket protocol, so the client cannot
  // mistake this for a standard close.
  EXPECT_TRUE(presence_.close(kHost, 4000));
  ASSERT_TRUE(runEventsUntil([&] { return host.disconnected; }));
  EXPECT_EQ(host.socket.closeCode(), 4000);
  EXPECT_FALSE(presence_.isOpen(kHost));
  // With the socket gone there is nobody to deliver to, and the call reports that by returning
  // false.
  EXPECT_FALSE(presence_.sendInvitation(kHost, "S", std::nullopt));
}

TEST_F(FakePresenceTest, TabletShowsACodeTheHostClaimsThenItsSessionRequestInvitesTheHost) {
  const Reply padTokens = call("POST", "/v1/pad/devices", QJsonObject{{"deviceID", kPad}}, std::nullopt);
  ASSERT_EQ(padTokens.status, 200);
  const QString padToken = padTokens.json.value("accessToken").toString();

  // The tablet is registered but no host has claimed a pairing of its yet.
  EXPECT_EQ(call("POST", "/v1/pad/sessions", QJsonObject{}, padToken).json.value("error").toString(),
            "host_not_paired");
  EXPECT_EQ(call("POST", "/v1/pad/pairings", QJsonObject{}, std::nullopt).status, 401);

  const Reply pairing = call("POST", "/v1/pad/pairings", QJsonObject{}, padToken);
  ASSERT_EQ(pairing.status, 200);
  const QString code = pairing.json.value("shortCode").toString();
  const QString pairingID = pairing.json.value("pairingID").toString();
  // The code is kept as a string of exactly six digits, so leading zeros count.
  EXPECT_TRUE(QRegularExpression("^[0-9]{6}$").match(code).hasMatch()) << code.toStdString();
  EXPECT_EQ(pairing.json.value("link").toString(),
            "vesk://pair/" + pairingID + "?secret=" + pairing.json.value("secret").toString());
  EXPECT_FALSE(call("GET", "/v1/pad/pairings/" + pairingID, std::nullopt, padToken).json.value("claimed").toBool());

  // Not kHost, which already holds a token from SetUp; this host gets its token through the claim.
  const QString host = "7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F";
  const Reply claimed = call("POST", "/v1/pairings/claim",
                             QJsonObject{{"shortCode", code}, {"deviceID", host}, {"deviceName", "Mac"},
                                         {"publicKeyJWK", kKey}, {"deviceKind", "mac"}},
                             std::nullopt);
  ASSERT_EQ(claimed.status, 200);
  const Reply status = call("GET", "/v1/pad/pairings/" + pairingID, std::nullopt, padToken);
  EXPECT_TRUE(status.json.value("claimed").toBool());
  EXPECT_EQ(status.json.value("hostDeviceID").toString(), host);

  // Pairing alone is not enough: until the host has a presence socket open there is no way to
  // invite it.
  EXPECT_EQ(call("POST", "/v1/pad/sessions", QJsonObject{}, padToken).json.value("error").toString(), "host_offline");

  Client presence;
  presence.open(wsURL("/v1/presence/ws"), claimed.json.value("accessToken").toString());
  // Waiting for the greeting first means that the second text can only be the invitation.
  ASSERT_TRUE(runEventsUntil([&] { return presence.texts.size() == 1; }));
  const Reply session = call("POST", "/v1/pad/sessions", QJsonObject{{"purpose", "connection_check"}}, padToken);
  ASSERT_EQ(session.status, 200);
  const QString sessionID = session.json.value("sessionID").toString();
  // The tablet receives the key that the host sent in its claim, unchanged.
  EXPECT_EQ(session.json.value("hostPublicKeyJWK").toObject(), kKey);
  ASSERT_TRUE(runEventsUntil([&] { return presence.texts.size() == 2; }));
  const QJsonObject invitation = presence.lastJSON();
  EXPECT_EQ(invitation.value("type").toString(), "session_invitation");
  EXPECT_EQ(invitation.value("sessionID").toString(), sessionID);
  EXPECT_EQ(invitation.value("ipadDeviceID").toString(), kPad);
  EXPECT_EQ(invitation.value("purpose").toString(), "connection_check");
  // The request named no expiry, so the field is left out altogether and not sent as null or 0.
  EXPECT_FALSE(invitation.contains("expiresAt"));

  // The session's signaling relay is open to both devices, beside the presence socket.
  Client signalingHost;
  signalingHost.open(wsURL("/v1/sessions/" + sessionID + "/ws"), claimed.json.value("accessToken").toString());
  Client signalingPad;
  signalingPad.open(wsURL("/v1/sessions/" + sessionID + "/ws"), padToken);
  // Both ends must be connected before anything is sent, so that the relayed message has a
  // receiver.
  ASSERT_TRUE(runEventsUntil([&] { return signalingHost.connected && signalingPad.connected; }));
  signalingPad.socket.sendTextMessage(R"({"type":"ready"})");
  ASSERT_TRUE(runEventsUntil([&] { return !signalingHost.texts.empty(); }));
  // Signaling sockets are not counted as presence connections, and opening them leaves the host's
  // presence socket alone.
  EXPECT_EQ(presence_.connections().size(), 1u);
  EXPECT_TRUE(presence_.isOpen(host));
}

}  // namespace
}  // namespace vesk::fakecloud
