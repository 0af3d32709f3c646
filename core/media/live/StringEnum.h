#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::media {

// Enumerations whose raw value is the case name. A specialisation of `StringEnumCases` lists
// the names in case order, index i naming the enumerator with underlying value i:
//
//   template <> struct StringEnumCases<FusionRoute> {
//     static constexpr std::array<std::string_view, 4> names{"local", "direct", "relay", "unknown"};
//   };
//
// Such an enumeration gets `rawValue`, `enumFromRawValue` (exact, case-sensitive match) and a
// JSON coding as its raw string; decoding any other text throws.
template <class E>
struct StringEnumCases;

template <class E>
concept StringEnum = std::is_enum_v<E> && requires {
  { StringEnumCases<E>::names.size() } -> std::convertible_to<std::size_t>;
};

template <StringEnum E>
constexpr std::string_view rawValue(E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < StringEnumCases<E>::names.size() ? StringEnumCases<E>::names[index] : std::string_view{};
}

template <StringEnum E>
constexpr std::optional<E> enumFromRawValue(std::string_view text) {
  const auto& names = StringEnumCases<E>::names;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == text) {
      return static_cast<E>(index);
    }
  }
  return std::nullopt;
}

// Every case of `E`, in case order.
template <StringEnum E>
constexpr auto allCases() {
  std::array<E, StringEnumCases<E>::names.size()> cases{};
  for (std::size_t index = 0; index < cases.size(); ++index) {
    cases[index] = static_cast<E>(index);
  }
  return cases;
}

// The raw values of a collection of cases, sorted as text and joined with ","; empty for none.
// Log lines list a set of reasons this way, so that the same set always reads the same.
template <class Cases>
  requires StringEnum<typename Cases::value_type>
std::string sortedRawValuesText(const Cases& cases) {
  std::vector<std::string_view> names;
  for (const auto value : cases) names.push_back(rawValue(value));
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string_view name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

// Writes the raw value, so test failures and log lines show the case by name.
template <StringEnum E>
std::ostream& operator<<(std::ostream& stream, E value) {
  return stream << rawValue(value);
}

template <StringEnum E>
void to_json(nlohmann::json& json, E value) {
  json = std::string(rawValue(value));
}

template <StringEnum E>
void from_json(const nlohmann::json& json, E& value) {
  if (!json.is_string()) {
    throw nlohmann::json::type_error::create(302, "enumeration value must be a string", &json);
  }
  const auto decoded = enumFromRawValue<E>(json.get_ref<const std::string&>());
  if (!decoded) {
    throw nlohmann::json::other_error::create(501, "unknown enumeration value \"" + json.get<std::string>() + "\"",
                                              &json);
  }
  value = *decoded;
}

}  // namespace vesk::media
