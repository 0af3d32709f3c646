/*
 * Reads single members out of a parsed JSON object and turns each failure into a DecodingError
 * that names the key. The readers share one path: findMember looks the key up, missing, nullValue
 * and mismatch build the errors, and integerValue does the range checks for the integer readers.
 * Results are either a value or an error, so nothing is silently converted or clamped.
 * parseDocument comes first in a decode, then requireObject, then the readers for the members.
 */
#include "core/session/common/JSONMember.h"

#include <cmath>
#include <limits>

#include "core/runtime/BoundedJSON.h"

namespace vesk::session::jsonmember {
namespace {

using runtime::fail;

// The pointer refers into `object`, so it holds only while that object lives and is not changed. A
// value that is not an object gives nullptr too, which the required readers report as a missing
// key.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

DecodingError missing(std::string_view key) {
  return DecodingError::keyNotFound(std::string(key), "No value associated with key \"" + std::string(key) + "\"");
}

// `expected` is the label of the wanted type and goes into the text only; the kind is
// valueNotFound whatever the type.
DecodingError nullValue(std::string_view key, std::string_view expected) {
  return DecodingError::valueNotFound(std::string(key),
                                      "Expected " + std::string(expected) + " value but found null instead");
}

DecodingError mismatch(std::string_view key, std::string_view expected, const nlohmann::json& found) {
  return DecodingError::typeMismatch(std::string(key),
                                     "Expected to decode " + std::string(expected) + " but found " + typeName(found) +
                                         " instead");
}

// A JSON number as the integer type T, when it is a whole number inside T's range.
template <class T>
Read<T> integerValue(const nlohmann::json& value, std::string_view key, std::string_view typeLabel) {
  // Null is tested before the number check, since it would otherwise be reported as a
  // typeMismatch.
  if (value.is_null()) return fail(nullValue(key, typeLabel));
  if (!value.is_number()) return fail(mismatch(key, typeLabel, value));
  // Built only on failure, and quotes the number as the library prints it.
  auto notRepresentable = [&] {
    return DecodingError::dataCorrupted(std::string(key),
                                        "Parsed JSON number <" + value.dump() + "> does not fit in " +
                                            std::string(typeLabel));
  };
  // This branch has to come before the signed one, because is_number_integer is also true for
  // unsigned values. Read as int64, 9223372036854775808 would turn negative and could slip past
  // the range check.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Compared as uint64, the widest type here, so max() of any T converts without loss.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(notRepresentable());
    return static_cast<T>(n);
  }
  // The parser stores a whole number as signed when it is negative; values built in code can be
  // signed and positive as well, so both bounds are checked.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return fail(notRepresentable());
      }
    } else {
      // The sign test comes first because the cast would turn -1 into 18446744073709551615, which
      // fits UInt64.
      if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(notRepresentable());
      }
    }
    return static_cast<T>(n);
  }
  // A number written with a fraction or exponent counts when it is a whole number in range.
  const double d = value.get<double>();
  // 40.5 stops here, while 40.0 and 4e1 both go on as 40.
  if (!std::isfinite(d) || std::trunc(d) != d) return fail(notRepresentable());
  // Both bounds as doubles: the upper one is exclusive because max() rounds up to a power of two.
  const double lower = static_cast<double>(std::numeric_limits<T>::min());
  // For Int64, max() becomes 2^63 as a double and adding 1.0 leaves it there, so 2^63 itself is
  // refused. For UInt32 the sum is exactly 4294967296, which leaves 4294967295 allowed.
  const double upperExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  // This must precede the cast: converting a double outside T's range is undefined behavior. With
  // Int64, 1e19 is refused here and -2^63 is accepted.
  if (d < lower || d >= upperExclusive) return fail(notRepresentable());
  return static_cast<T>(d);
}

}  // namespace

// The three ways the library stores numbers share one name, so an error text does not depend on
// how a number was written.
std::string typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "a dictionary";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "nothing";
  }
  return "unknown";
}

// Returns the address of the argument itself, so `value` must outlive the result. Null is told
// apart from other wrong types and gives valueNotFound.
Read<const nlohmann::json*> requireObject(const nlohmann::json& value, std::string_view key) {
  if (value.is_object()) return &value;
  if (value.is_null()) return fail(nullValue(key, "a dictionary"));
  return fail(mismatch(key, "a dictionary", value));
}

// The result points into `object` and is not a copy. Null counts as a failure here, so callers
// need not test for it again.
Read<const nlohmann::json*> requiredValue(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  if (member->is_null()) return fail(nullValue(key, "a value"));
  return member;
}

// Only absence is handled here; null, wrong type and range are left to integerValue. The other
// required integer readers follow the same split.
Read<std::int64_t> requiredInt64(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  return integerValue<std::int64_t>(*member, key, "Int64");
}

// Missing and null both succeed with an empty optional, so a caller cannot tell them apart. A
// member that is present but unusable is still an error, not none.
Read<std::optional<std::int64_t>> optionalInt64(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr || member->is_null()) return std::optional<std::int64_t>();
  auto value = integerValue<std::int64_t>(*member, key, "Int64");
  // The error is passed on by hand because the inner result holds an integer and this one holds an
  // optional.
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Read<std::uint32_t> requiredUInt32(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  return integerValue<std::uint32_t>(*member, key, "UInt32");
}

Read<std::uint64_t> requiredUInt64(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  return integerValue<std::uint64_t>(*member, key, "UInt64");
}

Read<std::string> requiredString(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  if (member->is_null()) return fail(nullValue(key, "String"));
  if (!member->is_string()) return fail(mismatch(key, "String", *member));
  return member->get<std::string>();
}

// A number or boolean is refused, not turned into text; only absence and null lead to none.
Read<std::optional<std::string>> optionalString(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return fail(mismatch(key, "String", *member));
  return std::optional<std::string>(member->get<std::string>());
}

// Only true and false count; 0, 1 and "true" are type mismatches.
Read<bool> requiredBool(const nlohmann::json& object, std::string_view key) {
  const auto* member = findMember(object, key);
  if (member == nullptr) return fail(missing(key));
  if (member->is_null()) return fail(nullValue(key, "Bool"));
  if (!member->is_boolean()) return fail(mismatch(key, "Bool", *member));
  return member->get<bool>();
}

Read<nlohmann::json> parseDocument(std::string_view text) {
  auto json = runtime::parseBoundedJSON(text);
  if (json) return std::move(json).value();
  // Depth gets its own message because such text may be well-formed JSON. Any other read error
  // falls through to the general message below.
  if (json.error() == runtime::JSONReadError::tooDeep) {
    return fail(DecodingError::dataCorrupted(
        "", "The given data nests arrays or objects more than " + std::to_string(runtime::kMaximumJSONDepth) +
                " levels deep."));
  }
  return fail(DecodingError::dataCorrupted("", "The given data was not valid JSON."));
}

}  // namespace vesk::session::jsonmember
