#include "Vesk_Desktop_Host/sessiondriver/ScreenCaptureDisplays.h"

#include <functional>
#include <memory>
#include <utility>

#include "core/runtime/Completion.h"

namespace vesk::host {

std::optional<media::DisplayGeometry> ScreenCaptureDisplays::Frames::bounds(std::uint32_t displayID) {
  const auto found = known.find(displayID);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

runtime::Task<std::optional<std::vector<platform::capture::CaptureDisplay>>> ScreenCaptureDisplays::list() {
  using Outcome = runtime::Result<platform::capture::ShareableContent, platform::capture::CaptureError>;
  platform::capture::ScreenCapture* source = &capture_;
  std::function<void(runtime::Completion<Outcome>)> starter = [source](runtime::Completion<Outcome> done) {
    source->getShareableContent([done](Outcome result) { done(std::move(result)); });
  };
  auto awaiter = runtime::awaitCompletion<Outcome>(std::move(starter));
  std::optional<Outcome> content = co_await awaiter;
  if (!content || !*content) co_return std::nullopt;
  co_return content->value().displays;
}

SessionDisplay ScreenCaptureDisplays::note(const platform::capture::CaptureDisplay& found) {
  // The display's frame on the desktop is its place in the root window, which is where pointer
  // positions are posted; its mode's pixel size is its size.
  SessionDisplay display{found.displayID,
                         found.width,
                         found.height,
                         {static_cast<double>(found.originX), static_cast<double>(found.originY),
                          static_cast<double>(found.width), static_cast<double>(found.height)}};
  frames_.known[found.displayID] = display.pointerFrame;
  return display;
}

runtime::Task<std::optional<SessionDisplay>> ScreenCaptureDisplays::chooseMain() {
  const std::optional<std::vector<platform::capture::CaptureDisplay>> found = co_await list();
  if (!found || found->empty()) co_return std::nullopt;
  platform::capture::CaptureDisplay chosen = found->front();
  if (const std::optional<platform::capture::CaptureDisplayID> primary = capture_.mainDisplayID()) {
    for (const auto& display : *found) {
      if (display.displayID == *primary) chosen = display;
    }
  }
  co_return note(chosen);
}

runtime::Task<std::optional<SessionDisplay>> ScreenCaptureDisplays::refresh(std::uint32_t displayID) {
  const std::optional<std::vector<platform::capture::CaptureDisplay>> found = co_await list();
  if (!found) co_return std::nullopt;
  for (const auto& display : *found) {
    if (display.displayID == displayID) co_return note(display);
  }
  co_return std::nullopt;
}

std::optional<media::DisplayGeometry> ScreenCaptureDisplays::bounds(std::uint32_t displayID) {
  // The frame as last read: reading the displays waits for the display server, which is never
  // waited for here (`refresh` reads them again).
  return frames_.bounds(displayID);
}

}  // namespace vesk::host
