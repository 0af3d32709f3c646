#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Result.h"
#include "platform/capture/ScreenCapture.h"

namespace vesk::platform::capture {

// The screen-capture facility on an X11 server: displays are the RandR outputs that drive a CRTC
// (the whole root window when RandR reports none), and each stream runs its own thread with its
// own connection. A stream learns what changed from XDamage, reads only the damaged rectangles
// through MIT-SHM and converts only those into a small pool of NV12 buffers, so that a still
// screen costs nothing and a moving one allocates nothing per frame.
//
// A stream watches RandR: when its display is resized, moved or removed, or another display
// becomes the main one, it stops with `displayChanged`; so does a stream started (or given a new
// filter) for a display that the screen no longer has as the filter describes it, before its
// first frame. When the server goes away it stops with `displayUnavailable`. X errors never
// end the process. After a lost server the facility (at most once a second, the host's one X
// reconnect rule) and new streams connect again to whatever server then answers on the display
// name. The display the system treats as main is RandR's primary output.
class X11ScreenCapture final : public ScreenCapture {
 public:
  // Fails with `displayUnavailable` when the server cannot be reached and `extensionMissing`
  // when MIT-SHM, XDamage or XFixes is missing. `displayName` none uses $DISPLAY.
  static runtime::Result<std::unique_ptr<X11ScreenCapture>, CaptureError> create(
      std::optional<std::string> displayName = std::nullopt, const runtime::Clock& clock = runtime::UptimeClock::shared());
  ~X11ScreenCapture() override;

  void getShareableContent(ShareableContentCompletion completion) override;
  std::optional<CaptureDisplayID> mainDisplayID() override;
  std::shared_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                            const CaptureStreamConfiguration& configuration,
                                            std::weak_ptr<CaptureStreamDelegate> delegate) override;

  struct Connection;

 private:
  runtime::Result<std::vector<CaptureDisplay>, CaptureError> readDisplays();
  X11ScreenCapture(std::unique_ptr<Connection> connection, std::optional<std::string> displayName,
                   const runtime::Clock& clock);

  std::unique_ptr<Connection> connection_;
  std::optional<std::string> displayName_;
  const runtime::Clock& clock_;
};

}  // namespace vesk::platform::capture
