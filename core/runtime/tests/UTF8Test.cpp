#include "core/runtime/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime {
namespace {

// Verify that exactly the well-formed UTF-8 passes: each boundary of the ranges is taken from
// both sides, so a range that is one off shows.
TEST(UTF8Test, VerifyThatOnlyWellFormedUTF8IsValid) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"two, three and four bytes", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", true},
      {"smallest two-byte", "\xC2\x80", true},
      {"overlong two-byte", "\xC1\xBF", false},
      {"overlong slash", "\xC0\xAF", false},
      {"smallest three-byte", "\xE0\xA0\x80", true},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"smallest four-byte", "\xF0\x90\x80\x80", true},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"lone continuation byte", "a\x80" "b", false},
      {"cut short at the end", "\xE3\x81", false},
      {"cut short before ASCII", "\xE3\x81" "a", false},
      {"continuation byte out of range", "\xE3\xC1\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUTF8(c.text), c.valid);
  }
}

// Verify that the length is read at the given position, and that a sequence that would run past
// the end of the text is none.
TEST(UTF8Test, VerifyThatTheSequenceLengthIsReadInPlace) {
  const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\xE3\x81";
  EXPECT_EQ(utf8SequenceLength(text, 0), 1u);
  EXPECT_EQ(utf8SequenceLength(text, 1), 2u);
  EXPECT_EQ(utf8SequenceLength(text, 2), 0u) << "a continuation byte starts nothing";
  EXPECT_EQ(utf8SequenceLength(text, 3), 3u);
  EXPECT_EQ(utf8SequenceLength(text, 6), 4u);
  EXPECT_EQ(utf8SequenceLength(text, 10), 0u);
}

}  // namespace
}  // namespace vesk::runtime
