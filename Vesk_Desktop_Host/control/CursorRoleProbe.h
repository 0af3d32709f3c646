#pragma once

#include <optional>
#include <string>

#include "core/runtime/Task.h"
#include "platform/cursor/CursorSource.h"

namespace vesk::host {

// Asks the desktop's accessibility interface what lies at a point ("AXTextField", "AXTextArea",
// "AXLink", ...), one request at a time. A slow answer suspends only the asking task.
class CursorRoleProbe {
 public:
  virtual ~CursorRoleProbe() = default;
  // The role at `point` (global display coordinates); none when it cannot be told.
  virtual runtime::Task<std::optional<std::string>> role(platform::cursor::PointerLocation point) = 0;
};

// The probe where no accessibility interface can be asked: every role is unknown.
class UnknownCursorRoleProbe final : public CursorRoleProbe {
 public:
  runtime::Task<std::optional<std::string>> role(platform::cursor::PointerLocation) override { co_return std::nullopt; }
};

}  // namespace vesk::host
