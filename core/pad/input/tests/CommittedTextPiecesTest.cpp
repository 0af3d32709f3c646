#include "core/pad/input/CommittedTextPieces.h"

#include <gtest/gtest.h>

namespace vesk::pad {
namespace {

// Verify that a long text is cut into messages the host accepts, between characters, and that
// the pieces give the text back whole.
TEST(CommittedTextPiecesTest, VerifyThatPiecesStayWithinTheHostsLimitAndNeverCutACharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::string kanji = "\xE6\x97\xA5";       // one
  struct Case {
    std::string text;
    std::vector<std::size_t> units;  // per piece
  };
  std::string exact;
  for (int i = 0; i < 256; ++i) exact += kanji;
  std::string straddling;
  for (int i = 0; i < 255; ++i) straddling += kanji;
  straddling += emoji + "a";
  const Case cases[] = {{"abc", {3}}, {exact, {256}}, {exact + "x", {256, 1}}, {straddling, {255, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::vector<std::string> pieces = committedTextPieces(c.text);
    ASSERT_EQ(pieces.size(), c.units.size());
    std::string whole;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::size_t units = 0;
      for (std::size_t k = 0; k < pieces[i].size();) {
        const auto lead = static_cast<unsigned char>(pieces[i][k]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        k += length;
      }
      EXPECT_EQ(units, c.units[i]);
      whole += pieces[i];
    }
    EXPECT_EQ(whole, c.text);
  }
  EXPECT_TRUE(committedTextPieces("").empty());
  EXPECT_TRUE(committedTextPieces("a\xC0\xAF").empty());
}

}  // namespace
}  // namespace vesk::pad
