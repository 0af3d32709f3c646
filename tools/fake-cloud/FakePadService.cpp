/*
 * Adds the routes through which a pad registers, opens a pairing, polls it and starts a session
 * with the host that claimed it. Pairings, devices and tokens live in the server's state, while
 * this class remembers which pad owns a pairing and which pairing each pad opened last. A session
 * needs that last pairing to be claimed and the host's presence channel to be open; it is then
 * registered with signaling and announced to the host. The route callbacks keep references to this
 * object and the server's state, so both must outlive the requests.
 */
#include "tools/fake-cloud/FakePadService.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include "tools/fake-cloud/FakeCloudServer.h"
#include "tools/fake-cloud/FakePresenceService.h"
#include "tools/fake-cloud/FakeSignalingService.h"

namespace vesk::fakecloud {
namespace {

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Built as text so that leading zeros survive: six digits may come out as 004217.
QString randomDigits(int count) {
  QString digits;
  for (int i = 0; i < count; ++i) digits += QChar('0' + QRandomGenerator::global()->bounded(10));
  return digits;
}

}  // namespace

FakePadService::FakePadService(FakeCloudServer& server, FakePresenceService& presence, FakeSignalingService& signaling)
    : server_(server), presence_(presence), signaling_(signaling) {
  FakeCloudState& state = server_.state();

  server_.addRoute("POST", "/v1/pad/devices", [&state](const FakeCloudRequest& request) {
    const std::optional<QJsonObject> body = request.jsonObject();
    const QString deviceID = body ? body->value("deviceID").toString() : QString();
    // A missing body leaves the ID empty, which does not parse as a UUID and ends in the same 400.
    if (QUuid::fromString(deviceID).isNull()) return FakeCloudReply::error(400, "invalid_request");
    // Upper case gives one device record however the client writes the letters. Registering again
    // issues a further pair for the same device.
    const FakeCloudState::TokenPair pair = state.issueTokens(deviceID.toUpper());
    return FakeCloudReply::json(200, QJsonObject{{"accessToken", pair.accessToken},
                                                 {"accessExpiresAt", static_cast<qint64>(pair.accessExpiresAt)},
                                                 {"refreshToken", pair.refreshToken},
                                                 {"refreshExpiresAt", static_cast<qint64>(pair.refreshExpiresAt)},
                                                 {"deviceID", pair.deviceID}});
  });

  server_.addRoute("POST", "/v1/pad/pairings", [this, &state](const FakeCloudRequest& request) {
    const std::optional<QString> token = request.bearerToken();
    const std::optional<QString> pad = token ? state.deviceForAccessToken(*token) : std::nullopt;
    if (!pad) return FakeCloudReply::error(401, "unauthorized");
    FakeCloudState::Pairing pairing;
    pairing.id = upperUuid();
    pairing.secret = randomDigits(6);
    // A code no open pairing shows already.
    do {
      pairing.shortCode = randomDigits(6);
    } while ([&] {
      // An unclaimed pairing keeps its code reserved here even after it has expired, so the code
      // is drawn again. Claimed pairings free theirs.
      for (auto it = owners_.cbegin(); it != owners_.cend(); ++it) {
        const FakeCloudState::Pairing* open = state.pairing(it.key());
        if (open && !open->claimed && open->shortCode == pairing.shortCode) return true;
      }
      return false;
    }());
    pairing.expiresAt = state.now() + kPairingLifetimeSeconds;
    state.addPairing(pairing);
    owners_.insert(pairing.id, *pad);
    // This replaces the pad's earlier pairing. Sessions are then refused with host_not_paired
    // until the new pairing is claimed, even if the older one had been.
    latestPairing_.insert(*pad, pairing.id);
    return FakeCloudReply::json(200, QJsonObject{{"pairingID", pairing.id},
                                                 {"secret", pairing.secret},
                                                 {"shortCode", pairing.shortCode},
                                                 {"expiresAt", static_cast<qint64>(pairing.expiresAt)},
                                                 {"link", "vesk://pair/" + pairing.id + "?secret=" + pairing.secret}});
  });

  server_.addRoute("GET", "/v1/pad/pairings/<arg>", [this, &state](const FakeCloudRequest& request) {
    const std::optional<QString> token = request.bearerToken();
    const std::optional<QString> pad = token ? state.deviceForAccessToken(*token) : std::nullopt;
    if (!pad) return FakeCloudReply::error(401, "unauthorized");
    // Pairing IDs are stored in upper case, so the argument is brought to the same form before the
    // lookup.
    const QString id = request.argument.toUpper();
    // A pairing that belongs to another pad is answered like an unknown one, so the reply does not
    // reveal that it exists.
    if (owners_.value(id) != *pad) return FakeCloudReply::error(404, "pairing_not_found");
    QJsonObject reply{{"claimed", state.pairing(id) && state.pairing(id)->claimed}};
    if (const std::optional<QString> host = state.pairingClaimant(id)) reply.insert("hostDeviceID", *host);
    return FakeCloudReply::json(200, reply);
  });

  server_.addRoute("POST", "/v1/pad/sessions", [this, &state](const FakeCloudRequest& request) {
    const std::optional<QString> token = request.bearerToken();
    const std::optional<QString> pad = token ? state.deviceForAccessToken(*token) : std::nullopt;
    if (!pad) return FakeCloudReply::error(401, "unauthorized");
    // A missing or unreadable body counts as an empty object, because both fields read from it
    // below are optional.
    const QJsonObject body = request.jsonObject().value_or(QJsonObject{});
    // A pad that has opened no pairing looks up an empty ID, finds no claimant and gets
    // host_not_paired.
    const std::optional<QString> host = state.pairingClaimant(latestPairing_.value(*pad));
    if (!host || !state.device(*host) || state.device(*host)->revoked) {
      return FakeCloudReply::error(409, "host_not_paired");
    }
    if (!presence_.isOpen(*host)) return FakeCloudReply::error(409, "host_offline");
    const QString sessionID = upperUuid();
    // The session is registered before the invitation goes out, so a host that reacts at once
    // finds it in place.
    signaling_.addSession(sessionID, *host, *pad);
    std::optional<QString> purpose;
    if (body.value("purpose").isString()) purpose = body.value("purpose").toString();
    std::optional<std::int64_t> expiresAt;
    // A value of the wrong type is treated as absent, so the invitation goes out without it
    // instead of the request failing.
    if (body.value("expiresAt").isDouble()) expiresAt = body.value("expiresAt").toInteger();
    presence_.sendInvitation(*host, sessionID, *pad, purpose, expiresAt);
    // The tablet verifies the host's signed offer with the key the host registered at its claim.
    return FakeCloudReply::json(200, QJsonObject{{"sessionID", sessionID},
                                                 {"hostDeviceID", *host},
                                                 {"hostPublicKeyJWK", state.device(*host)->publicKeyJWK}});
  });
}

}  // namespace vesk::fakecloud
