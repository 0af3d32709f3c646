#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/input/desktop/DesktopDisplayDriver.h"
#include "core/runtime/Result.h"

namespace vesk::platform::display {

enum class DisplayDriverError { displayUnavailable, extensionMissing };

// Display modes through RandR. A display is an output (its RROutput id), a mode is an
// RRMode; X11 has no points apart from pixels, so both sizes of a mode are its pixel size. Only a
// connected output that drives a CRTC has a current mode and can be switched; `modes` lists what
// the server has for any output, connected or not.
// A switch changes the CRTC of that output only, never another monitor's; a display that mirrors
// another (its CRTC drives a second output, or another CRTC starts at the same place) is never
// switched, since its twin would change with it.
// Calls are synchronous and serialised by a lock. After a lost X server the display is opened
// again on use (at most once a second), so the modes of a restarted server are reached.
class XRandRDisplayDriver final : public input::DesktopDisplayDriver {
 public:
  static runtime::Result<std::unique_ptr<XRandRDisplayDriver>, DisplayDriverError> create(
      std::optional<std::string> displayName = std::nullopt);
  ~XRandRDisplayDriver() override;

  std::optional<input::DesktopDisplayMode> currentMode(input::DisplayID display) override;
  std::vector<input::DesktopDisplayMode> modes(input::DisplayID display) override;
  bool setMode(input::DisplayID display, std::uint32_t modeID) override;

  struct Connection;

 private:
  explicit XRandRDisplayDriver(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vesk::platform::display
