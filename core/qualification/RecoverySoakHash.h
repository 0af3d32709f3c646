#pragma once

#include <cstddef>
#include <functional>

namespace vesk::qualification {

// Folds the hash of `value` into `seed`, so value types can hash over all their fields.
template <class T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class... T>
std::size_t hashFields(const T&... values) {
  std::size_t seed = 0;
  (hashCombine(seed, values), ...);
  return seed;
}

}  // namespace vesk::qualification
