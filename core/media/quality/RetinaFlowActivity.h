#pragma once

#include <cstdint>

namespace vesk::media {

// The kinds of remote input seen at one moment, as a bit set. The realtime input path reports
// pointer motion and scroll, the reliable dispatch keys and pointer buttons; an empty set means
// no input. JSON codes the set as its raw number.
class RetinaFlowActivity {
 public:
  constexpr RetinaFlowActivity() = default;
  constexpr explicit RetinaFlowActivity(std::uint8_t rawValue) : rawValue_(rawValue) {}

  static constexpr RetinaFlowActivity pointerMotion() { return RetinaFlowActivity(1); }
  static constexpr RetinaFlowActivity scroll() { return RetinaFlowActivity(2); }
  static constexpr RetinaFlowActivity keyboard() { return RetinaFlowActivity(4); }
  static constexpr RetinaFlowActivity pointerButton() { return RetinaFlowActivity(8); }

  constexpr std::uint8_t rawValue() const { return rawValue_; }
  constexpr bool isEmpty() const { return rawValue_ == 0; }
  // True when every bit of `other` is in this set.
  constexpr bool contains(RetinaFlowActivity other) const {
    return (rawValue_ & other.rawValue_) == other.rawValue_;
  }
  constexpr bool isSubset(RetinaFlowActivity other) const { return other.contains(*this); }
  constexpr void insert(RetinaFlowActivity other) { rawValue_ |= other.rawValue_; }
  constexpr void remove(RetinaFlowActivity other) {
    rawValue_ = static_cast<std::uint8_t>(rawValue_ & ~other.rawValue_);
  }

  friend constexpr RetinaFlowActivity operator|(RetinaFlowActivity a, RetinaFlowActivity b) {
    return RetinaFlowActivity(static_cast<std::uint8_t>(a.rawValue_ | b.rawValue_));
  }
  friend constexpr RetinaFlowActivity operator&(RetinaFlowActivity a, RetinaFlowActivity b) {
    return RetinaFlowActivity(static_cast<std::uint8_t>(a.rawValue_ & b.rawValue_));
  }
  friend constexpr RetinaFlowActivity operator^(RetinaFlowActivity a, RetinaFlowActivity b) {
    return RetinaFlowActivity(static_cast<std::uint8_t>(a.rawValue_ ^ b.rawValue_));
  }
  friend constexpr RetinaFlowActivity operator-(RetinaFlowActivity a, RetinaFlowActivity b) {
    return RetinaFlowActivity(static_cast<std::uint8_t>(a.rawValue_ & ~b.rawValue_));
  }
  friend constexpr bool operator==(RetinaFlowActivity, RetinaFlowActivity) = default;

 private:
  std::uint8_t rawValue_ = 0;
};

template <class Json>
void to_json(Json& json, RetinaFlowActivity value) {
  json = value.rawValue();
}
template <class Json>
void from_json(const Json& json, RetinaFlowActivity& value) {
  value = RetinaFlowActivity(json.template get<std::uint8_t>());
}

}  // namespace vesk::media
