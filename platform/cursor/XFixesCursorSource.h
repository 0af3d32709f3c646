#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/runtime/Result.h"
#include "platform/cursor/CursorSource.h"

namespace vesk::platform::x11 {
class X11Connection;
}

namespace vesk::platform::cursor {

enum class CursorSourceError {
  unavailable,  // no display, or no XFixes 2 to read cursor images with
};

// The cursor of an X display through XFixes on a connection of its own (through platform/x11:
// a protocol error is a value, a lost server reads as no cursor and no pointer, never an exit).
// After a loss a new server on the same display is tried at most once a second. It has no
// standard cursor images of its own (the display always names its current cursor). Thread: one
// caller at a time.
class XFixesCursorSource final : public CursorSource {
 public:
  static runtime::Result<std::unique_ptr<XFixesCursorSource>, CursorSourceError> open(
      std::optional<std::string> displayName = std::nullopt);
  ~XFixesCursorSource() override;
  XFixesCursorSource(const XFixesCursorSource&) = delete;
  XFixesCursorSource& operator=(const XFixesCursorSource&) = delete;

  std::optional<CursorImage> currentCursor() override;
  std::optional<CursorImage> standardCursor(StandardCursor) override { return std::nullopt; }
  std::optional<PointerLocation> pointerLocation() override;

  struct Connection;

 private:
  explicit XFixesCursorSource(std::unique_ptr<Connection> connection);
  // The connection, reconnected after a loss; none while no server answers.
  std::shared_ptr<x11::X11Connection> liveConnection();
  std::unique_ptr<Connection> connection_;
};

}  // namespace vesk::platform::cursor
