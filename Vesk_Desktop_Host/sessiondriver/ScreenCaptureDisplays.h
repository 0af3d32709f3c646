#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Vesk_Desktop_Host/control/ControlIntegrations.h"
#include "Vesk_Desktop_Host/session/SessionDisplays.h"
#include "platform/capture/ScreenCapture.h"

namespace vesk::host {

// The displays the capture facility can share, as the session and the control receiver see
// them: the display as the facility lists it now, and the frame each display had when it was
// last read (where pointer positions are posted). One point is one pixel on X11. Main thread.
class ScreenCaptureDisplays final : public SessionDisplays {
 public:
  // `capture` is borrowed and outlives this object.
  explicit ScreenCaptureDisplays(platform::capture::ScreenCapture& capture) : capture_(capture) {}

  // The main display (the first when none is main), or none when nothing can be shared.
  runtime::Task<std::optional<SessionDisplay>> chooseMain() override;

  runtime::Task<std::optional<SessionDisplay>> refresh(std::uint32_t displayID) override;
  // The frame as `refresh` or `chooseMain` last read it, without reading the displays again.
  std::optional<media::DisplayGeometry> bounds(std::uint32_t displayID) override;

  // The frames as last read, for the control receiver.
  DisplayBoundsProvider& frames() { return frames_; }

 private:
  class Frames final : public DisplayBoundsProvider {
   public:
    std::optional<media::DisplayGeometry> bounds(std::uint32_t displayID) override;
    std::map<std::uint32_t, media::DisplayGeometry> known;
  };

  runtime::Task<std::optional<std::vector<platform::capture::CaptureDisplay>>> list();
  SessionDisplay note(const platform::capture::CaptureDisplay& display);

  platform::capture::ScreenCapture& capture_;
  Frames frames_;
};

}  // namespace vesk::host
