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
#include "platform/x11/X11Reconnect.h"

namespace vesk::platform::capture {

// Opens a connection and checks the extensions a stream needs.
runtime::Result<std::unique_ptr<x11::X11Connection>, CaptureError> openCaptureConnection(
    const std::optional<std::string>& displayName);
// The capturable displays of a connection, RandR's primary output first when it has one.
std::vector<CaptureDisplay> captureDisplays(Display* display);

// The facility's own connection for display queries; reopened when the server it reached is
// gone (a new server on the same display number serves the next query).
struct X11ScreenCapture::Connection {
  // `first` is the connection opened at creation; later ones reach `displayName`.
  Connection(std::shared_ptr<x11::X11Connection> first, std::optional<std::string> displayName);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::mutex mutex;
  x11::X11Reconnect<> x11;                 // guarded by `mutex`
  std::optional<CaptureError> openFailure;  // guarded by `mutex`; why the last reopening failed
};

std::shared_ptr<CaptureStream> makeX11CaptureStream(std::optional<std::string> displayName,
                                                    const CaptureContentFilter& filter,
                                                    const CaptureStreamConfiguration& configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate,
                                                    const runtime::Clock& clock);

}  // namespace vesk::platform::capture
