#pragma once

#include <cstdint>
#include <optional>

#include "platform/capture/CaptureTypes.h"

namespace vesk::platform::capture {

// Whether a stream that starts again on the connection it had goes on with the picture its
// consumer already holds (reporting only what was drawn since) or hands out the whole picture at
// once. A stream reports nothing while nothing changes, so going on is right only when the
// consumer really holds a picture of exactly these settings and every change since it is still
// to be reported: when a frame went out since these settings were taken up. A run that ended
// before its first frame (a display change reported at once, another change of settings that
// came first) leaves the consumer with a picture of former settings, or none; going on from it
// would leave a still screen without any picture of its new size.
//
// A value; the stream's control path owns it.
class CapturePictureContinuity {
 public:
  // What a picture is made of: the display's place and size as read, and the output size.
  struct Settings {
    CaptureDisplay display;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const Settings&, const Settings&) = default;
  };

  // The stream takes up `settings`, on the connection it had (`sameConnection`) or on a new one.
  // True when it goes on with the picture handed out before.
  bool takeUp(const Settings& settings, bool sameConnection) {
    const bool continues = sameConnection && handedOut_ && taken_ == settings;
    taken_ = settings;
    handedOut_ = continues;
    return continues;
  }

  // A frame of the settings taken up last went out.
  void frameHandedOut() { handedOut_ = true; }

  // The connection is gone, and with it what it knew of the picture.
  void connectionReleased() { handedOut_ = false; }

 private:
  std::optional<Settings> taken_;
  bool handedOut_ = false;  // a frame went out since `taken_` was taken up
};

}  // namespace vesk::platform::capture
