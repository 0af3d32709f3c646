#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vesk::platform::system {

// Keeps the X screen saver (blanking, DPMS and the lockers that follow it) from starting while at
// least one hold is taken: XScreenSaverSuspend on a connection of its own, which the server
// undoes by itself should the process die. Connects lazily; without a display or without the
// MIT-SCREEN-SAVER extension a hold is refused (false) and nothing else happens. One thread at
// a time: the process-activity client's queue, since the X server may not answer.
class ScreenSaverSuspension {
 public:
  explicit ScreenSaverSuspension(std::optional<std::string> displayName = std::nullopt);
  ~ScreenSaverSuspension();
  ScreenSaverSuspension(const ScreenSaverSuspension&) = delete;
  ScreenSaverSuspension& operator=(const ScreenSaverSuspension&) = delete;

  // Takes one hold; the screen saver is suspended from the first. False when it cannot be.
  bool hold();
  // Returns one hold; the screen saver is resumed with the last.
  void release();

 private:
  struct Connection;
  bool connect();

  std::unique_ptr<Connection> connection_;  // after a lost server, reconnects on use
  int holds_ = 0;
};

}  // namespace vesk::platform::system
