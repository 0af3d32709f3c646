/*
 * Converts tile identities to and from JSON and hashes them. Decoding sends each field through one
 * range check before it is narrowed, and hashing folds the fields one by one into a running seed.
 */
#include "core/media/detail/DetailTileIdentity.h"

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/media/live/JsonField.h"

namespace vesk::media {

namespace {

template <class T>
T unsignedField(const nlohmann::json& object, const char* key) {
  const auto& value = fields::field(object, key);
  // The JSON library keeps signed and unsigned integers as separate kinds, so a non-negative
  // signed value is accepted too. A floating-point value such as 5.0 is refused.
  const bool fits = value.is_number_unsigned() ||
                    (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  // `fits` has to be tested first, since a negative number would turn into a huge unsigned one.
  // For a 16-bit field 65,535 passes and 65,536 throws.
  if (!fits || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is out of range", &value);
  }
  return static_cast<T>(value.get<std::uint64_t>());
}

std::size_t combine(std::size_t seed, std::uint64_t value) {
  // The shifted seed takes part in each step, so the result depends on the order of the values and
  // not just on which values occur.
  return seed ^ (std::hash<std::uint64_t>()(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

void to_json(nlohmann::json& json, const DetailTileIdentity& identity) {
  json = nlohmann::json{{"viewportEpoch", identity.viewportEpoch}, {"generation", identity.generation},
                        {"x", identity.x},
                        {"y", identity.y},
                        {"width", identity.width},
                        {"height", identity.height}};
}

void from_json(const nlohmann::json& json, DetailTileIdentity& identity) {
  // The temporary is complete before it is assigned, so a throw from one of the reads leaves
  // `identity` unchanged.
  identity = DetailTileIdentity{unsignedField<std::uint64_t>(json, "viewportEpoch"),
                                unsignedField<std::uint64_t>(json, "generation"),
                                unsignedField<std::uint32_t>(json, "x"),
                                unsignedField<std::uint32_t>(json, "y"),
                                unsignedField<std::uint16_t>(json, "width"),
                                unsignedField<std::uint16_t>(json, "height")};
}

}  // namespace vesk::media

// Must draw only on fields that equality compares; otherwise equal identities could get different
// hashes and lookups would miss them.
std::size_t std::hash<vesk::media::DetailTileIdentity>::operator()(
    const vesk::media::DetailTileIdentity& identity) const noexcept {
  using vesk::media::combine;
  std::size_t seed = 0;
  seed = combine(seed, identity.viewportEpoch);
  seed = combine(seed, identity.generation);
  seed = combine(seed, identity.x);
  seed = combine(seed, identity.y);
  seed = combine(seed, identity.width);
  seed = combine(seed, identity.height);
  return seed;
}
