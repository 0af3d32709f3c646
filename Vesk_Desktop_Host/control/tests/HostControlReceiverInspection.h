#pragma once

// What tests read of a HostControlReceiver's state: one view over the receiver's members, so that
// the receiver's own interface stays what the session uses.

#include <cstdint>
#include <optional>

#include "Vesk_Desktop_Host/control/HostControlReceiver.h"

namespace vesk::host {

// Main thread, like the receiver. Borrows the receiver, which outlives the view.
class HostControlReceiverInspection {
 public:
  explicit HostControlReceiverInspection(const HostControlReceiver& receiver) : receiver_(receiver) {}

  const std::optional<wire::UUID>& expectedSessionID() const { return receiver_.expectedSessionID_; }
  std::uint64_t outboundSequence() const { return receiver_.outboundSequence_; }
  std::uint64_t highestReliableSequence() const { return receiver_.highestReliableSequence_; }
  std::int64_t minimumPadBuild() const { return receiver_.minimumPadBuild_; }
  const media::DisplayGeometry& display() const { return receiver_.display_; }

 private:
  const HostControlReceiver& receiver_;
};

}  // namespace vesk::host
