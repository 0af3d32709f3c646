#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk::platform::accessibility {

// The roles the desktop's accessibility interface (AT-SPI) gives objects, by their number on the
// bus; only those the host tells apart are named.
namespace atspiRole {
inline constexpr std::uint32_t passwordText = 40;
inline constexpr std::uint32_t pushButton = 43;
inline constexpr std::uint32_t terminal = 60;
inline constexpr std::uint32_t text = 61;
inline constexpr std::uint32_t entry = 79;
inline constexpr std::uint32_t link = 88;
inline constexpr std::uint32_t documentText = 94;
}  // namespace atspiRole

// The states (bit numbers of an object's state set) the host reads.
namespace atspiState {
inline constexpr int active = 1;
inline constexpr int multiLine = 17;
inline constexpr int showing = 25;
inline constexpr int singleLine = 26;
}  // namespace atspiState

// What the accessibility interface says of one object.
struct AccessibleObject {
  std::uint32_t role = 0;   // an AT-SPI role number
  std::uint64_t states = 0;  // bit n set: the object is in state n

  bool has(int state) const { return state >= 0 && state < 64 && (states >> state & 1u) != 0; }
  friend bool operator==(const AccessibleObject&, const AccessibleObject&) = default;
};

// Asks the desktop's accessibility interface what lies at a point of the screen. A call blocks
// its thread while applications answer, never longer than about `budget`, so it belongs on a
// thread of its own, never the main thread. One call at a time.
class AccessibleRoleReader {
 public:
  virtual ~AccessibleRoleReader() = default;
  // The innermost object at (`x`, `y`), global display pixels; none when no object is there, no
  // application answered in time, or the desktop has no accessibility interface.
  virtual std::optional<AccessibleObject> objectAt(int x, int y, std::chrono::milliseconds budget) = 0;
};

}  // namespace vesk::platform::accessibility
