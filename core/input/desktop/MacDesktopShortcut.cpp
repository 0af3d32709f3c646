/*
 * Reads one entry of the symbolic hot-key table and turns it into a virtual key with modifier
 * bits, or into nothing. The checks run from the outside in: the entry, "enabled", "value",
 * "type", then the three parameters. The first failure ends the read, and later steps dereference
 * what earlier ones proved present, so the order has to stay. No state is kept between calls.
 */
#include "core/input/desktop/MacDesktopShortcut.h"

#include <cmath>
#include <string>

#include "core/input/desktop/MacSystemShortcut.h"

namespace vesk::input {
namespace {

using runtime::PropertyValue;

// A parameter read through its decimal text as an unsigned integer: only whole, non-negative
// numbers parse, and Booleans are not numbers here.
std::optional<std::uint64_t> strictUnsigned(const PropertyValue& value) {
  if (auto i = value.integerValue()) {
    if (*i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
  }
  if (auto d = value.doubleValue()) {
    // The bound is 2^64, which a double holds exactly. The range test must precede the cast,
    // because converting an out-of-range double is undefined. 49.0 gives 49, 49.5 gives none.
    if (!std::isfinite(*d) || *d < 0 || *d >= 18446744073709551616.0 || std::trunc(*d) != *d) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

const PropertyValue* find(const PropertyValue::Dictionary& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<MacDesktopShortcut> MacDesktopShortcut::fromSymbolicHotKeys(int desktopNumber,
                                                                          const PropertyValue::Dictionary& table) {
  if (desktopNumber < 1 || desktopNumber > 10) return std::nullopt;
  // Desktop 1 looks up "118", desktop 10 looks up "127".
  const PropertyValue* entryValue = find(table, std::to_string(desktopNumber + kFirstDesktopHotKey - 1));
  const PropertyValue::Dictionary* entry = entryValue ? entryValue->dictionaryValue() : nullptr;
  if (!entry) return std::nullopt;

  const PropertyValue* enabled = find(*entry, "enabled");
  if (!enabled || enabled->boolValue() != true) return std::nullopt;  // an integer 1 does not count

  const PropertyValue* value = find(*entry, "value");
  const PropertyValue::Dictionary* valueDictionary = value ? value->dictionaryValue() : nullptr;
  if (!valueDictionary) return std::nullopt;
  const PropertyValue* type = find(*valueDictionary, "type");
  if (!type || !type->stringValue() || *type->stringValue() != "standard") return std::nullopt;
  const PropertyValue* parameters = find(*valueDictionary, "parameters");
  const PropertyValue::Array* array = parameters ? parameters->arrayValue() : nullptr;
  if (!array || array->size() != 3) return std::nullopt;
  // The first parameter must be a number too, although its value is not used afterwards.
  for (const PropertyValue& p : *array) {
    if (p.kind() != PropertyValue::Kind::integer && p.kind() != PropertyValue::Kind::floatingPoint) {
      return std::nullopt;
    }
  }

  const std::optional<std::uint64_t> key = strictUnsigned((*array)[1]);
  if (!key || *key > 127 || isModifierVirtualKey(static_cast<std::int64_t>(*key))) return std::nullopt;
  const std::optional<std::uint64_t> modifiers = strictUnsigned((*array)[2]);
  // The mask covers bits 17 to 20: 0x40000 passes, while 0x240000 fails because bit 21 lies
  // outside it.
  if (!modifiers || *modifiers == 0 || (*modifiers & ~kAllowedModifierBits) != 0) return std::nullopt;
  return MacDesktopShortcut{static_cast<std::uint16_t>(*key), *modifiers};
}

}  // namespace vesk::input
