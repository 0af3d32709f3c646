#pragma once

#include "core/runtime/Result.h"
#include "platform/system/SystemError.h"

namespace vesk::platform::system {

// Whether the application starts when the user logs in. The system's registration is the record:
// `isEnabled` reads it afresh every time. Main thread.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual runtime::Result<void, SystemError> registerItem() = 0;
  // Unregistering an item that is not registered succeeds.
  virtual runtime::Result<void, SystemError> unregisterItem() = 0;
  virtual bool isEnabled() const = 0;
};

// Stand-in: a flag, with a refusal that can be injected for the next registration.
class MemoryLoginItemService final : public LoginItemService {
 public:
  runtime::Result<void, SystemError> registerItem() override {
    if (refuseNext) {
      refuseNext = false;
      return runtime::fail(SystemError{SystemError::Kind::failed, "refused"});
    }
    enabled = true;
    return {};
  }
  runtime::Result<void, SystemError> unregisterItem() override {
    enabled = false;
    return {};
  }
  bool isEnabled() const override { return enabled; }

  bool enabled = false;
  bool refuseNext = false;
};

}  // namespace vesk::platform::system
