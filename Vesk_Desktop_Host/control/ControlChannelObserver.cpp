/*
 * Turns raw data channel messages into decoded envelopes and routes them by the label of the
 * channel they came in on. Both routes check the binary flag, the size, the decoding and the
 * validity in that order. They differ in what a failure does: the fast route drops most bad
 * messages silently, while the reliable route reports a failure for each. The label map is the
 * only state that changes after construction and is guarded by a mutex, so setChannels may run on
 * another thread than the events.
 */
#include "Vesk_Desktop_Host/control/ControlChannelObserver.h"

#include <string_view>

#include "wire/EnvelopeValidation.h"

namespace vesk::host {

using platform::webrtc::DataChannelID;
using platform::webrtc::DataChannelMessage;
using platform::webrtc::DataChannelState;

namespace {

// The view borrows the message's bytes and must not be kept beyond the message.
std::string_view bytesOf(const DataChannelMessage& message) {
  return {reinterpret_cast<const char*>(message.data.data()), message.data.size()};
}

// Both limits are inclusive: a message of exactly 65,536 bytes still passes, one of 65,537 does
// not.
constexpr std::size_t kMaximumFastMessageBytes = 65'536;
constexpr std::size_t kMaximumReliableMessageBytes = 71'680;

}  // namespace

ControlChannelObserver::ControlChannelObserver(std::shared_ptr<ReliableControlIngress> ingress,
                                               std::shared_ptr<RealtimeInputPath> path, const runtime::Clock& uptime,
                                               StateHandler onState)
    : ingress_(std::move(ingress)), path_(std::move(path)), uptime_(uptime), onState_(std::move(onState)) {}

// Replaces the whole map, so channels of an earlier attach lose their labels and their later
// messages match neither route.
void ControlChannelObserver::setChannels(const platform::webrtc::DataChannel* fast,
                                         const platform::webrtc::DataChannel* reliable) {
  std::lock_guard lock(mutex_);
  labels_.clear();
  if (fast) labels_[fast->channelID()] = fast->label();
  if (reliable) labels_[reliable->channelID()] = reliable->label();
}

std::string ControlChannelObserver::labelOf(DataChannelID channel) const {
  std::lock_guard lock(mutex_);
  const auto it = labels_.find(channel);
  return it == labels_.end() ? std::string() : it->second;
}

void ControlChannelObserver::onStateChange(DataChannelID channel, DataChannelState state) {
  // labelOf has released the mutex by the time the handler runs, so the handler may call back into
  // setChannels without a deadlock.
  if (onState_) onState_(labelOf(channel), state);
}

void ControlChannelObserver::onMessage(DataChannelID channel, const DataChannelMessage& message) {
  const std::string label = labelOf(channel);
  if (label == kFastLabel) {
    receiveRealtime(message);
  } else if (label == kReliableLabel) {
    receiveReliable(message);
  }
}

void ControlChannelObserver::receiveRealtime(const DataChannelMessage& message) {
  // Taken before decoding, so that the stamp does not include the time spent on decoding and
  // validation.
  const runtime::Micros now = uptime_.nowMicros();
  if (!message.binary || message.data.size() > kMaximumFastMessageBytes) return;
  auto decoded = wire::VeskWire_Envelope::decode(bytesOf(message));
  if (!decoded) return;
  if (!wire::validateEnvelope(*decoded)) {
    // The queued job holds the path weakly, so a pending report does not keep it alive.
    std::weak_ptr<RealtimeInputPath> weak = path_;
    path_->queue().post([weak] {
      if (auto path = weak.lock()) path->reportProtocolViolation();
    });
    return;
  }
  // The key has to be computed before the next line moves the envelope away.
  auto key = realtimeCoalescingKey(*decoded);
  path_->enqueue(RealtimeInboundPacket{std::move(decoded).value(), now, key});
}

void ControlChannelObserver::receiveReliable(const DataChannelMessage& message) {
  const runtime::Micros now = uptime_.nowMicros();
  if (!message.binary || message.data.size() > kMaximumReliableMessageBytes) {
    ingress_->reportFailure("incompatible_protocol");
    return;
  }
  auto decoded = wire::VeskWire_Envelope::decode(bytesOf(message));
  if (!decoded || !wire::validateEnvelope(*decoded)) {
    ingress_->reportFailure("incompatible_protocol");
    return;
  }
  // Here true means that the stream overflowed, not that the delivery went well.
  if (ingress_->deliver(ReceivedReliableEnvelope{std::move(decoded).value(), now})) {
    ingress_->reportFailure("reliable_control_overflow");
  }
}

}  // namespace vesk::host
