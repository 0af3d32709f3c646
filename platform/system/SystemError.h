#pragma once

#include <string>

namespace vesk::platform::system {

// Why a system facility could not be watched. The caller's next step differs: a missing facility
// is a lasting condition of this machine (carry on without it), a failure may pass.
struct SystemError {
  enum class Kind {
    unavailable,  // the facility does not exist here (no system bus, no netlink)
    failed,       // the facility exists but refused or broke
  };
  Kind kind = Kind::failed;
  std::string description;  // for logs

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

}  // namespace vesk::platform::system
