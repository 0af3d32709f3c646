#pragma once

#include <nlohmann/json.hpp>

#include "core/runtime/PropertyValue.h"

namespace vesk::runtime {

// Conversions between property values and nlohmann JSON documents, keeping the kinds apart
// (see PropertyValue::toJSONText).
Result<nlohmann::json, PropertyValue::JSONError> propertyValueToJSON(const PropertyValue& value);
Result<PropertyValue, PropertyValue::JSONError> propertyValueFromJSON(const nlohmann::json& json);

}  // namespace vesk::runtime
