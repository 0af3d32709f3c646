/*
 * Pins down how a property value keeps its kind and how it travels to JSON text and back. Reading
 * picks the kind from the spelling of the text, and writing spells each value so that the same
 * kind is read again. Whatever cannot make the trip comes back as an error result, which the tests
 * check before they touch a value.
 */
#include "core/runtime/PropertyValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vesk::runtime {
namespace {

using Kind = PropertyValue::Kind;
using JSONError = PropertyValue::JSONError;

TEST(PropertyValueTest, VerifyThatTrueOneAndOnePointZeroStayDistinct) {
  const PropertyValue t(true), one(1), oneDouble(1.0);
  EXPECT_EQ(t.kind(), Kind::boolean);
  EXPECT_EQ(one.kind(), Kind::integer);
  EXPECT_EQ(oneDouble.kind(), Kind::floatingPoint);
  EXPECT_NE(t, one);
  EXPECT_NE(one, oneDouble);
  EXPECT_NE(t, oneDouble);
  EXPECT_EQ(t.boolValue(), true);
  // The accessors do not convert: asking for another kind gives an empty optional, even between 1
  // and 1.0.
  EXPECT_FALSE(t.integerValue().has_value());
  EXPECT_FALSE(one.boolValue().has_value());
  EXPECT_FALSE(one.doubleValue().has_value());
  EXPECT_FALSE(oneDouble.integerValue().has_value());
  // A string literal is a string, never the Boolean a pointer converts to.
  EXPECT_EQ(PropertyValue("yes").kind(), Kind::string);

  for (const PropertyValue& value : {t, one, oneDouble}) {
    SCOPED_TRACE(propertyKindName(value.kind()));
    auto text = value.toJSONText();
    ASSERT_TRUE(text.ok());
    auto back = PropertyValue::fromJSONText(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->kind(), value.kind());
    EXPECT_EQ(*back, value);
  }
  EXPECT_EQ(*t.toJSONText(), "true");
  EXPECT_EQ(*one.toJSONText(), "1");
  // The ".0" carries the kind. Written as "1", the value would read back as an integer and the
  // round trip above would fail.
  EXPECT_EQ(*oneDouble.toJSONText(), "1.0");
}

TEST(PropertyValueTest, VerifyThatJSONTextReadsIntoTheRightKindAndWritesBackTheSame) {
  struct Case {
    const char* text;
    std::optional<Kind> kind;  // none: refused
    const char* written;       // nullptr: same as `text`
    JSONError error = JSONError::malformed;
  };
  // 9223372036854775807 is the largest signed 64-bit integer; one more is refused as unsupported,
  // not rounded to floating point. "1e20" is accepted because its exponent makes it floating
  // point. A null is unsupported even inside an array, while cut-off or empty text is malformed.
  const Case cases[] = {
      {"true", Kind::boolean, nullptr},
      {"false", Kind::boolean, nullptr},
      {"0", Kind::integer, nullptr},
      {"-42", Kind::integer, nullptr},
      {"9223372036854775807", Kind::integer, nullptr},
      {"-9223372036854775808", Kind::integer, nullptr},
      {"9223372036854775808", std::nullopt, nullptr, JSONError::unsupported},
      {"1.0", Kind::floatingPoint, nullptr},
      {"-0.5", Kind::floatingPoint, nullptr},
      {"1e20", Kind::floatingPoint, "1e+20"},
      {"\"vesk.keepMacAwake\"", Kind::string, nullptr},
      {"\"\\u3042\"", Kind::string, "\"\xE3\x81\x82\""},
      {"[true,1,1.0,\"1\"]", Kind::array, nullptr},
      {"{\"a\":{\"b\":[1,2.5]},\"c\":false}", Kind::dictionary, nullptr},
      {"{}", Kind::dictionary, nullptr},
      {"null", std::nullopt, nullptr, JSONError::unsupported},
      {"[1,null]", std::nullopt, nullptr, JSONError::unsupported},
      {"{\"a\":", std::nullopt, nullptr, JSONError::malformed},
      {"", std::nullopt, nullptr, JSONError::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = PropertyValue::fromJSONText(c.text);
    if (!c.kind) {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error(), c.error);
      // A refused text has no value to inspect or write back.
      continue;
    }
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->kind(), *c.kind);
    auto written = value->toJSONText();
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.written ? c.written : c.text);
  }
}

TEST(PropertyValueTest, VerifyThatArrayElementsKeepTheirKinds) {
  auto value = PropertyValue::fromJSONText("[true,1,1.0]");
  ASSERT_TRUE(value.ok());
  const auto* array = value->arrayValue();
  ASSERT_NE(array, nullptr);
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ((*array)[0], PropertyValue(true));
  EXPECT_EQ((*array)[1], PropertyValue(1));
  EXPECT_EQ((*array)[2], PropertyValue(1.0));
}

TEST(PropertyValueTest, VerifyThatNumbersJSONCannotCarryAreRefused) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The bad number sits in an array inside a dictionary, so the error has to travel up through
    // both levels and fail the whole write.
    PropertyValue nested(PropertyValue::Dictionary{{"x", PropertyValue(PropertyValue::Array{PropertyValue(d)})}});
    auto text = nested.toJSONText();
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), JSONError::notRepresentable);
  }
}

TEST(PropertyValueTest, VerifyThatTextThatIsNotUTF8IsRefusedNotThrown) {
  // The byte 0xff occurs nowhere in valid UTF-8.
  const std::string broken = "ab\xff";
  // Covers a bare string, an array element and a dictionary key; the last has a valid value, so
  // only checking the key can refuse it.
  const PropertyValue cases[] = {
      PropertyValue(broken),
      PropertyValue(PropertyValue::Array{PropertyValue(broken)}),
      PropertyValue(PropertyValue::Dictionary{{broken, PropertyValue(1)}}),
  };
  for (const PropertyValue& value : cases) {
    for (bool pretty : {false, true}) {
      auto text = value.toJSONText(pretty);
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error(), JSONError::notRepresentable);
    }
  }
}

}  // namespace
}  // namespace vesk::runtime
