#pragma once

#include <cstdint>
#include <vector>

namespace vesk::host {

// The dock-swipe record appended to a gesture event to make the window server switch Spaces by
// a synthetic swipe. Little-endian; 68 bytes, 96 for the ended phase (`phase` 4). `direction`
// is +1 or -1; `timestamp` is the gesture event's own time stamp.
std::vector<std::uint8_t> dockSwipeRecord(std::uint64_t timestamp, std::uint32_t phase, double direction);

// The 4-byte header put before a record: its length (high byte, low byte), then 0x10, 0x6D.
std::vector<std::uint8_t> dockSwipeRecordHeader(std::size_t recordLength);

}  // namespace vesk::host
