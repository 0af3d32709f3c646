#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Vesk_Desktop_Host/control/RealtimeInputPath.h"
#include "Vesk_Desktop_Host/control/ReliableControlIngress.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/DataChannel.h"

namespace vesk::host {

class HostControlReceiver;

// The receiver's delegate of both control channels. Runs on the intake executor: it checks each
// message (binary, size, decoding, validation) and hands it to the reliable stream or the
// realtime path; channel state changes go to the main thread. It holds only the parts of the
// receiver that are safe off the main thread, so it may outlive the receiver for the length of
// one event.
class ControlChannelObserver final : public platform::webrtc::DataChannelObserver {
 public:
  static constexpr const char* kFastLabel = "control-fast";
  static constexpr const char* kReliableLabel = "control-reliable";

  using StateHandler = std::function<void(const std::string& label, platform::webrtc::DataChannelState)>;

  // `uptime` is borrowed and outlives the observer. `onState` runs on the intake executor and
  // must hop to the main thread itself.
  ControlChannelObserver(std::shared_ptr<ReliableControlIngress> ingress, std::shared_ptr<RealtimeInputPath> path,
                         const runtime::Clock& uptime, StateHandler onState);

  // Which label each channel carries; set at attach.
  void setChannels(const platform::webrtc::DataChannel* fast, const platform::webrtc::DataChannel* reliable);

  void onStateChange(platform::webrtc::DataChannelID channel, platform::webrtc::DataChannelState state) override;
  void onMessage(platform::webrtc::DataChannelID channel, const platform::webrtc::DataChannelMessage& message) override;

  void receiveReliable(const platform::webrtc::DataChannelMessage& message);
  void receiveRealtime(const platform::webrtc::DataChannelMessage& message);

 private:
  std::string labelOf(platform::webrtc::DataChannelID channel) const;

  const std::shared_ptr<ReliableControlIngress> ingress_;
  const std::shared_ptr<RealtimeInputPath> path_;
  const runtime::Clock& uptime_;
  const StateHandler onState_;
  mutable std::mutex mutex_;
  std::map<platform::webrtc::DataChannelID, std::string> labels_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::host
