#pragma once

#include <string>
#include <string_view>

namespace vesk::media {

// Rewrites the host's own session descriptions so that the system audio goes out as stereo Opus.
namespace SystemAudioSDP {

// In every audio section, gives each Opus payload type (an rtpmap line naming opus/48000/2) the
// format parameters stereo=1, sprop-stereo=1, useinbandfec=1, usedtx=1 and
// maxaveragebitrate=96000, after the parameters it already had (those five keys replaced). A
// payload type without a format line gets one directly after the "m=audio " line. The document's
// line separator (CRLF when it holds one anywhere, else LF) is kept, and every other line is left
// byte for byte; a document without an audio section or without Opus comes back unchanged.
std::string enableOpusStereo(std::string_view sdp);

}  // namespace SystemAudioSDP
}  // namespace vesk::media
