#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

namespace vesk::fakecloud {

class FakeCloudServer;
class FakePresenceService;
class FakeSignalingService;

// The tablet's side of the fake service, for the simulated tablet and tests:
//
//   POST /v1/pad/devices            {"deviceID"}  → a token pair for the tablet (its sign-in)
//   POST /v1/pad/pairings           (bearer)      → {"pairingID","secret","shortCode","expiresAt","link"}
//   GET  /v1/pad/pairings/<id>      (bearer)      → {"claimed", "hostDeviceID"?}
//   POST /v1/pad/sessions           (bearer)      {"purpose"?, "expiresAt"?}
//                                                 → {"sessionID","hostDeviceID"}
//
// A pairing shows a six-digit connection code, which the host claims by code, by link
// ("vesk://pair/<id>?secret=<secret>") or as "<id>#<secret>". Asking for a session finds the host
// that claimed the tablet's latest pairing, opens the session's signaling relay for both devices
// and sends the host a "session_invitation" over its presence socket: 409 "host_not_paired"
// without a claimed pairing, 409 "host_offline" when the host's presence socket is not open.
// Attach one to a server before it listens; the services it uses outlive it.
class FakePadService {
 public:
  // Lifetime of a connection code.
  static constexpr std::int64_t kPairingLifetimeSeconds = 600;

  FakePadService(FakeCloudServer& server, FakePresenceService& presence, FakeSignalingService& signaling);

  // The pairings each tablet made, latest last, by pairing identifier.
  const QHash<QString, QString>& pairingOwners() const { return owners_; }

 private:
  FakeCloudServer& server_;
  FakePresenceService& presence_;
  FakeSignalingService& signaling_;
  QHash<QString, QString> owners_;        // pairing → tablet device
  QHash<QString, QString> latestPairing_;  // tablet device → its latest pairing
};

}  // namespace vesk::fakecloud
