#include "core/runtime/TerminalSafeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime {
namespace {

// Verify that every character that can break a line, drive a terminal or reorder what a reader
// sees is shown as an escape, and everything else is kept as sent.
TEST(TerminalSafeTextTest, VerifyThatOnlyWhatCanMisleadAReaderIsEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Literals are split after a hex escape where a hex digit follows, because "\x85b" would be read
  // as one longer escape. The C0 case passes its length, 11, since the NUL inside it would
  // otherwise end the string early.
  const std::vector<Case> cases = {
      {"plain", "code=invalid_grant", "code=invalid_grant"},
      {"other scripts", "山田のiPad é שלום", "山田のiPad é שלום"},
      {"emoji with joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      {"C0 and DEL", std::string("a\r\x1b[2J\n\t\x7f\0b", 11), "a\\x0d\\x1b[2J\\x0a\\x09\\x7f\\x00b"},
      {"next line U+0085", "a\xC2\x85" "b", "a\\u0085b"},
      {"CSI U+009B", "a\xC2\x9B" "31mred", "a\\u009b31mred"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"no-break space is text", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
      {"right-to-left override", "code=\xE2\x80\xAE" "cod.exe", "code=\\u202ecod.exe"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
      {"neighbours stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"raw C1 byte", "a\x9B" "31m", "a\\x9b31m"},
      {"lone continuation byte", "a\x80" "b", "a\\x80b"},
      {"truncated sequence", "a\xE5\xB1", "a\\xe5\\xb1"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"overlong C1", "\xE0\x82\x85", "\\xe0\\x82\\x85"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the one assertion below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminalSafeText(c.in), c.out);
  }
}

}  // namespace
}  // namespace vesk::runtime
