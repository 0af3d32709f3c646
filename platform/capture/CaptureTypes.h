#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::platform::capture {

// Identifies a display to the capture layer (on X11, the RandR output).
using CaptureDisplayID = std::uint32_t;

// One display that can be captured: its size in pixels and where its top-left corner sits on
// the desktop (the root window on X11), in the same pixels.
struct CaptureDisplay {
  CaptureDisplayID displayID = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t originX = 0;
  std::int64_t originY = 0;

  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

// What can be captured right now, in the system's order.
struct ShareableContent {
  std::vector<CaptureDisplay> displays;
};

// The error domain of this layer; backends report their own failures in it.
inline constexpr const char* kCaptureErrorDomain = "vesk.capture";

// Codes of `kCaptureErrorDomain`.
enum class CaptureErrorCode : std::int64_t {
  displayUnavailable = 1,    // no window-system connection, or the display is gone
  extensionMissing = 2,      // a required window-system extension is missing
  invalidConfiguration = 3,  // size or rate outside what a stream accepts
  invalidState = 4,          // the stream is not in a state that allows the call
  resourceExhausted = 5,     // shared memory or pixel buffers could not be made
  cancelled = 6,             // the operation's completion never came
  captureFailed = 7,         // the window system refused to hand over the pixels
  displayChanged = 8,        // the captured display was resized, moved or removed
};

// A failure as the capture facility reports it: its domain and code. Equal when both are.
struct CaptureError {
  std::string domain;
  std::int64_t code = 0;

  static CaptureError make(CaptureErrorCode code) { return {kCaptureErrorDomain, static_cast<std::int64_t>(code)}; }
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// A rectangle in frame pixels as the facility reports it: any sign of width and height, and any
// double value, so that consumers do their own checks.
struct CaptureRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// The per-frame status of a screen sample.
enum class CaptureFrameStatus : std::int64_t {
  complete = 0,  // a new frame
  idle = 1,      // nothing changed since the last frame
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5,
};

// One loosely typed entry of a sample's frame information: absent (monostate), an integer, a
// number object, some other object (a string stands for any of them), or a list of rectangles.
// The facility promises nothing about the type, so the frame path checks it.
using CaptureAttachment = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<CaptureRect>>;

// The first attachment dictionary of a screen sample.
struct CaptureFrameInfo {
  CaptureAttachment status;      // an integer `CaptureFrameStatus`
  CaptureAttachment dirtyRects;  // a list of rectangles in frame pixels
};

enum class CaptureOutputType : std::int64_t { screen = 0, audio = 1 };

// What a stream captures: one whole display, no window excluded.
struct CaptureContentFilter {
  CaptureDisplay display;

  friend bool operator==(const CaptureContentFilter&, const CaptureContentFilter&) = default;
};

// Limits every stream configuration must respect; a configuration outside them is refused with
// `invalidConfiguration` before anything is allocated.
inline constexpr std::int64_t kMaximumCaptureSide = 16'384;
inline constexpr std::int64_t kMaximumCaptureFramesPerSecond = 120;

// How a stream delivers frames. Output is always NV12 (8-bit 4:2:0 bi-planar), BT.709 matrix,
// video range, sRGB colour space, opaque, without the cursor, scaled to fit `width` × `height`
// with the aspect ratio kept.
struct CaptureStreamConfiguration {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The minimum frame interval is 1 / `framesPerSecond` seconds.
  std::int64_t framesPerSecond = 0;
  // How many frames may be in the consumer's hands at once.
  std::int64_t queueDepth = 3;
  bool showsCursor = false;
  bool capturesAudio = false;

  // None when the configuration is acceptable, else `invalidConfiguration`: each side 1 ... 16,384,
  // 1 ... 120 frames per second, queue depth 1 ... 8, no cursor, no audio.
  std::optional<CaptureError> validate() const;

  friend bool operator==(const CaptureStreamConfiguration&, const CaptureStreamConfiguration&) = default;
};

// Identity of one stream in this process: never 0 and never reused.
using CaptureStreamID = std::uint64_t;

CaptureStreamID allocateCaptureStreamID();

}  // namespace vesk::platform::capture
