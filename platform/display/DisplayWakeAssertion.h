#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform::display {

// The outcome of declaring user activity: the facility's return code (0 is success) and, on
// success, the identifier of the assertion to release later.
struct DisplayWakeDeclaration {
  std::int32_t resultCode = 0;
  std::optional<std::uint32_t> assertionID;
};

// Wakes the displays as user activity would and keeps them from blanking while an assertion is
// held. Any thread; each declaration is released once by its holder.
class DisplayWakeAssertion {
 public:
  virtual ~DisplayWakeAssertion() = default;
  virtual DisplayWakeDeclaration declareUserActivity(const std::string& name) = 0;
  virtual void release(std::uint32_t assertionID) = 0;
};

}  // namespace vesk::platform::display
