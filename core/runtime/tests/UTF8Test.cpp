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

// Verify that text decodes to the code points it holds, one per character of every length, that
// UTF-16 comes back with surrogate pairs beyond the basic plane, and that anything ill-formed
// gives nothing rather than a guess.
TEST(UTF8Test, VerifyThatTextDecodesToItsCodePointsAndUTF16) {
  const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80" "e\xCC\x81";
  EXPECT_EQ(decodeUTF8(text), std::u32string(U"a\u00E9\u3042\U0001F600e\u0301"));
  EXPECT_EQ(utf16FromUTF8(text), std::u16string(u"a\u00E9\u3042\xD83D\xDE00" u"e\u0301"));
  EXPECT_EQ(decodeUTF8(""), std::u32string());
  for (const std::string bad : {"\xE3\x81", "a\x80", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_FALSE(decodeUTF8(bad).has_value());
    EXPECT_FALSE(utf16FromUTF8(bad).has_value());
  }
  EXPECT_EQ(codePointsOfUTF16(u"a\xD83D\xDE00"), std::u32string(U"a\U0001F600"));
  // A surrogate without its other half stands for nothing: it becomes U+FFFD.
  const std::u16string lone = {u'\xDE00', u'b', u'\xD83D'};
  EXPECT_EQ(codePointsOfUTF16(lone), std::u32string(U"\uFFFDb\uFFFD"));
}

}  // namespace
}  // namespace vesk::runtime
