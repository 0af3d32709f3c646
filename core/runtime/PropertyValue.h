#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::runtime {

// A typed property value, as stored in preferences and property lists: Boolean, integer,
// floating point, string, array or dictionary, each kept apart. A stored `true` never reads as
// the integer 1 and the integer 1 never reads as 1.0: every accessor answers only for its own
// kind, and equality compares the kind first. A value object; copy freely.
class PropertyValue {
 public:
  using Array = std::vector<PropertyValue>;
  using Dictionary = std::map<std::string, PropertyValue>;

  enum class Kind { boolean, integer, floatingPoint, string, array, dictionary };

  enum class JSONError {
    malformed,        // not JSON text
    unsupported,      // null, or an integer outside the signed 64-bit range
    notRepresentable,  // a NaN or infinite number, or text that is not UTF-8, which JSON cannot carry
    tooDeep            // arrays and dictionaries nested deeper than kMaximumJSONDepth (BoundedJSON.h)
  };

  PropertyValue() : value_(false) {}
  PropertyValue(bool v) : value_(v) {}  // NOLINT: implicit by design
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  PropertyValue(T v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT
  PropertyValue(double v) : value_(v) {}                          // NOLINT
  PropertyValue(std::string v) : value_(std::move(v)) {}          // NOLINT
  PropertyValue(std::string_view v) : value_(std::string(v)) {}   // NOLINT
  PropertyValue(const char* v) : value_(std::string(v)) {}        // NOLINT: never a Boolean
  PropertyValue(Array v) : value_(std::move(v)) {}                // NOLINT
  PropertyValue(Dictionary v) : value_(std::move(v)) {}           // NOLINT

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> integerValue() const;
  std::optional<double> doubleValue() const;
  const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
  const Array* arrayValue() const { return std::get_if<Array>(&value_); }
  const Dictionary* dictionaryValue() const { return std::get_if<Dictionary>(&value_); }

  friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.value_ == b.value_; }

  // JSON text: true, 1 and 1.0 are written as written here and read back as Boolean, integer and
  // floating point. Objects become dictionaries; null has no property kind and is refused, and so
  // is text nested deeper than kMaximumJSONDepth.
  Result<std::string, JSONError> toJSONText(bool pretty = false) const;
  static Result<PropertyValue, JSONError> fromJSONText(std::string_view text);

 private:
  std::variant<bool, std::int64_t, double, std::string, Array, Dictionary> value_;
};

const char* propertyKindName(PropertyValue::Kind kind);

}  // namespace vesk::runtime
