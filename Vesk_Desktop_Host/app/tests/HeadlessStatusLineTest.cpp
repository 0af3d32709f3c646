#include "Vesk_Desktop_Host/app/HeadlessStatusLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::host {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(HeadlessStatusLineTest, VerifyThatNamesFromTheServiceNeverBreakTheLine) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "iPad de Ana", "iPad de Ana"},
      {"japanese", "山田のiPad", "山田のiPad"},
      {"line break", "a\nstatus phase=ready", "a" + kFFFD + "status phase=ready"},
      {"carriage return and escape", "a\r\x1b[2Jb", "a" + kFFFD + kFFFD + "[2Jb"},
      {"delete and C1", std::string("a\x7f") + "\xC2\x85" + "b", "a" + kFFFD + kFFFD + "b"},
      {"line separator", "a\xE2\x80\xA8" "b", "a" + kFFFD + "b"},
      {"lone continuation byte", "a\x80" "b", "a" + kFFFD + "b"},
      {"truncated sequence", "a\xE5\xB1", "a" + kFFFD + kFFFD},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"NUL", std::string("a\0b", 3), "a" + kFFFD + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeadlessStatusLine::printable(c.in), c.out);
  }
}

TEST(HeadlessStatusLineTest, VerifyThatTheLineCarriesWhatTheUserMustActOn) {
  HeadlessStatusLine line;
  line.phase = "actionRequired";
  line.paired = true;
  line.device = "iPad\nfake";
  line.finding = "screenCapture";
  line.secretStoreUnavailable = true;
  line.displayUnavailable = true;
  line.registrationError = "登録を更新できませんでした。";
  const std::string text = line.format();
  EXPECT_EQ(text, "status phase=actionRequired paired=true session=none device=iPad" + kFFFD +
                      "fake ending=false presence=idle finding=screenCapture secrets=unavailable "
                      "display=unavailable registration=登録を更新できませんでした。 error=none");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(HeadlessStatusLine{}.format(),
            "status phase= paired=false session=none device=none ending=false presence=idle finding=none "
            "secrets=available display=available registration=none error=none");
}

}  // namespace
}  // namespace vesk::host
