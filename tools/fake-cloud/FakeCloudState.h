#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/fake-cloud/FakeCloudReply.h"

namespace vesk::fakecloud {

// The fake cloud service's own state and rules, apart from HTTP: the configuration document,
// pairing codes waiting to be claimed, registered devices, issued token pairs with their expiry,
// revoked devices, and received telemetry. Route handlers turn requests into calls here; tests
// seed and inspect it directly. Lives on the server's thread.
class FakeCloudState {
 public:
  // Seconds since 1970-01-01 UTC.
  using Clock = std::function<std::int64_t()>;

  struct Pairing {
    QString id;         // canonical UUID text
    QString secret;     // the secret of the pairing link
    QString shortCode;  // the six-digit connection code
    std::int64_t expiresAt = 0;
    bool claimed = false;
    int failedAttempts = 0;
  };
  struct Device {
    QString deviceID;
    QString deviceName;
    QString deviceKind;
    QJsonObject publicKeyJWK;
    bool revoked = false;
  };
  struct TokenPair {
    QString accessToken;
    std::int64_t accessExpiresAt = 0;
    QString refreshToken;
    std::int64_t refreshExpiresAt = 0;
    QString deviceID;
  };

  // Wrong secrets a pairing takes before it locks.
  static constexpr int kMaximumFailedAttempts = 5;

  explicit FakeCloudState(Clock now = {});

  std::int64_t now() const { return now_(); }

  // GET /v1/config answers with this object as it stands.
  void setConfiguration(QJsonObject configuration) { configuration_ = std::move(configuration); }
  const QJsonObject& configuration() const { return configuration_; }
  // POST /v1/turn/credentials answers {"iceServers": servers}.
  void setIceServers(QJsonArray servers) { iceServers_ = std::move(servers); }
  const QJsonArray& iceServers() const { return iceServers_; }
  void setTokenLifetimes(std::int64_t accessSeconds, std::int64_t refreshSeconds);

  void addPairing(Pairing pairing);
  const Pairing* pairing(const QString& id) const;
  // The device that claimed pairing `id`; none while it is unclaimed.
  std::optional<QString> pairingClaimant(const QString& id) const;
  const Device* device(const QString& deviceID) const;
  void revokeDevice(const QString& deviceID);
  // Issues a fresh pair for a device (registering it when unknown), as a claim would.
  TokenPair issueTokens(const QString& deviceID);
  // The device that `accessToken` authenticates: known, unexpired, not logged out, not revoked.
  std::optional<QString> deviceForAccessToken(const QString& accessToken) const;
  const QJsonArray& telemetryEvents() const { return telemetryEvents_; }

  // The service's operations. Each returns the reply the route sends.
  FakeCloudReply claimPairing(const QString& pairingID, const QJsonObject& body);
  FakeCloudReply claimPairingByCode(const QJsonObject& body);
  FakeCloudReply refresh(const QJsonObject& body);
  FakeCloudReply logout(const std::optional<QString>& accessToken);
  FakeCloudReply turnCredentials(const std::optional<QString>& accessToken, const QJsonObject& body);
  FakeCloudReply recordTelemetry(const std::optional<QString>& accessToken, const QJsonObject& body);

 private:
  struct RefreshRecord {
    QString deviceID;
    std::int64_t expiresAt = 0;
    bool spent = false;
    QString spentByRequestID;  // a retry with this ID gets the same replacement pair again
    TokenPair replacement;
  };
  struct AccessRecord {
    QString deviceID;
    std::int64_t expiresAt = 0;
    bool loggedOut = false;
  };

  FakeCloudReply claim(Pairing& pairing, const QJsonObject& body, bool checkSecret);
  // "unauthorized" or "revoked_device", or none when the token is good.
  std::optional<FakeCloudReply> authorize(const std::optional<QString>& accessToken) const;
  static QJsonObject authTokensJSON(const TokenPair& pair, bool withDeviceID);
  QString newToken(const char* prefix);

  Clock now_;
  QJsonObject configuration_;
  QJsonArray iceServers_;
  std::int64_t accessLifetime_ = 3600;
  std::int64_t refreshLifetime_ = 30 * 24 * 3600;
  QHash<QString, Pairing> pairings_;
  QHash<QString, QString> claimants_;  // pairing → the device that claimed it
  QHash<QString, Device> devices_;
  QHash<QString, AccessRecord> accessTokens_;
  QHash<QString, RefreshRecord> refreshTokens_;
  QJsonArray telemetryEvents_;
  std::uint64_t tokenCounter_ = 0;
};

}  // namespace vesk::fakecloud
