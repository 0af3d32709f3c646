#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::host::VideoCodecPreferences {

// The auxiliary codecs that follow the session's ordered H.264 capabilities in each transceiver's
// codec preferences, in the order of `all`: retransmission only for a kept payload type, and
// redundancy and forward error correction always. `primary` supplies the kept payload types.
std::vector<platform::webrtc::RtpCodecCapability> makeVideoCodecPreferences(
    const std::vector<platform::webrtc::RtpCodecCapability>& all,
    const std::vector<platform::webrtc::RtpCodecCapability>& primary);

// On the lower-cased name: "rtx" when it has no "apt" parameter or its apt is in `payloadTypes`
// (decimal text); "red", "ulpfec" and "flexfec-03" always; anything else never.
bool keepsAuxiliaryCodec(const platform::webrtc::RtpCodecCapability& capability,
                         const std::set<std::string>& payloadTypes);

}  // namespace vesk::host::VideoCodecPreferences
