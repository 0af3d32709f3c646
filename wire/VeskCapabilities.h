#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace vesk::wire {

// A set of capability bits over an unsigned 64-bit raw value. Each end announces its set; a
// session works only with the intersection of the host's set and the tablet's, and with no
// negotiated set every capability counts as missing.
class VeskCapabilities {
 public:
  constexpr VeskCapabilities() = default;
  explicit constexpr VeskCapabilities(std::uint64_t raw) : rawValue(raw) {}
  constexpr VeskCapabilities(std::initializer_list<VeskCapabilities> members) {
    for (const auto member : members) rawValue |= member.rawValue;
  }

  constexpr bool contains(VeskCapabilities members) const {
    return (rawValue & members.rawValue) == members.rawValue;
  }
  constexpr bool isSubset(VeskCapabilities of) const { return of.contains(*this); }
  constexpr bool isEmpty() const { return rawValue == 0; }

  constexpr VeskCapabilities unionWith(VeskCapabilities other) const {
    return VeskCapabilities(rawValue | other.rawValue);
  }
  constexpr VeskCapabilities intersection(VeskCapabilities other) const {
    return VeskCapabilities(rawValue & other.rawValue);
  }
  constexpr VeskCapabilities subtracting(VeskCapabilities other) const {
    return VeskCapabilities(rawValue & ~other.rawValue);
  }

  constexpr bool operator==(const VeskCapabilities&) const = default;

  // Bits 0-6 form the required baseline and have no behaviour of their own.
  static const VeskCapabilities bit0, bit1, bit2, bit3, bit4, bit5, bit6;
  static const VeskCapabilities videoProfileIntent;    // bit 7
  static const VeskCapabilities bit8, bit9;            // advertised, no behaviour of their own
  static const VeskCapabilities inputReceipts;         // bit 10
  static const VeskCapabilities detailPlane;           // bit 11, never advertised by the host
  static const VeskCapabilities systemGestures;        // bit 12
  static const VeskCapabilities restartMedia;          // bit 13
  static const VeskCapabilities pointerClickCount;     // bit 14
  static const VeskCapabilities reliableScrollPhases;  // bit 15
  static const VeskCapabilities clipboard;             // bit 16
  static const VeskCapabilities clipboardKeyShortcuts; // bit 17
  static const VeskCapabilities bit18;                 // in neither host set
  static const VeskCapabilities bit19;                 // advertised, no behaviour of its own
  static const VeskCapabilities cursorShape;           // bit 20
  static const VeskCapabilities systemAudio;           // bit 21
  static const VeskCapabilities displaySizing;         // bit 22
  static const VeskCapabilities committedText;         // bit 25
  static const VeskCapabilities spaces;                // bit 26
  static const VeskCapabilities showApplications;      // bit 27
  static const VeskCapabilities keyboardLayoutHints;   // bit 28
  static const VeskCapabilities systemGestureResults;  // bit 29

  // Bits 0-6: a peer whose bits, intersected with hostSupported, lack any of them is refused.
  static const VeskCapabilities requiredBaseline;
  // Every named bit except detailPlane (11) and bit18: the bits of the host's own
  // VeskWire_Capabilities, of every Envelope it builds, and its side of the negotiation.
  static const VeskCapabilities hostSupported;
  // hostSupported plus detailPlane: the set of a test run that opens the detail plane
  // (vesk-host --test-open-detail-plane); a normal start never announces it.
  static const VeskCapabilities hostSupportedWithDetailPlane;

  std::uint64_t rawValue = 0;
};

inline constexpr VeskCapabilities VeskCapabilities::bit0{1ull << 0};
inline constexpr VeskCapabilities VeskCapabilities::bit1{1ull << 1};
inline constexpr VeskCapabilities VeskCapabilities::bit2{1ull << 2};
inline constexpr VeskCapabilities VeskCapabilities::bit3{1ull << 3};
inline constexpr VeskCapabilities VeskCapabilities::bit4{1ull << 4};
inline constexpr VeskCapabilities VeskCapabilities::bit5{1ull << 5};
inline constexpr VeskCapabilities VeskCapabilities::bit6{1ull << 6};
inline constexpr VeskCapabilities VeskCapabilities::videoProfileIntent{1ull << 7};
inline constexpr VeskCapabilities VeskCapabilities::bit8{1ull << 8};
inline constexpr VeskCapabilities VeskCapabilities::bit9{1ull << 9};
inline constexpr VeskCapabilities VeskCapabilities::inputReceipts{1ull << 10};
inline constexpr VeskCapabilities VeskCapabilities::detailPlane{1ull << 11};
inline constexpr VeskCapabilities VeskCapabilities::systemGestures{1ull << 12};
inline constexpr VeskCapabilities VeskCapabilities::restartMedia{1ull << 13};
inline constexpr VeskCapabilities VeskCapabilities::pointerClickCount{1ull << 14};
inline constexpr VeskCapabilities VeskCapabilities::reliableScrollPhases{1ull << 15};
inline constexpr VeskCapabilities VeskCapabilities::clipboard{1ull << 16};
inline constexpr VeskCapabilities VeskCapabilities::clipboardKeyShortcuts{1ull << 17};
inline constexpr VeskCapabilities VeskCapabilities::bit18{1ull << 18};
inline constexpr VeskCapabilities VeskCapabilities::bit19{1ull << 19};
inline constexpr VeskCapabilities VeskCapabilities::cursorShape{1ull << 20};
inline constexpr VeskCapabilities VeskCapabilities::systemAudio{1ull << 21};
inline constexpr VeskCapabilities VeskCapabilities::displaySizing{1ull << 22};
inline constexpr VeskCapabilities VeskCapabilities::committedText{1ull << 25};
inline constexpr VeskCapabilities VeskCapabilities::spaces{1ull << 26};
inline constexpr VeskCapabilities VeskCapabilities::showApplications{1ull << 27};
inline constexpr VeskCapabilities VeskCapabilities::keyboardLayoutHints{1ull << 28};
inline constexpr VeskCapabilities VeskCapabilities::systemGestureResults{1ull << 29};

inline constexpr VeskCapabilities VeskCapabilities::requiredBaseline{0x7f};
inline constexpr VeskCapabilities VeskCapabilities::hostSupported{0x3e7bf7ff};
inline constexpr VeskCapabilities VeskCapabilities::hostSupportedWithDetailPlane{0x3e7bffff};

static_assert(VeskCapabilities::hostSupportedWithDetailPlane ==
              VeskCapabilities::hostSupported.unionWith(VeskCapabilities::detailPlane));
static_assert(!VeskCapabilities::hostSupported.contains(VeskCapabilities::detailPlane));
static_assert(!VeskCapabilities::hostSupported.contains(VeskCapabilities::bit18));
static_assert(VeskCapabilities::requiredBaseline.isSubset(VeskCapabilities::hostSupported));

// JSON coding for nlohmann::json (found by argument-dependent lookup), kept as templates so that
// this library does not depend on a JSON library: the raw value as one unsigned integer. Any
// other JSON value (a negative or fractional number, a string, ...) throws the JSON library's
// type error.
template <class BasicJsonType>
void to_json(BasicJsonType& json, const VeskCapabilities& capabilities) {
  json = capabilities.rawValue;
}

template <class BasicJsonType>
void from_json(const BasicJsonType& json, VeskCapabilities& capabilities) {
  const bool nonNegativeInteger =
      json.is_number_unsigned() ||
      (json.is_number_integer() &&
       json.template get<typename BasicJsonType::number_integer_t>() >= 0);
  if (!nonNegativeInteger) {
    throw BasicJsonType::type_error::create(
        302, "capabilities must be an unsigned 64-bit integer", &json);
  }
  capabilities = VeskCapabilities(json.template get<typename BasicJsonType::number_unsigned_t>());
}

}  // namespace vesk::wire

template <>
struct std::hash<vesk::wire::VeskCapabilities> {
  std::size_t operator()(const vesk::wire::VeskCapabilities& set) const noexcept {
    return std::hash<std::uint64_t>()(set.rawValue);
  }
};
