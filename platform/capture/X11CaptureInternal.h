#pragma once

// Internal to the X11 backend: the only header of this folder that includes Xlib.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Result.h"
#include "platform/capture/NV12Conversion.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/x11/X11Connection.h"

namespace vesk::platform::capture {

// Opens a connection and checks the extensions a stream needs.
runtime::Result<std::unique_ptr<x11::X11Connection>, CaptureError> openCaptureConnection(
    const std::optional<std::string>& displayName);
// The capturable displays of a connection, RandR's primary output first when it has one.
std::vector<CaptureDisplay> captureDisplays(Display* display);

// The facility's own connection for display queries; reopened when the server it reached is
// gone (a new server on the same display number serves the next query).
struct X11ScreenCapture::Connection {
  std::mutex mutex;
  std::unique_ptr<x11::X11Connection> connection;  // guarded by `mutex`; none or lost between servers
};

std::shared_ptr<CaptureStream> makeX11CaptureStream(std::optional<std::string> displayName,
                                                    const CaptureContentFilter& filter,
                                                    const CaptureStreamConfiguration& configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate,
                                                    const runtime::Clock& clock);

}  // namespace vesk::platform::capture
