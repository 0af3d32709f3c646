#pragma once

#include <QString>

#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::simpad {

// Writes a decoded picture as an RGB PNG (BT.601 limited-range colours, the encoder's); false
// when the picture is empty or its planes are short, or the file cannot be written.
bool writeI420AsPNG(const platform::webrtc::I420Picture& picture, const QString& path);

}  // namespace vesk::simpad
