#pragma once

#include <memory>

#include "platform/webrtc/RtpSender.h"
#include "platform/webrtc/RtpTransceiver.h"
#include "platform/webrtc/libwebrtc/LibWebRTCInternal.h"

namespace vesk::platform::webrtc::backend {

// Our sender and transceiver over the stack's. `core` keeps the stack alive as long as they are.
std::shared_ptr<RtpSender> makeRtpSender(std::shared_ptr<FactoryCore> core, rtc::scoped_refptr<lw::RtpSenderInterface> sender);
std::shared_ptr<RtpTransceiver> makeRtpTransceiver(std::shared_ptr<FactoryCore> core,
                                                   rtc::scoped_refptr<lw::RtpTransceiverInterface> transceiver);

}  // namespace vesk::platform::webrtc::backend
