#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::platform::system {

// What an activity asks of the system, as option bits (the values the host's activity table
// uses). Only two of them mean anything on Linux; every other bit is accepted and ignored.
struct ProcessActivityOptions {
  // The system must not suspend because it is idle: a logind "idle" inhibitor.
  static constexpr std::uint64_t kIdleSystemSleepDisabled = 0x100000;
  // The screens must not blank or lock because the user is idle: the X screensaver is suspended.
  static constexpr std::uint64_t kIdleDisplaySleepDisabled = 0x10000000000;
};

// One begun activity. `id` 0 is the null token: an activity that asked for nothing the system
// offers (or whose facility is missing) holds no resource, and ending it does nothing.
struct ProcessActivityToken {
  std::uint64_t id = 0;

  bool isNull() const { return id == 0; }
  friend bool operator==(const ProcessActivityToken&, const ProcessActivityToken&) = default;
};

// Declares to the system what the process is doing, so that it stays awake (and its screens lit)
// while it should. `begin` never fails towards the caller: a facility that is missing is logged
// by the backend and the token it hands back holds whatever it could get, possibly nothing.
// Main thread.
class ProcessActivityClient {
 public:
  virtual ~ProcessActivityClient() = default;
  virtual ProcessActivityToken begin(std::uint64_t options, std::string_view reason) = 0;
  // Releases what `token` holds; a null or unknown token does nothing.
  virtual void end(ProcessActivityToken token) = 0;
};

}  // namespace vesk::platform::system
