#pragma once

#include <string>

#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::platform::webrtc {

// A source of video that the host feeds with captured pictures. Shared between the session,
// the capture bridge and the stack, hence handed out as a shared_ptr.
class VideoSource {
 public:
  virtual ~VideoSource() = default;

  // Any thread, one caller at a time. Copies the picture and forwards it to the tracks on this
  // source: BGRA is converted to I420, I420 and NV12 stay as they are (the encoder converts what
  // it needs). A picture that `isPushableVideoFrame` refuses is dropped.
  virtual void pushFrame(const VideoFrameView& frame) = 0;
  // Caps the frame rate that leaves the source (0 removes the cap). Any thread.
  virtual void setMaximumFrameRate(int framesPerSecond) = 0;
  virtual bool isScreencast() const = 0;
  // Sends the last picture pushed (since the last `forgetLastFrame`) once more, stamped now.
  // A still screen pushes one picture at its start; the encoder drops a picture that waited too
  // long for the connection to carry it, so the picture is given again once the peers connect.
  // Nothing when no picture was pushed. Any thread.
  virtual void repeatLastFrame() = 0;
  // Drops the kept picture (a session ended: its picture is not the next session's).
  virtual void forgetLastFrame() = 0;
};

// A local audio or video track. Main thread.
class MediaTrack {
 public:
  virtual ~MediaTrack() = default;

  virtual MediaKind kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace vesk::platform::webrtc
