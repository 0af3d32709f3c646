#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/session/SignalingChannel.h"
#include "core/runtime/Completion.h"
#include "platform/webrtc/fake/FakeCallLog.h"

namespace vesk::host {

// A signaling channel the test plays the service's side of: it delivers the events the test
// pushes, keeps what the session sends, and fails a waiting receive with `cancelled` when the
// session reconnects or closes, as the real socket does. Main thread.
class FakeSignalingChannel final : public SignalingChannel {
 public:
  explicit FakeSignalingChannel(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}

  void connect(const platform::http::HttpRequest& request) override;
  void close() override;
  runtime::Task<Outcome<SignalingEvent>> receive() override;
  runtime::Task<Outcome<void>> sendSessionDescription(session::SignedSessionDescription description) override;
  runtime::Task<Outcome<void>> sendICECandidate(SignalingICECandidate candidate) override;

  // --- Script.
  void push(Outcome<SignalingEvent> event);
  void pushEvent(SignalingEvent event) { push(std::move(event)); }
  void failSends(std::optional<SignalingFailure> failure) { sendFailure_ = std::move(failure); }

  // --- Inspection.
  const std::vector<session::SignedSessionDescription>& sentDescriptions() const { return descriptions_; }
  const std::vector<SignalingICECandidate>& sentCandidates() const { return candidates_; }
  const std::vector<platform::http::HttpRequest>& connectRequests() const { return requests_; }
  bool receiveWaiting() const { return waiter_.has_value(); }
  int closeCount() const { return closes_; }

 private:
  void failWaiting();

  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::deque<Outcome<SignalingEvent>> queued_;
  std::optional<runtime::Completion<Outcome<SignalingEvent>>> waiter_;
  std::optional<SignalingFailure> sendFailure_;
  std::vector<session::SignedSessionDescription> descriptions_;
  std::vector<SignalingICECandidate> candidates_;
  std::vector<platform::http::HttpRequest> requests_;
  int closes_ = 0;
};

}  // namespace vesk::host
