#pragma once

#include <memory>

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/WebRTCTypes.h"

// Awaitable forms of the peer connection's asynchronous operations, for tasks on the main
// thread:
//
//   auto set = co_await setLocalDescription(connection, offer);
//   if (!set.ok()) { ... set.error() is the stack's own error, unchanged ... }
//
// The awaiting task continues on its own executor, whatever thread the stack completed on,
// once per call. Cancelling the task does not interrupt the wait: the stack's result is always
// collected. The connection is held until the stack has answered.
namespace vesk::platform::webrtc {

runtime::Task<runtime::Result<SessionDescription, WebRTCError>> createOffer(std::shared_ptr<PeerConnection> connection,
                                                                            OfferAnswerOptions options = {});
runtime::Task<runtime::Result<SessionDescription, WebRTCError>> createAnswer(std::shared_ptr<PeerConnection> connection,
                                                                             OfferAnswerOptions options = {});
runtime::Task<runtime::Result<void, WebRTCError>> setLocalDescription(std::shared_ptr<PeerConnection> connection,
                                                                      SessionDescription description);
runtime::Task<runtime::Result<void, WebRTCError>> setRemoteDescription(std::shared_ptr<PeerConnection> connection,
                                                                       SessionDescription description);
// Adds a remote ICE candidate.
runtime::Task<runtime::Result<void, WebRTCError>> add(std::shared_ptr<PeerConnection> connection,
                                                      IceCandidate candidate);
runtime::Task<StatsReport> statisticsReport(std::shared_ptr<PeerConnection> connection);

}  // namespace vesk::platform::webrtc
