#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/input/desktop/MacDesktopShortcut.h"
#include "core/input/desktop/MacSystemGesture.h"
#include "core/media/live/DisplayGeometry.h"
#include "core/runtime/Task.h"
#include "wire/WireMessages.h"

// The desktop facilities that the control receiver's dispatch reaches, each behind a small
// interface so that the receiver runs against stand-ins until (and besides) the real backends.
// Every call is made on the main thread.

namespace vesk::host {

// What the Spaces monitor hands back to the receiver and asks of the injector.
struct SpacesMonitorCallbacks {
  // Sends the Spaces state; false when it could not go out now (offered again later).
  std::function<bool(const wire::VeskWire_SpacesState&)> publish;
  std::function<void(const wire::VeskWire_SpaceSwitchResult&)> result;
  // One step to the neighbouring Space by the gesture's shortcut.
  std::function<void(input::MacSystemGesture)> move;
  // Straight to a desktop by its shortcut; false when nothing was posted.
  std::function<bool(const input::MacDesktopShortcut&)> jump;
  // A quick run of `steps` Space switches by swipes at a point; false when nothing was posted.
  std::function<bool(int steps, double x, double y)> fastSwipe;
};

// Tracks the Spaces of the streamed display and carries out the tablet's switch requests.
class SpacesMonitor {
 public:
  virtual ~SpacesMonitor() = default;
  virtual void start(std::uint32_t displayID, SpacesMonitorCallbacks callbacks) = 0;
  virtual void stop() = 0;
  // Answers through the `result` callback.
  virtual void handleSwitchRequest(const wire::VeskWire_SpaceSwitchRequest& request) = 0;
  // Cancels a navigation in progress, if any.
  virtual void cancelNavigation() = 0;
};

// The outcome of copying the computer's selection through the copy keystroke.
struct ClipboardCapture {
  enum class Kind { success, empty, tooLarge, abandoned };
  Kind kind = Kind::empty;
  std::string text;  // success only

  static ClipboardCapture success(std::string text) { return {Kind::success, std::move(text)}; }
  static ClipboardCapture empty() { return {Kind::empty, {}}; }
  static ClipboardCapture tooLarge() { return {Kind::tooLarge, {}}; }
  static ClipboardCapture abandoned() { return {Kind::abandoned, {}}; }
};

// The computer's clipboard as text.
class HostClipboard {
 public:
  virtual ~HostClipboard() = default;
  // The clipboard's text (success), empty when it holds no text, tooLarge past `limitBytes`
  // UTF-8 bytes; never abandoned. Waits for the clipboard's owner off the main thread.
  virtual runtime::Task<ClipboardCapture> readText(std::size_t limitBytes) = 0;
  // Replaces the clipboard's content with `text`. The old content is replaced only when the new
  // text is taken: a failed write (false) leaves the clipboard as it was. Waits for the display
  // server off the main thread, within a budget: a server that does not answer is a failure.
  virtual runtime::Task<bool> replaceText(std::string text) = 0;
  // Posts the copy keystroke and waits for the selection to land on the clipboard, giving up
  // (abandoned) when `isCurrent` turns false meanwhile. Texts over `limitBytes` UTF-8 bytes are
  // tooLarge.
  virtual runtime::Task<ClipboardCapture> captureSelection(std::size_t limitBytes,
                                                           std::function<bool()> isCurrent) = 0;
};

// The frame of a display in global display coordinates; none for an unknown or offline display.
class DisplayBoundsProvider {
 public:
  virtual ~DisplayBoundsProvider() = default;
  virtual std::optional<media::DisplayGeometry> bounds(std::uint32_t displayID) = 0;
};

// Opens the system's applications launcher. `completion` (main thread) gets false on failure.
class ApplicationLauncher {
 public:
  virtual ~ApplicationLauncher() = default;
  virtual void openApplications(std::function<void(bool opened)> completion) = 0;
};

}  // namespace vesk::host
