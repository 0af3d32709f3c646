#pragma once

#include <cstdint>

struct TagEncParamExt;

namespace vesk::platform::webrtc::backend {

// The stock H.264 encoder sets OpenH264 up for camera pictures, with the library's background
// detection on: its code leaves no way to change that. On a desktop (flat, sharp-edged areas that
// stand still or move as a whole) background detection costs about an eighth of the encoder's
// time and buys nothing: on our own moving-window and full-screen contents the pictures come out
// with a higher PSNR without it. Low complexity, the library's default, is kept whatever a caller
// asks for. Every OpenH264 encoder the process creates goes through
// `desktopTune` when it is initialised with its full parameters (as the stack does); the link options of the adapter route the stack's
// encoder creation through a thin decorator that applies it.
void desktopTune(TagEncParamExt& parameters);

// Encoders initialised with the desktop settings since the process started.
std::uint64_t desktopTunedEncoderCount();

}  // namespace vesk::platform::webrtc::backend
