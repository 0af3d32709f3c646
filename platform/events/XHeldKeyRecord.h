#pragma once

#include <cstdint>
#include <vector>

namespace vesk::platform::events {

// The keys a poster holds down on the X server, and for each whether the user had its auto-repeat
// on when the poster turned it off, as a property of the root window (`_VESK_HELD_KEYS`, beside
// the spare codes' record and under the same claim, see XSpareKeycodeRecord.h): a poster that
// ends without releasing them (killed) leaves them down, repeating nothing, for every client; the
// next poster releases them and gives the auto-repeat back.
//
// The property: CARDINAL, format 32, a version (1), then one item per key: its code, plus 0x100
// when its auto-repeat was on. A record that does not hold together, or of another version, is
// taken as none (any client can write it).
//
// A value; no X calls.
struct XHeldKeyRecord {
  struct Key {
    std::uint8_t keycode = 0;
    bool autoRepeatWasOn = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  using Keys = std::vector<Key>;

  static constexpr char kPropertyName[] = "_VESK_HELD_KEYS";
  static constexpr std::uint32_t kVersion = 1;
  // A key code can be down once: more keys than codes is no record of ours.
  static constexpr std::size_t kMaximumKeys = 248;

  static std::vector<std::uint32_t> encode(const Keys& keys);
  static Keys decode(const std::vector<std::uint32_t>& items);
};

}  // namespace vesk::platform::events
