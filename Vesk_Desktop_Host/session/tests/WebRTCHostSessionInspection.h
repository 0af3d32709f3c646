#pragma once

// What tests read of a WebRTCHostSession's state: one view over the session's members, so that
// the session's own interface stays what its owners use.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

// Main thread, like the session. Borrows the session, which outlives the view.
class WebRTCHostSessionInspection {
 public:
  explicit WebRTCHostSessionInspection(const WebRTCHostSession& session) : session_(session) {}

  const std::shared_ptr<platform::webrtc::PeerConnection>& connection() const { return session_.connection_; }
  const std::shared_ptr<platform::webrtc::DataChannel>& fastChannel() const { return session_.fastChannel_; }
  const std::shared_ptr<platform::webrtc::DataChannel>& reliableChannel() const { return session_.reliableChannel_; }
  const std::shared_ptr<platform::webrtc::RtpSender>& videoSender() const { return session_.videoSender_; }
  const std::shared_ptr<platform::webrtc::RtpSender>& systemAudioSender() const { return session_.systemAudioSender_; }
  const std::shared_ptr<platform::webrtc::MediaTrack>& videoTrack() const { return session_.videoTrack_; }
  const std::shared_ptr<platform::webrtc::MediaTrack>& systemAudioTrack() const { return session_.systemAudioTrack_; }
  const std::shared_ptr<platform::webrtc::VideoSource>& videoSource() const { return session_.videoSource_; }
  bool hasCapture() const { return session_.capture_ != nullptr; }
  bool videoProfileTransitionInProgress() const { return session_.videoProfileTransitionInProgress_; }
  const std::optional<SessionDisplay>& activeDisplay() const { return session_.activeDisplay_; }
  const std::optional<media::VideoPixelSize>& activeSourcePixelSize() const { return session_.activeSourcePixelSize_; }
  const std::optional<session::P256PublicJWK>& peerPublicKey() const { return session_.peerPublicKey_; }
  bool peerPublicKeyPinned() const { return session_.peerPublicKeyPinned_; }
  media::FusionFeatures enabledFusionFeatures() const { return session_.enabledFusionFeatures_; }
  media::FusionRetinaFlowMode effectiveRetinaFlowAuthorityMode() const {
    return session_.effectiveRetinaFlowAuthorityMode_;
  }
  const std::set<media::RetinaFlowApplyAuthorityReason>& retinaFlowAuthorityReasons() const {
    return session_.retinaFlowAuthorityReasons_;
  }
  std::int64_t turnRefreshFailureCount() const { return session_.turnRefreshFailureCount_; }
  media::SystemAudioCaptureLifecycle::State systemAudioState() const { return session_.systemAudioLifecycle_.state(); }
  const session::ConnectionRecoveryController& recovery() const { return session_.recovery_; }
  bool hasSignalingTask() const { return session_.signalingTask_.valid(); }
  bool hasTURNRefreshTask() const { return session_.turnRefreshTask_.valid(); }
  bool hasConnectionTimeoutTask() const { return session_.connectionTimeoutTask_.valid(); }
  bool hasRecoveryDeadlineTask() const { return session_.recoveryDeadlineTask_.valid(); }
  bool hasCaptureRecoveryTask() const { return session_.captureRecoveryRunning(); }
  bool hasDisplayFollowTask() const { return session_.displayFollowRunning(); }
  bool sampling() const { return session_.statistics_.sampling(); }
  platform::webrtc::WebRTCSessionStats::Route lastReportedRoute() const {
    return session_.statistics_.lastReportedRoute();
  }
  bool hasPrivateAudioStartupTask() const {
    return session_.privateAudioStartupTask_.valid() && !session_.privateAudioStartupTask_.done();
  }
  const DetailFusionHostSessionCoordinator& detailFusionCoordinator() const {
    return *session_.detailFusionCoordinator_;
  }
  media::FusionRetinaFlowMode configuredRetinaFlowMediaMode() const { return session_.configuredRetinaFlowMediaMode_; }
  std::uint64_t adaptiveFusionLifecycleGeneration() const { return session_.adaptiveFusionLifecycleGeneration_; }
  std::uint64_t adaptiveFusionConfigurationGeneration() const {
    return session_.adaptiveFusionConfigurationGeneration_;
  }
  const media::RetinaFlowApplyAuthorityGate& retinaFlowAuthorityGate() const {
    return session_.retinaFlowAuthorityGate_;
  }
  std::uint64_t activeRetinaFlowEpoch() const { return session_.activeRetinaFlowEpoch_; }
  bool hasRuntimeConfigurationRefreshTask() const {
    return session_.runtimeConfigurationRefreshTask_.valid() && !session_.runtimeConfigurationRefreshTask_.done();
  }
  bool hasRetinaFlowApplyTask() const { return session_.retinaFlowApplyTask_.valid(); }
  std::int64_t retinaFlowAuthorityMaximumTotalBitrateBps() const {
    return session_.retinaFlowAuthorityMaximumTotalBitrateBps_;
  }
  const AdaptiveFusionHostCoordinator& adaptiveFusionCoordinator() const {
    return *session_.adaptiveFusionCoordinator_;
  }
  const std::shared_ptr<SessionRunObserver>& runObserver() const { return session_.runObserver_; }

 private:
  const WebRTCHostSession& session_;
};

inline WebRTCHostSessionInspection inspect(const WebRTCHostSession& session) {
  return WebRTCHostSessionInspection(session);
}
inline WebRTCHostSessionInspection inspect(const std::shared_ptr<WebRTCHostSession>& session) {
  return WebRTCHostSessionInspection(*session);
}

}  // namespace vesk::host
