#pragma once

#include <chrono>
#include <cstdint>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// Which keys the sending side auto-repeats while held, and when. A held key sends its first
// repeat `kInitialDelay` after the press, then one every `kInterval`, and at most
// `kCountLimit` repeats per hold.
namespace KeyboardRepeatPolicy {

inline constexpr std::int64_t kInitialDelayMilliseconds = 400;
inline constexpr std::chrono::milliseconds kInitialDelay{kInitialDelayMilliseconds};
inline constexpr std::int64_t kIntervalMilliseconds = 33;
inline constexpr std::chrono::milliseconds kInterval{kIntervalMilliseconds};
inline constexpr std::uint64_t kCountLimit = 128;

// False for the modifiers, lock and function keys, Print Screen, Pause, Application, Power and
// the language keys; true for every other usage.
bool repeats(HIDUsage usage);

// Whether the `count`-th repeat of one hold may still be sent (`count` ≤ 128).
constexpr bool withinLimit(std::uint64_t count) { return count <= kCountLimit; }

// When the `count`-th repeat (counting from 1) of a key pressed at `pressedAtMicros` is due.
constexpr std::uint64_t repeatDueMicros(std::uint64_t pressedAtMicros, std::uint64_t count) {
  const std::uint64_t initial = static_cast<std::uint64_t>(kInitialDelayMilliseconds) * 1000;
  const std::uint64_t interval = static_cast<std::uint64_t>(kIntervalMilliseconds) * 1000;
  return pressedAtMicros + initial + (count == 0 ? 0 : count - 1) * interval;
}

}  // namespace KeyboardRepeatPolicy

}  // namespace vesk::input
