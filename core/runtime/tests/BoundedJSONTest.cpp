#include "core/runtime/BoundedJSON.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(BoundedJSONTest, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}],"c":{}})", 4},
      {R"(["[[[[", "{{{"])", 1},
      {R"(["\"[[[", "\\", [2]])", 2},  // an escaped quote does not end the string; "\\" does
      {"]]]][", 1},                     // closers without openers never count below zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonNestingDepth(c.text, 100), c.depth);
  }
  EXPECT_EQ(jsonNestingDepth(nested(1000), 70), 70u);
}

TEST(BoundedJSONTest, ParsesUpToTheLimitAndRefusesDeeperText) {
  struct Case {
    std::string text;
    std::optional<JSONReadError> error;
  };
  const Case cases[] = {
      {nested(kMaximumJSONDepth), std::nullopt},
      {nested(kMaximumJSONDepth + 1), JSONReadError::tooDeep},
      {R"({"a":)" + nested(kMaximumJSONDepth) + "}", JSONReadError::tooDeep},
      // Deep enough to overflow the stack of a recursive walk of the parsed value.
      {nested(30000), JSONReadError::tooDeep},
      {std::string(200000, '{'), JSONReadError::tooDeep},
      // Brackets inside a string are text.
      {"\"" + std::string(1000, '[') + "\"", std::nullopt},
      {"", JSONReadError::malformed},
      {"[1,", JSONReadError::malformed},
      {"[1] [2]", JSONReadError::malformed},
      {"\"\xc3\x28\"", JSONReadError::malformed},
      {" {\"a\":[1,2]}\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto parsed = parseBoundedJSON(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      EXPECT_TRUE(parsed.ok());
    }
  }
}

}  // namespace
}  // namespace vesk::runtime
