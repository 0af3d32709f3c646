#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/display/DisplayWakeAssertion.h"

namespace vesk::platform::display {

// On X11, user activity is: DPMS forced on and the screen saver reset; while any assertion is
// held the screen saver is suspended. Identifiers count up from 1.
class X11DisplayWakeAssertion final : public DisplayWakeAssertion {
 public:
  // Result codes of `declareUserActivity`.
  static constexpr std::int32_t kSuccess = 0;
  static constexpr std::int32_t kNoDisplay = 1;

  // Connects lazily, so a missing server is a failed declaration, not a failed construction.
  explicit X11DisplayWakeAssertion(std::optional<std::string> displayName = std::nullopt);
  ~X11DisplayWakeAssertion() override;

  DisplayWakeDeclaration declareUserActivity(const std::string& name) override;
  void release(std::uint32_t assertionID) override;

 private:
  struct Connection;

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // after a lost server, reconnects on use
  std::set<std::uint32_t> held_;
  std::uint32_t nextID_ = 1;
};

}  // namespace vesk::platform::display
