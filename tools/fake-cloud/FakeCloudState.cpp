/*
 * Keeps pairings, devices and tokens in memory and decides how each operation is answered,
 * returning failures as error replies. A successful claim ties a pairing to a device, stores the
 * device's key and issues a token pair; refresh trades a refresh token for a new pair, and logout
 * ends the pairs the device holds. Operations that take an access token go through authorize
 * first. Records are flagged rather than removed, so a claimed pairing, a spent token or a revoked
 * device can still be told apart from an unknown one.
 */
#include "tools/fake-cloud/FakeCloudState.h"

#include <QDateTime>
#include <QUuid>

namespace vesk::fakecloud {
namespace {

bool isText(const QJsonObject& object, const char* key) {
  return object.value(key).isString() && !object.value(key).toString().isEmpty();
}

// Checks the form only: the key type and curve must match exactly, while x and y may be any
// non-empty text.
bool isPublicKeyJWK(const QJsonValue& value) {
  if (!value.isObject()) return false;
  const QJsonObject jwk = value.toObject();
  return jwk.value("kty") == "EC" && jwk.value("crv") == "P-256" && isText(jwk, "x") && isText(jwk, "y");
}

FakeCloudReply invalidRequest() { return FakeCloudReply::error(400, "invalid_request"); }

}  // namespace

FakeCloudState::FakeCloudState(Clock now) : now_(std::move(now)) {
  // An empty clock is replaced by the system clock, because calling an empty std::function would
  // throw.
  if (!now_) now_ = [] { return QDateTime::currentSecsSinceEpoch(); };
  configuration_ = QJsonObject{
      {"protocolMajor", 1}, {"protocolMinor", 0},       {"minimumBuild", 1},
      {"environment", "local"}, {"sessionsEnabled", true},
  };
  iceServers_ = QJsonArray{
      QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:3478"}}},
      QJsonObject{{"urls", QJsonArray{"turn:127.0.0.1:3478?transport=udp"}},
                  {"username", "fake-user"},
                  {"credential", "fake-credential"}},
  };
}

// Affects only pairs issued from now on, since issueTokens stores the computed expiry in each
// record.
void FakeCloudState::setTokenLifetimes(std::int64_t accessSeconds, std::int64_t refreshSeconds) {
  accessLifetime_ = accessSeconds;
  refreshLifetime_ = refreshSeconds;
}

void FakeCloudState::addPairing(Pairing pairing) {
  // The ID is copied out first because the pairing that holds it is moved in the same call. Adding
  // a pairing with an existing ID replaces the stored one.
  const QString id = pairing.id;
  pairings_.insert(id, std::move(pairing));
}

// The pointer leads into the hash, so it must not be kept across a call that adds pairings.
const FakeCloudState::Pairing* FakeCloudState::pairing(const QString& id) const {
  auto it = pairings_.constFind(id);
  return it == pairings_.constEnd() ? nullptr : &*it;
}

const FakeCloudState::Device* FakeCloudState::device(const QString& deviceID) const {
  auto it = devices_.constFind(deviceID);
  return it == devices_.constEnd() ? nullptr : &*it;
}

void FakeCloudState::revokeDevice(const QString& deviceID) {
  // An unknown device gets a record here, so it can be revoked before it first appears.
  // issueTokens leaves that record alone, and tokens issued to it are refused until a successful
  // claim writes the device anew.
  Device& device = devices_[deviceID];
  device.deviceID = deviceID;
  device.revoked = true;
}

// The counter is shared by both kinds of token: the first pair gets numbers 1 and 2, the next 3
// and 4.
QString FakeCloudState::newToken(const char* prefix) {
  return QString("%1-%2-%3")
      .arg(prefix)
      .arg(++tokenCounter_)
      .arg(QUuid::createUuid().toString(QUuid::Id128));
}

FakeCloudState::TokenPair FakeCloudState::issueTokens(const QString& deviceID) {
  // A device first seen here gets placeholder details and an empty key, which lets a later claim
  // set the real key. Earlier pairs of the device stay valid.
  if (!devices_.contains(deviceID)) devices_.insert(deviceID, Device{deviceID, "Mac", "mac", {}, false});
  TokenPair pair;
  pair.deviceID = deviceID;
  pair.accessToken = newToken("access");
  pair.accessExpiresAt = now() + accessLifetime_;
  pair.refreshToken = newToken("refresh");
  pair.refreshExpiresAt = now() + refreshLifetime_;
  accessTokens_.insert(pair.accessToken, AccessRecord{deviceID, pair.accessExpiresAt, false});
  refreshTokens_.insert(pair.refreshToken, RefreshRecord{deviceID, pair.refreshExpiresAt, false, {}, {}});
  return pair;
}

std::optional<QString> FakeCloudState::deviceForAccessToken(const QString& accessToken) const {
  auto it = accessTokens_.constFind(accessToken);
  // A token is already expired in the second its expiry names. Issued at 1000 with a lifetime of
  // 3600, it works at 4599 and is refused at 4600.
  if (it == accessTokens_.constEnd() || it->loggedOut || it->expiresAt <= now()) return std::nullopt;
  const Device* owner = device(it->deviceID);
  if (!owner || owner->revoked) return std::nullopt;
  return it->deviceID;
}

std::optional<FakeCloudReply> FakeCloudState::authorize(const std::optional<QString>& accessToken) const {
  if (!accessToken) return FakeCloudReply::error(401, "unauthorized");
  auto it = accessTokens_.constFind(*accessToken);
  // Revocation is looked at first, so a revoked device gets its own error code even when the token
  // has also expired or been logged out.
  if (it != accessTokens_.constEnd()) {
    const Device* owner = device(it->deviceID);
    if (owner && owner->revoked) return FakeCloudReply::error(401, "revoked_device");
  }
  if (!deviceForAccessToken(*accessToken)) return FakeCloudReply::error(401, "unauthorized");
  return std::nullopt;
}

QJsonObject FakeCloudState::authTokensJSON(const TokenPair& pair, bool withDeviceID) {
  QJsonObject object{
      {"accessToken", pair.accessToken},
      {"accessExpiresAt", static_cast<qint64>(pair.accessExpiresAt)},
      {"refreshToken", pair.refreshToken},
      {"refreshExpiresAt", static_cast<qint64>(pair.refreshExpiresAt)},
  };
  if (withDeviceID) object.insert("deviceID", pair.deviceID);
  return object;
}

FakeCloudReply FakeCloudState::claimPairing(const QString& pairingID, const QJsonObject& body) {
  if (!isText(body, "secret")) return invalidRequest();
  auto it = pairings_.find(pairingID);
  if (it == pairings_.end()) return FakeCloudReply::error(404, "pairing_not_found");
  return claim(*it, body, true);
}

FakeCloudReply FakeCloudState::claimPairingByCode(const QJsonObject& body) {
  if (!isText(body, "shortCode")) return invalidRequest();
  const QString code = body.value("shortCode").toString();
  for (auto it = pairings_.begin(); it != pairings_.end(); ++it) {
    // Claimed and expired pairings are passed over, so an old pairing with the same code cannot
    // hide an open one. Their codes are therefore answered with 404, not 409 or 410. The code
    // stands in for the secret, so claim is told not to check one.
    if (it->shortCode == code && !it->claimed && it->expiresAt > now()) return claim(*it, body, false);
  }
  return FakeCloudReply::error(404, "pairing_not_found");
}

std::optional<QString> FakeCloudState::pairingClaimant(const QString& id) const {
  auto it = claimants_.constFind(id);
  if (it == claimants_.constEnd()) return std::nullopt;
  return *it;
}

FakeCloudReply FakeCloudState::claim(Pairing& pairing, const QJsonObject& body, bool checkSecret) {
  const QString deviceID = body.value("deviceID").toString();
  // The body is checked before the pairing, so a malformed request does not count as a failed
  // attempt.
  if (QUuid::fromString(deviceID).isNull() || !isText(body, "deviceName") || !isPublicKeyJWK(body.value("publicKeyJWK")) ||
      (body.value("deviceKind") != "mac" && body.value("deviceKind") != "ipad")) {
    return invalidRequest();
  }
  if (pairing.claimed) return FakeCloudReply::error(409, "pairing_replayed");
  if (pairing.expiresAt <= now()) return FakeCloudReply::error(410, "pairing_expired");
  // The lock is tested before the secret. The fifth wrong secret still gets 403, and from the
  // sixth try on even the right secret gets 423.
  if (pairing.failedAttempts >= kMaximumFailedAttempts) return FakeCloudReply::error(423, "pairing_locked");
  if (checkSecret && body.value("secret").toString() != pairing.secret) {
    ++pairing.failedAttempts;
    return FakeCloudReply::error(403, "invalid_pairing_secret");
  }
  const QJsonObject publicKey = body.value("publicKeyJWK").toObject();
  // A device that already has a key may claim again only with the same key. One with an empty key,
  // created by issueTokens or revokeDevice, takes the key it sends.
  if (const Device* known = device(deviceID); known && !known->publicKeyJWK.isEmpty() && known->publicKeyJWK != publicKey) {
    return FakeCloudReply::error(409, "device_identity_conflict");
  }
  pairing.claimed = true;
  claimants_.insert(pairing.id, deviceID);
  // The device must be stored before issueTokens runs, which would otherwise register it with
  // placeholder details. Writing the whole record also clears an earlier revocation.
  Device& registered = devices_[deviceID];
  registered = Device{deviceID, body.value("deviceName").toString(), body.value("deviceKind").toString(), publicKey, false};
  return FakeCloudReply::json(200, authTokensJSON(issueTokens(deviceID), true));
}

FakeCloudReply FakeCloudState::refresh(const QJsonObject& body) {
  if (!isText(body, "refreshToken") || !isText(body, "requestID")) return invalidRequest();
  const QString requestID = body.value("requestID").toString();
  auto it = refreshTokens_.find(body.value("refreshToken").toString());
  if (it == refreshTokens_.end()) return FakeCloudReply::error(401, "invalid_refresh_token");
  const Device* owner = device(it->deviceID);
  if (owner && owner->revoked) return FakeCloudReply::error(401, "revoked_device");
  if (it->spent) {
    // A retry of the request that spent the token gets the same pair; anything else is reuse.
    if (it->spentByRequestID == requestID) return FakeCloudReply::json(200, authTokensJSON(it->replacement, false));
    return FakeCloudReply::error(401, "refresh_token_reused");
  }
  // Expiry is tested after the spent check, so a retry still gets its replacement pair when the
  // old token has expired in the meantime.
  if (it->expiresAt <= now()) return FakeCloudReply::error(401, "refresh_token_expired");
  // issueTokens inserts into refreshTokens_, which can rehash it and invalidate the iterator. The
  // device ID is therefore copied first and the spent record looked up again afterwards.
  const QString deviceID = it->deviceID;
  const TokenPair replacement = issueTokens(deviceID);
  RefreshRecord& spent = refreshTokens_[body.value("refreshToken").toString()];
  spent.spent = true;
  spent.spentByRequestID = requestID;
  spent.replacement = replacement;
  return FakeCloudReply::json(200, authTokensJSON(replacement, false));
}

FakeCloudReply FakeCloudState::logout(const std::optional<QString>& accessToken) {
  if (auto refused = authorize(accessToken)) return *refused;
  // authorize has just accepted the token, so both optionals hold a value here.
  const QString deviceID = *deviceForAccessToken(*accessToken);
  for (auto it = accessTokens_.begin(); it != accessTokens_.end(); ++it) {
    if (it->deviceID == deviceID) it->loggedOut = true;
  }
  for (auto it = refreshTokens_.begin(); it != refreshTokens_.end(); ++it) {
    // No request ID is stored with a token spent here, and refresh rejects an empty one, so using
    // the token later is answered as reuse.
    if (it->deviceID == deviceID) it->spent = true;
  }
  return FakeCloudReply::noContent();
}

FakeCloudReply FakeCloudState::turnCredentials(const std::optional<QString>& accessToken, const QJsonObject& body) {
  if (auto refused = authorize(accessToken)) return *refused;
  // The session ID may be left out, but if present it must be a UUID. It does not affect which
  // servers are returned.
  if (body.contains("sessionID") && QUuid::fromString(body.value("sessionID").toString()).isNull()) {
    return invalidRequest();
  }
  return FakeCloudReply::json(200, QJsonObject{{"iceServers", iceServers_}});
}

FakeCloudReply FakeCloudState::recordTelemetry(const std::optional<QString>& accessToken, const QJsonObject& body) {
  if (auto refused = authorize(accessToken)) return *refused;
  if (!body.value("events").isArray()) return invalidRequest();
  // Events pile up across batches in order of arrival, and their contents are not checked. An
  // empty array is accepted.
  for (const QJsonValue& event : body.value("events").toArray()) telemetryEvents_.append(event);
  return FakeCloudReply::noContent();
}

}  // namespace vesk::fakecloud
