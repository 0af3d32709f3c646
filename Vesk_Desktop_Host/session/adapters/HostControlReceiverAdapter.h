/*
 * Presents the borrowed `HostControlReceiver` through the session's interface, mostly by direct
 * forwarding. The adapter's one piece of state of its own is the minimum build, which is kept
 * until `prepare` hands it to the receiver.
 */
#pragma once

#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"

namespace vesk::host {

// The session's view of the host's control receiver.
class HostControlReceiverAdapter final : public SessionControlReceiver {
 public:
  // `receiver` is borrowed and outlives the adapter.
  explicit HostControlReceiverAdapter(HostControlReceiver& receiver) : receiver_(receiver) {}

  void setHooks(ControlReceiverHooks hooks) override;
  // Stores the value without telling the receiver, so it must be set before `prepare`; a later
  // change counts from the next `prepare` on.
  void setMinimumPadBuild(std::int64_t build) override { minimumPadBuild_ = build; }
  runtime::Task<void> reset() override { return receiver_.reset(); }
  // Goes to the receiver's injector directly and leaves the hooks and the stored minimum build as
  // they are.
  void releaseAllInputs() override { receiver_.injector().releaseAllInputs(); }
  void prepare(std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
               std::weak_ptr<platform::webrtc::DataChannel> reliableChannel, runtime::Uuid sessionID,
               std::uint32_t displayID, media::DisplayGeometry display) override;
  std::optional<wire::VeskCapabilities> negotiatedCapabilities() const override {
    return receiver_.negotiatedCapabilities();
  }
  bool sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) override {
    return receiver_.sendReliable(std::move(payload));
  }
  void updateDisplay(media::DisplayGeometry display) override;
  bool sendDetailPlaneState(const wire::VeskWire_DetailPlaneState& state, std::uint64_t viewportEpoch) override;
  bool sendCursorShape(const input::RemoteCursorSnapshot& snapshot) override {
    return receiver_.sendCursorShape(snapshot);
  }
  void setInputActivityHandler(InputActivityHandler handler) override {
    receiver_.setInputActivityHandler(std::move(handler));
  }

 private:
  HostControlReceiver& receiver_;
  // The minimum that `prepare` passes on when `setMinimumPadBuild` was not called.
  std::int64_t minimumPadBuild_ = 1;
};

}  // namespace vesk::host
