/*
 * Exercises the member readers on small parsed objects and compares both values and error kinds.
 * The first test runs a table through requiredInt64, covering the ways a number can be written and
 * its limits; the second uses one shared object to set the other readers against the same members.
 */
#include "core/session/common/JSONMember.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::session::jsonmember {
namespace {

using Kind = DecodingError::Kind;

struct IntCase {
  const char* json;
  std::optional<std::int64_t> value;
  Kind kind;  // meaningful only when value is none
};

// Verify that integer reads accept whole numbers in range and report each kind of failure.
TEST(JSONMemberTest, ReadsIntegersStrictly) {
  // The limits are tested from both sides: the lowest Int64 is read, while 9223372036854775808 is
  // one above the highest. 40.0 and 4e1 take the floating-point path and still give 40.
  const std::vector<IntCase> cases = {
      {R"({"n": 40})", 40, Kind::dataCorrupted},
      {R"({"n": -9223372036854775808})", INT64_MIN, Kind::dataCorrupted},
      {R"({"n": 40.0})", 40, Kind::dataCorrupted},
      {R"({"n": 4e1})", 40, Kind::dataCorrupted},
      {R"({"n": 40.5})", std::nullopt, Kind::dataCorrupted},
      {R"({"n": 9223372036854775808})", std::nullopt, Kind::dataCorrupted},
      {R"({"n": 1e19})", std::nullopt, Kind::dataCorrupted},
      {R"({"n": "40"})", std::nullopt, Kind::typeMismatch},
      {R"({"n": true})", std::nullopt, Kind::typeMismatch},
      {R"({"n": null})", std::nullopt, Kind::valueNotFound},
      {R"({"m": 1})", std::nullopt, Kind::keyNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = requiredInt64(nlohmann::json::parse(c.json), "n");
    if (c.value) {
      // ASSERT ends the whole test on failure, so a failed read is not dereferenced, but later
      // rows do not run either.
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind, c.kind);
      // The key is reported even when the member is absent, as in the row that only has "m".
      EXPECT_EQ(read.error().key, "n");
    }
  }
}

// Verify the unsigned 32-bit range and the optional forms.
TEST(JSONMemberTest, ReadsRangesAndOptionals) {
  const auto object = nlohmann::json::parse(R"({"max": 4294967295, "over": 4294967296, "neg": -1, "nul": null,
                                               "s": "text", "b": false})");
  // The largest UInt32 is read and the next number is refused, which fixes the bound exactly.
  EXPECT_EQ(*requiredUInt32(object, "max"), 4294967295u);
  EXPECT_EQ(requiredUInt32(object, "over").error().kind, Kind::dataCorrupted);
  EXPECT_EQ(requiredUInt32(object, "neg").error().kind, Kind::dataCorrupted);
  // -1 must fail for UInt64 too, where a plain cast would yield the largest value.
  EXPECT_EQ(requiredUInt64(object, "neg").error().kind, Kind::dataCorrupted);
  // The star unwraps the result, so this compares the optional inside: the read succeeded and
  // found none.
  EXPECT_EQ(*optionalInt64(object, "nul"), std::nullopt);
  EXPECT_EQ(*optionalInt64(object, "absent"), std::nullopt);
  EXPECT_EQ(optionalInt64(object, "s").error().kind, Kind::typeMismatch);
  EXPECT_EQ(*optionalString(object, "s"), "text");
  EXPECT_EQ(*optionalString(object, "nul"), std::nullopt);
  EXPECT_EQ(optionalString(object, "b").error().kind, Kind::typeMismatch);
  EXPECT_EQ(*requiredBool(object, "b"), false);
  // The same null member that gives none through the optional readers is an error for a required
  // one.
  EXPECT_EQ(requiredBool(object, "nul").error().kind, Kind::valueNotFound);
  EXPECT_EQ(requiredString(object, "b").error().kind, Kind::typeMismatch);
  EXPECT_EQ(requireObject(object["s"], "s").error().kind, Kind::typeMismatch);
  // The empty key stands for the document itself.
  EXPECT_TRUE(requireObject(object, "").ok());
}

}  // namespace
}  // namespace vesk::session::jsonmember
