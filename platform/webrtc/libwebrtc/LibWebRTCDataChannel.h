#pragma once

#include <memory>

#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {

// Our channel over the stack's: events are copied on the stack's thread and posted to the executor
// the observer chooses. `core` keeps the stack alive as long as the channel.
std::shared_ptr<DataChannel> makeDataChannel(std::shared_ptr<FactoryCore> core,
                                            rtc::scoped_refptr<lw::DataChannelInterface> channel);

}  // namespace vesk::platform::webrtc::backend
