#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::fakecloud {

class FakeCloudServer;

// The fake service's signaling WebSocket "/v1/sessions/<id>/ws". Each session has a host and a
// tablet device; a connection is authenticated by its bearer token (which names the device and
// so its role) and relays JSON text frames to the other peer of the session, holding them until
// that peer connects. A second connection of the same role replaces the first (close code 4001).
//
// Upgrades are refused with a status before the WebSocket opens: 401 without a valid token, 403
// for a device that is not part of the session, 404 for an unknown session, 410 for an ended one.
// Tests can also refuse the next upgrades with a status of their choice, close a connection with
// a code, and inject frames. Attach one to a server before it listens; it lives on the server's
// thread and must not outlive the server.
class FakeSignalingService {
 public:
  enum class Role { host = 0, pad = 1 };

  // What happened on one accepted connection, as the service saw it.
  struct Connection {
    QString sessionID;
    Role role = Role::host;
    std::vector<QString> receivedTexts;  // text frames the client sent, in order
    int receivedBinaryCount = 0;
    bool closed = false;
    bool closedByService = false;  // the service sent the close frame (replaced, ended, scripted)
    // The close code of the client's close frame; none when the client dropped the connection
    // without one (or has not closed).
    std::optional<int> clientCloseCode;
  };

  explicit FakeSignalingService(FakeCloudServer& server);
  ~FakeSignalingService();
  FakeSignalingService(const FakeSignalingService&) = delete;
  FakeSignalingService& operator=(const FakeSignalingService&) = delete;

  // `sessionID` in canonical upper-case text; the devices as registered with the state.
  void addSession(const QString& sessionID, const QString& hostDeviceID, const QString& padDeviceID);
  // Later upgrades are refused with 410; open connections are closed with 4000.
  void endSession(const QString& sessionID);

  // The next upgrade requests to a signaling path are refused with these statuses, in order.
  void refuseNextUpgrade(int status) { refusals_.push_back(status); }
  // Closes the open connection of `role` in `sessionID` with `closeCode`; false when none is open.
  bool close(const QString& sessionID, Role role, int closeCode);
  // Sends a frame to the open connection of `role`, as if the service or the other peer had sent
  // it; false when none is open.
  bool injectText(const QString& sessionID, Role role, const QString& text);
  bool injectBinary(const QString& sessionID, Role role, const QByteArray& bytes);

  // Every upgrade request that reached a signaling path, refused or not.
  int upgradeRequests() const { return upgradeRequests_; }
  // Every connection accepted, oldest first.
  const std::vector<std::shared_ptr<Connection>>& connections() const { return connections_; }
  bool isOpen(const QString& sessionID, Role role) const;

 private:
  struct Session {
    QString hostDeviceID;
    QString padDeviceID;
    bool ended = false;
    std::array<QPointer<QWebSocket>, 2> peers;
    std::array<std::deque<QString>, 2> held;  // frames waiting for a peer to connect
  };

  std::optional<QByteArray> filterHead(const QByteArray& head);
  void accept(QWebSocket* socket);
  QWebSocket* openPeer(const QString& sessionID, Role role) const;
  // Closes `socket` from the service's side, noting it in its record.
  void closeFromService(QWebSocket* socket, int closeCode, const QString& reason);
  static Role other(Role role) { return role == Role::host ? Role::pad : Role::host; }

  FakeCloudServer& server_;
  QHash<QString, Session> sessions_;
  std::deque<int> refusals_;
  int upgradeRequests_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  QHash<QWebSocket*, std::shared_ptr<Connection>> records_;  // open sockets only
  std::unique_ptr<QObject> context_;  // receiver of the server's signals
  int webSocketHandlerKey_ = 0;
};

}  // namespace vesk::fakecloud
