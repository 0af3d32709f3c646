/*
 * Forwards a test's reads to the live members of a host session; the view stores nothing but a
 * reference, so each accessor answers with the state at the moment of the call. What the session
 * holds itself is read straight from its members, while quality adaptation and connection health
 * are read through a second view built for that one call. Tests get the view from an inspect()
 * overload. Many accessors return references rather than copies, so a test that compares before
 * and after must copy the value first.
 */
#pragma once

// What tests read of a WebRTCHostSession's state: one view over the session's members, so that
// the session's own interface stays what its owners use.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "Vesk_Desktop_Host/session/tests/SessionQualityAdaptationInspection.h"
#include "Vesk_Desktop_Host/session/tests/SessionConnectionHealthInspection.h"

namespace vesk::host {

// Main thread, like the session. Borrows the session, which outlives the view.
class WebRTCHostSessionInspection {
 public:
  // Explicit, so that a session is not silently turned into a view where a function expects one.
  explicit WebRTCHostSessionInspection(const WebRTCHostSession& session) : session_(session) {}

  // The reference is to the session's own pointer: it shows a later reset or replacement and does
  // not keep the connection alive. Copy the shared_ptr to hold the object past the session's
  // teardown. The same goes for the channels, senders, tracks and source below.
  const std::shared_ptr<platform::webrtc::PeerConnection>& connection() const { return session_.connection_; }
  const std::shared_ptr<platform::webrtc::DataChannel>& fastChannel() const { return session_.fastChannel_; }
  const std::shared_ptr<platform::webrtc::DataChannel>& reliableChannel() const { return session_.reliableChannel_; }
  const std::shared_ptr<platform::webrtc::RtpSender>& videoSender() const { return session_.videoSender_; }
  const std::shared_ptr<platform::webrtc::RtpSender>& systemAudioSender() const { return session_.systemAudioSender_; }
  const std::shared_ptr<platform::webrtc::MediaTrack>& videoTrack() const { return session_.videoTrack_; }
  const std::shared_ptr<platform::webrtc::MediaTrack>& systemAudioTrack() const { return session_.systemAudioTrack_; }
  const std::shared_ptr<platform::webrtc::VideoSource>& videoSource() const { return session_.videoSource_; }
  bool hasCapture() const { return session_.capture_ != nullptr; }
  bool videoProfileTransitionInProgress() const { return session_.videoProfile_.transitionInProgress(); }
  const std::optional<SessionDisplay>& activeDisplay() const { return session_.videoProfile_.activeDisplay(); }
  const std::optional<media::VideoPixelSize>& activeSourcePixelSize() const {
    return session_.videoProfile_.activeSourcePixelSize();
  }
  const std::optional<session::P256PublicJWK>& peerPublicKey() const { return session_.peerPublicKey_; }
  // The flag is a member apart from the key, so a test that cares about both has to read both.
  bool peerPublicKeyPinned() const { return session_.peerPublicKeyPinned_; }
  media::FusionFeatures enabledFusionFeatures() const { return quality().enabledFusionFeatures(); }
  media::FusionRetinaFlowMode effectiveRetinaFlowAuthorityMode() const {
    return quality().effectiveRetinaFlowAuthorityMode();
  }
  const std::set<media::RetinaFlowApplyAuthorityReason>& retinaFlowAuthorityReasons() const {
    return quality().retinaFlowAuthorityReasons();
  }
  std::int64_t turnRefreshFailureCount() const { return health().turnRefreshFailureCount(); }
  media::SystemAudioCaptureLifecycle::State systemAudioState() const { return session_.systemAudioLifecycle_.state(); }
  const session::ConnectionRecoveryController& recovery() const { return health().recovery(); }
  // Asks valid() alone, without the done() check that hasPrivateAudioStartupTask() adds, so this
  // tells that a task is held, not that it is still running.
  bool hasSignalingTask() const { return session_.signalingTask_.valid(); }
  bool hasTURNRefreshTask() const { return health().hasTURNRefreshTask(); }
  bool hasConnectionTimeoutTask() const { return health().hasConnectionTimeoutTask(); }
  bool hasRecoveryDeadlineTask() const { return health().hasRecoveryDeadlineTask(); }
  bool hasCaptureRecoveryTask() const { return health().hasCaptureRecoveryTask(); }
  const std::deque<VideoPlanCause>& videoStreamChanges() const { return session_.videoStream_.history(); }
  bool hasDisplayFollowTask() const { return session_.videoProfile_.displayFollowRunning(); }
  bool sampling() const { return session_.statistics_.sampling(); }
  platform::webrtc::WebRTCSessionStats::Route lastReportedRoute() const {
    return session_.statistics_.lastReportedRoute();
  }
  // True only while the startup is under way. valid() comes first so that done() is not asked of
  // an empty handle.
  bool hasPrivateAudioStartupTask() const {
    return session_.privateAudioStartupTask_.valid() && !session_.privateAudioStartupTask_.done();
  }
  const DetailFusionHostSessionCoordinator& detailFusionCoordinator() const {
    return quality().detailFusionCoordinator();
  }
  media::FusionRetinaFlowMode configuredRetinaFlowMediaMode() const { return quality().configuredRetinaFlowMediaMode(); }
  std::uint64_t adaptiveFusionLifecycleGeneration() const { return quality().adaptiveFusionLifecycleGeneration(); }
  std::uint64_t adaptiveFusionConfigurationGeneration() const {
    return quality().adaptiveFusionConfigurationGeneration();
  }
  const media::RetinaFlowApplyAuthorityGate& retinaFlowAuthorityGate() const {
    return quality().retinaFlowAuthorityGate();
  }
  std::uint64_t activeRetinaFlowEpoch() const { return quality().activeRetinaFlowEpoch(); }
  bool hasRuntimeConfigurationRefreshTask() const { return quality().hasRuntimeConfigurationRefreshTask(); }
  bool hasRetinaFlowApplyTask() const { return quality().hasRetinaFlowApplyTask(); }
  std::int64_t retinaFlowAuthorityMaximumTotalBitrateBps() const {
    return quality().retinaFlowAuthorityMaximumTotalBitrateBps();
  }
  const AdaptiveFusionHostCoordinator& adaptiveFusionCoordinator() const {
    return quality().adaptiveFusionCoordinator();
  }
  const std::shared_ptr<SessionRunObserver>& runObserver() const { return session_.runObserver_; }

 private:
  // Returned by value and gone at the end of the calling expression. An accessor that passes a
  // reference on through it must therefore lead into the session's own state, never into this
  // temporary view; health() below is bound by the same rule.
  SessionQualityAdaptationInspection quality() const { return SessionQualityAdaptationInspection(session_.quality_); }
  SessionConnectionHealthInspection health() const {
    return SessionConnectionHealthInspection(session_.connectionHealth_);
  }

  // Being a reference, it lets the view be copied but not assigned to look at another session.
  const WebRTCHostSession& session_;
};

inline WebRTCHostSessionInspection inspect(const WebRTCHostSession& session) {
  return WebRTCHostSessionInspection(session);
}
// Dereferences without a check, so the pointer must not be null. The shared_ptr is not kept
// either: the caller's own copy has to hold the session for as long as the view is used.
inline WebRTCHostSessionInspection inspect(const std::shared_ptr<WebRTCHostSession>& session) {
  return WebRTCHostSessionInspection(*session);
}

}  // namespace vesk::host
