/*
 * Converts property values to JSON text and back, by way of a nlohmann::json tree. Writing builds
 * the tree recursively and then dumps it; reading parses the text with parseBoundedJSON and then
 * converts the tree. In both directions the first element that cannot be converted ends the whole
 * conversion with its error, so no partial value comes out. The typed accessors do not convert
 * between kinds.
 */
#include "core/runtime/PropertyValue.h"

#include <cmath>
#include <limits>

#include "core/runtime/BoundedJSON.h"
#include "core/runtime/PropertyValueJSON.h"

namespace vesk::runtime {

// Gives a value only when a bool is held; an integer 1 yields nothing, as get_if returns null for
// another alternative.
std::optional<bool> PropertyValue::boolValue() const {
  if (auto* v = std::get_if<bool>(&value_)) return *v;
  return std::nullopt;
}

std::optional<std::int64_t> PropertyValue::integerValue() const {
  if (auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> PropertyValue::doubleValue() const {
  if (auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

const char* propertyKindName(PropertyValue::Kind kind) {
  switch (kind) {
    case PropertyValue::Kind::boolean: return "boolean";
    case PropertyValue::Kind::integer: return "integer";
    case PropertyValue::Kind::floatingPoint: return "floatingPoint";
    case PropertyValue::Kind::string: return "string";
    case PropertyValue::Kind::array: return "array";
    case PropertyValue::Kind::dictionary: return "dictionary";
  }
  return "unknown";
}

Result<nlohmann::json, PropertyValue::JSONError> propertyValueToJSON(const PropertyValue& value) {
  using Kind = PropertyValue::Kind;
  // The kind picks the accessor, so the optional or pointer dereferenced in each case is known to
  // hold a value.
  switch (value.kind()) {
    case Kind::boolean: return nlohmann::json(*value.boolValue());
    case Kind::integer: return nlohmann::json(*value.integerValue());
    case Kind::floatingPoint: {
      const double d = *value.doubleValue();
      // JSON has no NaN or infinity, and the library would write them as null without an error, so
      // they are refused here.
      if (!std::isfinite(d)) return fail(PropertyValue::JSONError::notRepresentable);
      return nlohmann::json(d);
    }
    case Kind::string: return nlohmann::json(*value.stringValue());
    case Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const PropertyValue& element : *value.arrayValue()) {
        auto converted = propertyValueToJSON(element);
        if (!converted) return fail(converted.error());
        out.push_back(std::move(converted).value());
      }
      return out;
    }
    case Kind::dictionary: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, element] : *value.dictionaryValue()) {
        auto converted = propertyValueToJSON(element);
        if (!converted) return fail(converted.error());
        out[key] = std::move(converted).value();
      }
      return out;
    }
  }
  // Reached only if the kind is none of those listed above.
  return fail(PropertyValue::JSONError::unsupported);
}

// GCC 12 takes the moved-from variant in the dictionary case for uninitialised once the depth
// check is added (a false positive of its inliner).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The depth argument is the number of arrays and objects already around this value. Each container
// adds one for its elements, so for [[1]] started at 0 the outer array is checked at 0 and the
// inner one at 1, while the number is not checked at all.
Result<PropertyValue, PropertyValue::JSONError> propertyValueFromJSON(const nlohmann::json& json, std::size_t depth) {
  using json_t = nlohmann::json::value_t;
  switch (json.type()) {
    case json_t::boolean: return PropertyValue(json.get<bool>());
    case json_t::number_integer: return PropertyValue(json.get<std::int64_t>());
    case json_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      // Integers are held as signed 64-bit. 9223372036854775807 still fits, but
      // 9223372036854775808 is refused, where a plain cast would turn it negative.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(PropertyValue::JSONError::unsupported);
      }
      return PropertyValue(static_cast<std::int64_t>(u));
    }
    case json_t::number_float: return PropertyValue(json.get<double>());
    case json_t::string: return PropertyValue(json.get<std::string>());
    case json_t::array: {
      // Checked before any element is visited, which also bounds the recursion. An empty array at
      // the limit is refused too, while a scalar there is accepted.
      if (depth >= kMaximumJSONDepth) return fail(PropertyValue::JSONError::tooDeep);
      PropertyValue::Array out;
      out.reserve(json.size());
      for (const auto& element : json) {
        auto converted = propertyValueFromJSON(element, depth + 1);
        if (!converted) return fail(converted.error());
        out.push_back(std::move(converted).value());
      }
      return PropertyValue(std::move(out));
    }
    case json_t::object: {
      if (depth >= kMaximumJSONDepth) return fail(PropertyValue::JSONError::tooDeep);
      PropertyValue::Dictionary out;
      for (const auto& [key, element] : json.items()) {
        auto converted = propertyValueFromJSON(element, depth + 1);
        if (!converted) return fail(converted.error());
        out.emplace(key, std::move(converted).value());
      }
      return PropertyValue(std::move(out));
    }
    // Null ends up here, so a null anywhere in the document makes the whole conversion fail.
    default: return fail(PropertyValue::JSONError::unsupported);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Result<std::string, PropertyValue::JSONError> PropertyValue::toJSONText(bool pretty) const {
  auto json = propertyValueToJSON(*this);
  if (!json) return fail(json.error());
  try {
    // An indent of -1 puts everything on one line; 2 spreads it over indented lines. Text is
    // checked for UTF-8 only during the dump, which throws when it finds a bad byte.
    return json.value().dump(pretty ? 2 : -1);
  } catch (const nlohmann::json::type_error&) {
    // A string or key that is not UTF-8: JSON text cannot hold it.
    return fail(JSONError::notRepresentable);
  }
}

Result<PropertyValue, PropertyValue::JSONError> PropertyValue::fromJSONText(std::string_view text) {
  auto json = parseBoundedJSON(text);
  // Every read error other than excess depth is reported as malformed.
  if (!json) return fail(json.error() == JSONReadError::tooDeep ? JSONError::tooDeep : JSONError::malformed);
  return propertyValueFromJSON(*json);
}

}  // namespace vesk::runtime
