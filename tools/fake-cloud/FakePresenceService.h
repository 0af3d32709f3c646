#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::fakecloud {

class FakeCloudServer;

// The fake service's presence WebSocket "/v1/presence/ws": a registered host keeps it open while
// idle and receives "presence_ready" when it connects and "session_invitation" when a tablet
// asks for a session. The connection is authenticated by its bearer token (the device); a
// second connection of the same device replaces the first (close code 4001).
//
// Upgrades are refused with 401 without a valid token. Tests can refuse the next upgrades with a
// status of their choice, close a connection with a code, inject frames and read what each
// connection sent and how it ended. Attach one to a server before it listens; it lives on the
// server's thread and must not outlive the server.
class FakePresenceService {
 public:
  struct Connection {
    QString deviceID;
    // The "X-Vesk-Connection-Check" header of the upgrade request; none when absent.
    std::optional<QByteArray> connectionCheckHeader;
    std::vector<QString> receivedTexts;
    bool closed = false;
    bool closedByService = false;
    // The close code of the client's close frame; none when it dropped the connection without one.
    std::optional<int> clientCloseCode;
  };

  explicit FakePresenceService(FakeCloudServer& server);
  ~FakePresenceService();
  FakePresenceService(const FakePresenceService&) = delete;
  FakePresenceService& operator=(const FakePresenceService&) = delete;

  // Whether a new connection is greeted with {"type":"presence_ready"} (it is by default).
  void setSendsReadyOnConnect(bool sends) { sendsReady_ = sends; }
  // The next upgrade requests are refused with these statuses, in order.
  void refuseNextUpgrade(int status) { refusals_.push_back(status); }

  // Sends {"type":"session_invitation", "sessionID", "ipadDeviceID", "purpose", "expiresAt"} to
  // the device's open connection (absent members left out); false when none is open.
  bool sendInvitation(const QString& deviceID, const QString& sessionID, const std::optional<QString>& ipadDeviceID,
                      const std::optional<QString>& purpose = std::nullopt,
                      std::optional<std::int64_t> expiresAt = std::nullopt);
  bool injectText(const QString& deviceID, const QString& text);
  bool injectBinary(const QString& deviceID, const QByteArray& bytes);
  // Closes the device's open connection with `closeCode`; false when none is open.
  bool close(const QString& deviceID, int closeCode);

  bool isOpen(const QString& deviceID) const;
  int upgradeRequests() const { return upgradeRequests_; }
  // Every connection accepted, oldest first.
  const std::vector<std::shared_ptr<Connection>>& connections() const { return connections_; }

 private:
  std::optional<QByteArray> filterHead(const QByteArray& head);
  bool accept(QWebSocket* socket);
  QWebSocket* openSocket(const QString& deviceID) const;
  void closeFromService(QWebSocket* socket, int closeCode, const QString& reason);

  FakeCloudServer& server_;
  bool sendsReady_ = true;
  std::deque<int> refusals_;
  int upgradeRequests_ = 0;
  QHash<QString, QPointer<QWebSocket>> open_;
  std::vector<std::shared_ptr<Connection>> connections_;
  QHash<QWebSocket*, std::shared_ptr<Connection>> records_;
  std::unique_ptr<QObject> context_;
  int filterKey_ = 0;
  int handlerKey_ = 0;
};

}  // namespace vesk::fakecloud
