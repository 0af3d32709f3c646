#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"

namespace vesk::host::soak {

// How one forced recovery disrupts the session.
enum class RecoveryKind {
  signalingClosed,  // the service closes the host's signaling socket as a restart would
  transportCut,     // every UDP packet on this network namespace is dropped until the host recovers
};

struct RecoverySoakCampaignOptions {
  int recoveries = 20;
  // Pause between usable media and the next forced recovery.
  std::chrono::milliseconds interval{25'000};
  // The run ends when both the recoveries are done and this much time has passed.
  std::chrono::milliseconds minimumDuration{0};
  // A forced disruption the host does not start recovering from within this time ends the
  // campaign (no further recovery could be attributed to its cause).
  std::chrono::milliseconds recoveryRequestTimeout{45'000};
  // The fake service's base URL, for closing the host's signaling.
  std::string serviceURL;
  bool transportCuts = true;
  bool signalingCloses = true;
};

// Forces recoveries on the session of a qualification run and records them on its hook: before
// each disruption the tablet's going away and coming back (the campaign's scenario trigger), then
// the session's own recovery request as the start of the recovery and the first usable media
// after it as its end. Kinds alternate between the signaling socket closed by the service and the
// media transport cut. When the campaign is over, `onFinished` is called once.
//
// Main thread only (the Qt event loop).
class RecoverySoakCampaign : public QObject {
 public:
  explicit RecoverySoakCampaign(RecoverySoakCampaignOptions options);
  ~RecoverySoakCampaign() override;

  // Connects to the hook of a session that starts.
  void attach(const std::shared_ptr<qualification::RecoverySoakSessionHook>& hook);
  std::function<void()> onFinished;

  int forced() const { return forced_; }
  int restored() const { return restored_; }

 private:
  void usableMedia(std::uint64_t micros);
  void recoveryRequested(std::uint64_t micros);
  void force();
  void finishIfDone();
  void closeSignaling();
  void setTransportCut(bool cut);
  static std::uint64_t nowMicros();

  RecoverySoakCampaignOptions options_;
  std::weak_ptr<qualification::RecoverySoakSessionHook> hook_;
  QNetworkAccessManager network_;
  QTimer nextForce_;
  QTimer requestTimeout_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool mediaReady_ = false;
  bool awaitingRequest_ = false;
  bool recovering_ = false;
  bool transportCut_ = false;
  bool finished_ = false;
  int forced_ = 0;
  int restored_ = 0;
  RecoveryKind lastKind_ = RecoveryKind::transportCut;
};

}  // namespace vesk::host::soak
