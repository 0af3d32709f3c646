#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "core/runtime/PropertyValue.h"

namespace vesk::runtime {

// Conversions between property values and nlohmann JSON documents, keeping the kinds apart
// (see PropertyValue::toJSONText). A document nested deeper than kMaximumJSONDepth converts to
// `tooDeep`: the conversion recurses once per level.
Result<nlohmann::json, PropertyValue::JSONError> propertyValueToJSON(const PropertyValue& value);
// `depth`: the arrays and dictionaries around `json` (0 for a whole document).
Result<PropertyValue, PropertyValue::JSONError> propertyValueFromJSON(const nlohmann::json& json,
                                                                      std::size_t depth = 0);

}  // namespace vesk::runtime
