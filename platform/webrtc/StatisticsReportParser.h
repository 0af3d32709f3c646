#pragma once

#include <string_view>

#include "platform/webrtc/StatsReport.h"
#include "platform/webrtc/WebRTCSessionStats.h"

namespace vesk::platform::webrtc {

// Turns one statistics report into one sample. Pure and total: a missing object or member, a
// member of the wrong kind (strings are never read as numbers nor numbers as strings), an
// overflowing integer sum or a non-finite sum leaves only the affected field absent. The derived
// fields stay absent. Safe on any thread.
WebRTCSessionStats parseStatisticsReport(const StatsReport& report);

// Whether a codec MIME type names a retransmission, redundancy or forward-error-correction
// payload ("video/rtx", "VIDEO/FLEXFEC-03", ...). Absent or empty is not.
bool isRepairMIMEType(std::string_view mimeType);

}  // namespace vesk::platform::webrtc
