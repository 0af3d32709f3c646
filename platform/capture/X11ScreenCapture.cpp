/*
 * Opens and checks X connections for capture and lists the displays a server offers. Both public
 * queries go through `readDisplays`, which holds the connection's mutex, takes the live
 * connection, runs `captureDisplays` under an error trap and drops the connection when it turns
 * out to be lost. The list has the primary output first, and `mainDisplayID` relies on that order.
 * Streams share none of this: `makeStream` passes on the display name rather than the connection.
 */
#include "platform/capture/X11ScreenCapture.h"

#include <algorithm>

#include "platform/capture/X11CaptureInternal.h"
#include "platform/x11/X11ErrorTrap.h"

namespace vesk::platform::capture {

runtime::Result<std::unique_ptr<x11::X11Connection>, CaptureError> openCaptureConnection(
    const std::optional<std::string>& displayName) {
  auto opened = x11::X11Connection::open(displayName, "capture");
  if (!opened) return runtime::fail(CaptureError::make(CaptureErrorCode::displayUnavailable));
  std::unique_ptr<x11::X11Connection> connection = std::move(opened).value();
  Display* display = connection->display();
  // The queries insist on these out-parameters; only their yes or no answer is used.
  int eventBase = 0, errorBase = 0;
  const bool extensions = XShmQueryExtension(display) && XDamageQueryExtension(display, &eventBase, &errorBase) &&
                          XFixesQueryExtension(display, &eventBase, &errorBase);
  // Loss is tested before the extension answers, because a connection that dies during the queries
  // also makes them answer no, and that would be reported as `extensionMissing`.
  if (connection->isLost()) return runtime::fail(CaptureError::make(CaptureErrorCode::displayUnavailable));
  if (!extensions) return runtime::fail(CaptureError::make(CaptureErrorCode::extensionMissing));
  return connection;
}

// Puts the primary output at the front and keeps the others in the server's order: outputs A, B, C
// with B primary give B, A, C. Without a primary the server's order stands.
std::vector<CaptureDisplay> captureDisplays(Display* display) {
  std::vector<CaptureDisplay> result;
  const Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    // The "Current" variant returns the configuration the server already holds, without making it
    // probe the hardware for new monitors, which can be slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources != nullptr) {
      const RROutput primary = XRRGetOutputPrimary(display, root);
      for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        // An output can be connected yet switched off; it then has no CRTC, and so no position or
        // size to report.
        if (output->connection == RR_Connected && output->crtc != 0) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
          if (crtc != nullptr && crtc->width > 0 && crtc->height > 0) {
            const CaptureDisplay geometry{static_cast<CaptureDisplayID>(resources->outputs[i]),
                                          static_cast<std::int64_t>(crtc->width), static_cast<std::int64_t>(crtc->height),
                                          crtc->x, crtc->y};
            if (resources->outputs[i] == primary) {
              result.insert(result.begin(), geometry);
            } else {
              result.push_back(geometry);
            }
          }
          // Freed outside the size check, so that a CRTC of zero size is released too.
          if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(resources);
    }
  }
  if (result.empty()) {
    // No RandR outputs: the root window is the one display.
    const int screen = DefaultScreen(display);
    // The ID 1 is a fixed number here, not one read from RandR.
    result.push_back(CaptureDisplay{1, DisplayWidth(display, screen), DisplayHeight(display, screen), 0, 0});
  }
  return result;
}

runtime::Result<std::unique_ptr<X11ScreenCapture>, CaptureError> X11ScreenCapture::create(
    std::optional<std::string> displayName, const runtime::Clock& clock) {
  auto opened = openCaptureConnection(displayName);
  if (!opened) return runtime::fail(opened.error());
  // `displayName` is copied here because the next line moves it into the capture object.
  auto connection = std::make_unique<Connection>(std::move(opened).value(), displayName);
  return std::unique_ptr<X11ScreenCapture>(new X11ScreenCapture(std::move(connection), std::move(displayName), clock));
}

// The reopening callback captures `this`, so a Connection must stay at one address; the capture
// object holds it through a `unique_ptr` for its whole life. `openFailure` carries the reason of
// the latest failed attempt to `readDisplays`, and a success clears it.
X11ScreenCapture::Connection::Connection(std::shared_ptr<x11::X11Connection> first,
                                         std::optional<std::string> displayName)
    : x11(std::move(first), [this, name = std::move(displayName)]() -> std::shared_ptr<x11::X11Connection> {
        // Runs inside `live()`, under `mutex`.
        auto again = openCaptureConnection(name);
        if (!again) {
          openFailure = again.error();
          return nullptr;
        }
        openFailure.reset();
        return std::move(again).value();
      }) {}

// `clock_` is kept as a reference, so the clock must outlive this object.
X11ScreenCapture::X11ScreenCapture(std::unique_ptr<Connection> connection, std::optional<std::string> displayName,
                                   const runtime::Clock& clock)
    : connection_(std::move(connection)), displayName_(std::move(displayName)), clock_(clock) {}

X11ScreenCapture::~X11ScreenCapture() = default;

runtime::Result<std::vector<CaptureDisplay>, CaptureError> X11ScreenCapture::readDisplays() {
  std::lock_guard lock(connection_->mutex);
  const std::shared_ptr<x11::X11Connection> connection = connection_->x11.live();
  if (!connection) {
    // Between two attempts to reach a server that went away, or the last attempt failed.
    return runtime::fail(connection_->openFailure.value_or(CaptureError::make(CaptureErrorCode::displayUnavailable)));
  }
  std::vector<CaptureDisplay> displays;
  {
    // An output or CRTC can vanish between the request that lists it and the one that reads it.
    // The trap turns the resulting X error into `captureFailed`.
    x11::X11ErrorTrap trap(connection->display());
    displays = captureDisplays(connection->display());
    if (trap.check()) return runtime::fail(CaptureError::make(CaptureErrorCode::captureFailed));
  }
  // What a lost server answered is nothing: the query failed.
  if (connection->isLost()) {
    connection_->x11.drop();
    return runtime::fail(CaptureError::make(CaptureErrorCode::displayUnavailable));
  }
  return displays;
}

// Calls `completion` exactly once, on the calling thread and before returning. `readDisplays` has
// released the mutex by then, so the completion may query this object again.
void X11ScreenCapture::getShareableContent(ShareableContentCompletion completion) {
  auto displays = readDisplays();
  if (!displays) {
    completion(runtime::fail(displays.error()));
    return;
  }
  ShareableContent content;
  content.displays = std::move(displays).value();
  completion(std::move(content));
}

// A failed read and an empty list both become none; the reason is not passed on.
std::optional<CaptureDisplayID> X11ScreenCapture::mainDisplayID() {
  const auto displays = readDisplays();
  if (!displays || displays.value().empty()) return std::nullopt;
  return displays.value().front().displayID;
}

std::shared_ptr<CaptureStream> X11ScreenCapture::makeStream(const CaptureContentFilter& filter,
                                                            const CaptureStreamConfiguration& configuration,
                                                            std::weak_ptr<CaptureStreamDelegate> delegate) {
  return makeX11CaptureStream(displayName_, filter, configuration, std::move(delegate), clock_);
}

}  // namespace vesk::platform::capture
