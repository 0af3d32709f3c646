#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::input {

// The names of an enumeration whose raw value is its case name, in case order: index i names
// the enumerator whose underlying value is i. Lookup by name is exact and case-sensitive.
template <class E, std::size_t N>
struct NamedEnumTable {
  std::array<std::string_view, N> names;

  constexpr std::string_view name(E value) const {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view{};
  }

  constexpr std::optional<E> find(std::string_view text) const {
    for (std::size_t index = 0; index < N; ++index) {
      if (names[index] == text) return static_cast<E>(index);
    }
    return std::nullopt;
  }

  constexpr std::array<E, N> all() const {
    std::array<E, N> cases{};
    for (std::size_t index = 0; index < N; ++index) cases[index] = static_cast<E>(index);
    return cases;
  }

  // JSON coding as the name; anything but one of the names throws nlohmann::json::type_error.
  template <class Json>
  void write(Json& json, E value) const {
    json = std::string(name(value));
  }
  template <class Json>
  E read(const Json& json) const {
    if (json.is_string()) {
      if (const auto decoded = find(json.template get_ref<const std::string&>())) return *decoded;
    }
    throw nlohmann::json::type_error::create(302, "not a known enumeration name", &json);
  }
};

}  // namespace vesk::input
