#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::platform::webrtc {

// The value of one statistics member: a string or a number. Numbers keep the kind in which the
// stack reported them so that 64-bit counters stay exact. Booleans of the stack arrive as the
// numbers 1 and 0; sequences and maps of the stack are not carried.
using StatsValue = std::variant<std::string, double, std::int64_t, std::uint64_t>;

// One stats object of a report ("outbound-rtp", "candidate-pair", ...) with its members in the
// order the stack listed them.
struct StatsObject {
  std::string id;
  std::string type;
  std::vector<std::pair<std::string, StatsValue>> members;

  // The member called `name`, or null when the object has none.
  const StatsValue* member(std::string_view name) const;
  // The member's value when it is a string; absent for a number or a missing member.
  std::optional<std::string> string(std::string_view name) const;
  // The member's value when it is a number; absent for a string or a missing member.
  std::optional<double> number(std::string_view name) const;
  // The member read as an unsigned 64-bit integer: a number that is negative, not finite or
  // beyond the range reads as absent; a fractional number is truncated.
  std::optional<std::uint64_t> unsigned64(std::string_view name) const;
  // As `unsigned64`, absent beyond 32 bits.
  std::optional<std::uint32_t> unsigned32(std::string_view name) const;
  // A number read as a boolean: non-zero is true.
  std::optional<bool> boolean(std::string_view name) const;

  bool operator==(const StatsObject&) const = default;
};

// A statistics report: its timestamp in microseconds and its objects in the order in which the
// stack yielded them (that order carries no meaning).
struct StatsReport {
  double timestampMicroseconds = 0;
  std::vector<StatsObject> objects;

  bool operator==(const StatsReport&) const = default;
};

}  // namespace vesk::platform::webrtc
