#pragma once

#include <cstdint>
#include <initializer_list>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// The set of experimental media features layered over the stock H.264 video, stored as a 16-bit
// mask. Set operations are bitwise; bits without a name are kept as they are. JSON codes the set
// as its raw value, a single unsigned number (`fastLane` with `hevc` is 9).
class FusionFeatures {
 public:
  static const FusionFeatures fastLane;        // 1
  static const FusionFeatures retinaFlow;      // 2: RetinaFlow content-state analysis
  static const FusionFeatures customH264;      // 4: the custom H.264 motion codec
  static const FusionFeatures hevc;            // 8: the HEVC motion codec
  static const FusionFeatures detail;          // 16: the detail plane
  static const FusionFeatures retinaFusionV1;  // 3: what peers and hardware of the first release support
  static const FusionFeatures all;             // 31

  constexpr FusionFeatures() = default;
  constexpr explicit FusionFeatures(std::uint16_t rawValue) : rawValue_(rawValue) {}
  constexpr FusionFeatures(std::initializer_list<FusionFeatures> members) {
    for (const auto member : members) {
      rawValue_ |= member.rawValue_;
    }
  }

  // The features released to users in this release: the set cut down to
  // `RetinaFusionV1Baseline::releasedFeatures`, whatever the service configuration asked for.
  static constexpr FusionFeatures releaseSubset(FusionFeatures features);

  // The set that the service configuration's fusion flags ask for. `Flags` is the configuration's
  // group of fusion flags; its apply switch for RetinaFlow is not a feature and is not read.
  template <class Flags>
  static constexpr FusionFeatures fromServiceFlags(const Flags& flags) {
    FusionFeatures features;
    if (flags.fastLaneEnabled) features.insert(fastLane);
    if (flags.retinaFlowEnabled) features.insert(retinaFlow);
    if (flags.customH264Enabled) features.insert(customH264);
    if (flags.hevcEnabled) features.insert(hevc);
    if (flags.detailEnabled) features.insert(detail);
    return features;
  }

  constexpr std::uint16_t rawValue() const { return rawValue_; }

  constexpr bool isEmpty() const { return rawValue_ == 0; }
  // True when every bit of `members` is in the set.
  constexpr bool contains(FusionFeatures members) const { return (rawValue_ & members.rawValue_) == members.rawValue_; }
  constexpr bool isSubset(FusionFeatures other) const { return (rawValue_ & ~other.rawValue_) == 0; }
  constexpr bool isSuperset(FusionFeatures other) const { return other.isSubset(*this); }
  constexpr bool isDisjoint(FusionFeatures other) const { return (rawValue_ & other.rawValue_) == 0; }

  constexpr FusionFeatures unionWith(FusionFeatures other) const { return FusionFeatures(rawValue_ | other.rawValue_); }
  constexpr FusionFeatures intersection(FusionFeatures other) const {
    return FusionFeatures(rawValue_ & other.rawValue_);
  }
  constexpr FusionFeatures symmetricDifference(FusionFeatures other) const {
    return FusionFeatures(rawValue_ ^ other.rawValue_);
  }
  constexpr FusionFeatures subtracting(FusionFeatures other) const {
    return FusionFeatures(rawValue_ & ~other.rawValue_);
  }

  constexpr void insert(FusionFeatures members) { rawValue_ |= members.rawValue_; }
  constexpr void remove(FusionFeatures members) { rawValue_ &= static_cast<std::uint16_t>(~members.rawValue_); }

  constexpr FusionFeatures operator|(FusionFeatures other) const { return unionWith(other); }
  constexpr FusionFeatures operator&(FusionFeatures other) const { return intersection(other); }
  constexpr FusionFeatures operator^(FusionFeatures other) const { return symmetricDifference(other); }
  constexpr FusionFeatures operator-(FusionFeatures other) const { return subtracting(other); }

  friend constexpr bool operator==(FusionFeatures, FusionFeatures) = default;

 private:
  std::uint16_t rawValue_ = 0;
};

inline constexpr FusionFeatures FusionFeatures::fastLane = FusionFeatures(std::uint16_t{1});
inline constexpr FusionFeatures FusionFeatures::retinaFlow = FusionFeatures(std::uint16_t{2});
inline constexpr FusionFeatures FusionFeatures::customH264 = FusionFeatures(std::uint16_t{4});
inline constexpr FusionFeatures FusionFeatures::hevc = FusionFeatures(std::uint16_t{8});
inline constexpr FusionFeatures FusionFeatures::detail = FusionFeatures(std::uint16_t{16});
inline constexpr FusionFeatures FusionFeatures::retinaFusionV1 = FusionFeatures(std::uint16_t{3});
inline constexpr FusionFeatures FusionFeatures::all = FusionFeatures(std::uint16_t{31});

// The baseline of the first release.
namespace RetinaFusionV1Baseline {
// The features released to users.
inline constexpr FusionFeatures releasedFeatures = FusionFeatures::fastLane;
// The features a session starts from when nothing enables more.
inline constexpr FusionFeatures defaultFeatures{};
}  // namespace RetinaFusionV1Baseline

constexpr FusionFeatures FusionFeatures::releaseSubset(FusionFeatures features) {
  return features.intersection(RetinaFusionV1Baseline::releasedFeatures);
}

// JSON: the raw value as an unsigned number. Decoding throws unless the value is a whole number
// in 0 ... 65535.
void to_json(nlohmann::json& json, FusionFeatures features);
void from_json(const nlohmann::json& json, FusionFeatures& features);

}  // namespace vesk::media
