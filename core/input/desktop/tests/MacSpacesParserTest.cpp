/*
 * Builds small JSON texts that describe monitors and their Spaces, runs them through the parser,
 * and checks the topology, identifiers and titles that come out. The string helpers paste
 * fragments together, so one test can swap in a single bad value and leave the rest valid. Most
 * tests go through topologyOf(), which parses the text, takes the monitor array and asks for one
 * fixed display. An empty optional means the input was refused as a whole. The last test fills a
 * topology by hand and checks only how desktops are numbered.
 */
#include "core/input/desktop/MacSpacesParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::input {
namespace {

using runtime::PropertyValue;

constexpr const char* kDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";

// A failed parse records a non-fatal failure together with the text and then returns a default
// value, so the calling test carries on instead of dereferencing an error.
PropertyValue parse(const std::string& json) {
  auto value = PropertyValue::fromJSONText(json);
  EXPECT_TRUE(value.ok()) << json;
  return value.ok() ? value.value() : PropertyValue();
}

// The array is copied out because the parsed value is local to this function. JSON that is not an
// array becomes an empty monitor list.
PropertyValue::Array monitors(const std::string& json) {
  const PropertyValue value = parse(json);
  return value.arrayValue() ? *value.arrayValue() : PropertyValue::Array{};
}

// The id is pasted in as raw JSON, so the caller picks its type: desktop("9") gives a number,
// desktop(R"("9")") gives text and desktop("true") gives a Boolean.
std::string desktop(const std::string& id) { return R"({"ManagedSpaceID":)" + id + R"(,"type":0})"; }

// displayID is put in quotes, while currentID and each entry of spaces are raw JSON. An entry such
// as "7" therefore becomes a bare number in the Spaces list.
std::string monitor(const std::string& displayID, const std::string& currentID, const std::vector<std::string>& spaces) {
  std::string list;
  for (const auto& s : spaces) list += (list.empty() ? "" : ",") + s;
  return R"({"Display Identifier":")" + displayID + R"(","Current Space":{"ManagedSpaceID":)" + currentID +
         R"(},"Spaces":[)" + list + "]}";
}

// With allowMain left false, only an entry whose identifier equals kDisplay can be chosen.
std::optional<MacSpacesTopology> topologyOf(const std::string& json, bool allowMain = false) {
  return MacSpacesParser::topology(monitors(json), kDisplay, allowMain);
}

TEST(MacSpacesParserTest, ParsesDesktopsAndFullScreenSpacesInOrder) {
  const std::string fullScreen =
      R"({"ManagedSpaceID":7,"type":4,"TileLayoutManager":{"TileSpaces":[{"appName":"Editor"}]}})";
  // The "Other" monitor comes first and must be passed over. Desktop numbers skip full-screen
  // Spaces but the order is kept: 5, 9 and 12 become desktops 1, 2 and 3, while 7 takes its
  // application's name. Space 9 is written as text and still matches the numeric current
  // identifier 9.
  const auto topology =
      topologyOf("[" + monitor("Other", "1", {desktop("1")}) + "," +
                 monitor(kDisplay, "9", {desktop("5"), fullScreen, desktop(R"("9")"), desktop("12")}) + "]");
  ASSERT_TRUE(topology);
  EXPECT_EQ(*topology, (MacSpacesTopology{kDisplay,
                                          9,
                                          {{5, "デスクトップ1", false},
                                           {7, "Editor", true},
                                           {9, "デスクトップ2", false},
                                           {12, "デスクトップ3", false}}}));
}

// The "Main" entry stands in for the wanted display only when allowMain is true, no exact entry
// exists and there is a single "Main". Two candidates of the same kind give no result, even when
// they are identical.
TEST(MacSpacesParserTest, ChoosesExactlyOneMonitor) {
  const std::string main = monitor("Main", "3", {desktop("3")});
  const std::string wanted = monitor(kDisplay, "4", {desktop("4")});
  EXPECT_EQ(topologyOf("[" + main + "]", false), std::nullopt);
  const auto fallback = topologyOf("[" + main + "]", true);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->displayID, kDisplay);  // not "Main"
  EXPECT_EQ(fallback->currentID, 3u);
  // "Main" is listed first here, so getting 4 rather than 3 shows that the exact match decides and
  // not the position.
  EXPECT_EQ(topologyOf("[" + main + "," + wanted + "]", true)->currentID, 4u);  // an exact entry wins
  EXPECT_EQ(topologyOf("[" + wanted + "," + wanted + "]", true), std::nullopt);
  EXPECT_EQ(topologyOf("[" + main + "," + main + "]", true), std::nullopt);
  // Entries without a string identifier are skipped.
  EXPECT_TRUE(topologyOf(R"([{"Display Identifier":5},"not a monitor",)" + wanted + "]"));
  EXPECT_EQ(topologyOf("[]", true), std::nullopt);
}

TEST(MacSpacesParserTest, LimitsTheNumberOfSpaces) {
  // Both ends of the accepted range, 1 and 64, are tested next to the first value outside it.
  // Identifiers count up from 1, so the current Space, 1, is listed for every non-zero count and
  // 65 is refused for its size alone.
  for (std::size_t count : {0u, 1u, 64u, 65u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> spaces;
    for (std::size_t i = 1; i <= count; ++i) spaces.push_back(desktop(std::to_string(i)));
    const auto topology = topologyOf("[" + monitor(kDisplay, "1", spaces) + "]");
    EXPECT_EQ(topology.has_value(), count >= 1 && count <= 64);
  }
}

// One bad Space makes the whole topology fail; it is not dropped from the list. That differs from
// monitors, where an entry without a string identifier is passed over.
TEST(MacSpacesParserTest, RejectsMalformedStructures) {
  struct Case {
    const char* name;
    std::string json;
  };
  // Cases about a bad Space keep a valid desktop 1 as the current one, so the second entry is the
  // only reason for refusal. In the first case id64 holds a usable 2, but it is not consulted
  // because ManagedSpaceID is present, even though its value cannot be read.
  const std::vector<Case> cases = {
      {"non-numeric ManagedSpaceID beats a valid id64",
       "[" + monitor(kDisplay, "1", {desktop("1"), R"({"ManagedSpaceID":"abc","id64":2,"type":0})"}) + "]"},
      {"Boolean identifier", "[" + monitor(kDisplay, "1", {desktop("1"), desktop("true")}) + "]"},
      {"zero identifier", "[" + monitor(kDisplay, "1", {desktop("1"), desktop("0")}) + "]"},
      {"negative text identifier", "[" + monitor(kDisplay, "1", {desktop("1"), desktop(R"("-5")")}) + "]"},
      {"duplicate identifier", "[" + monitor(kDisplay, "1", {desktop("1"), desktop("1")}) + "]"},
      {"current not among the Spaces", "[" + monitor(kDisplay, "3", {desktop("1"), desktop("2")}) + "]"},
      {"type 2", "[" + monitor(kDisplay, "1", {desktop("1"), R"({"ManagedSpaceID":2,"type":2})"}) + "]"},
      {"no type", "[" + monitor(kDisplay, "1", {desktop("1"), R"({"ManagedSpaceID":2})"}) + "]"},
      {"text type", "[" + monitor(kDisplay, "1", {desktop("1"), R"({"ManagedSpaceID":2,"type":"0"})"}) + "]"},
      {"Boolean type", "[" + monitor(kDisplay, "1", {desktop("1"), R"({"ManagedSpaceID":2,"type":false})"}) + "]"},
      {"Space that is not a dictionary", "[" + monitor(kDisplay, "1", {desktop("1"), "7"}) + "]"},
      {"no Current Space", R"([{"Display Identifier":")" + std::string(kDisplay) + R"(","Spaces":[)" + desktop("1") +
                               "]}]"},
      {"Current Space without an id", R"([{"Display Identifier":")" + std::string(kDisplay) +
                                          R"(","Current Space":{},"Spaces":[)" + desktop("1") + "]}]"},
      {"Spaces not an array", R"([{"Display Identifier":")" + std::string(kDisplay) +
                                  R"(","Current Space":{"ManagedSpaceID":1},"Spaces":{}}])"},
  };
  for (const auto& c : cases) {
    // The trace adds the case name to any failure below it, which the shared expectation could not
    // show by itself.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topologyOf(c.json), std::nullopt);
  }
}

TEST(MacSpacesParserTest, ReadsIdentifiers) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> expected;
  };
  // Text must be decimal digits with at most a leading plus, and must fit 64 unsigned bits:
  // 18446744073709551615 is accepted and one more is refused. Zero is no identifier in either
  // form. A JSON number with a fraction counts only if it is whole, so 12.0 gives 12 and 12.5
  // gives nothing.
  const std::vector<Case> cases = {
      {"123", 123},
      {R"("123")", 123},
      {R"("+123")", 123},
      {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", std::nullopt},
      {"0", std::nullopt},
      {R"("0")", std::nullopt},
      {"-4", std::nullopt},
      {R"("-4")", std::nullopt},
      {R"(" 12")", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {"true", std::nullopt},
      {"12.0", 12},
      {"12.5", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const PropertyValue value = parse(c.json);
    EXPECT_EQ(MacSpacesParser::spaceIdentifier(&value), c.expected);
  }
  // A null pointer is allowed input and yields no identifier, so a caller may pass on the result
  // of a failed lookup.
  EXPECT_EQ(MacSpacesParser::spaceIdentifier(nullptr), std::nullopt);

  // Only "id64" present, as text.
  const auto topology = topologyOf(R"([{"Display Identifier":")" + std::string(kDisplay) +
                                   R"(","Current Space":{"id64":"123"},"Spaces":[{"id64":"123","type":0}]}])");
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->spaces.front().id, 123u);
}

// Each entry is a complete tile object in JSON, not a bare name, so tests can leave out appName or
// give it the wrong type. The identifier is fixed at 2 to stay clear of desktop 1 in titleOf().
std::string fullScreenWithNames(const std::vector<std::string>& names) {
  std::string tiles;
  for (const auto& n : names) tiles += (tiles.empty() ? "" : ",") + n;
  return R"({"ManagedSpaceID":2,"type":4,"TileLayoutManager":{"TileSpaces":[)" + tiles + "]}}";
}

// Desktop 1 goes first and is the current Space, which makes the topology valid and puts the Space
// under test at index 1. If parsing fails, the failure is recorded and an empty title returned.
std::string titleOf(const std::string& space) {
  const auto topology = topologyOf("[" + monitor(kDisplay, "1", {desktop("1"), space}) + "]");
  EXPECT_TRUE(topology);
  return topology ? topology->spaces.at(1).title : std::string();
}

// A title joins the first two distinct, non-empty names. Here the second "Editor" is a repeat, the
// empty name is skipped, and "Terminal" would be a third name, so it is left out.
TEST(MacSpacesParserTest, TitlesFullScreenSpaces) {
  EXPECT_EQ(titleOf(fullScreenWithNames({R"({"appName":"Editor"})", R"({"appName":"Editor"})",
                                         R"({"appName":"Viewer"})", R"({"appName":""})",
                                         R"({"appName":"Terminal"})"})),
            "Editor + Viewer");
  // The generic title is used whenever no name can be had: the layout is absent, has the wrong
  // type, or holds tiles that are not dictionaries. None of these makes the Space invalid, unlike
  // a bad type or identifier.
  EXPECT_EQ(titleOf(R"({"ManagedSpaceID":2,"type":4})"), "フルスクリーン");
  EXPECT_EQ(titleOf(R"({"ManagedSpaceID":2,"type":4,"TileLayoutManager":[]})"), "フルスクリーン");
  EXPECT_EQ(titleOf(R"({"ManagedSpaceID":2,"type":4,"TileLayoutManager":{"TileSpaces":[1]}})"), "フルスクリーン");
  // The first name consists only of characters that get removed, so it ends up empty and counts as
  // missing, like the numeric name and the absent one.
  EXPECT_EQ(titleOf(fullScreenWithNames({R"({"appName":"\u0007\u200b"})", R"({"appName":7})", R"({})"})),
            "フルスクリーン");
  // Control and format characters are removed before names are compared.
  EXPECT_EQ(titleOf(fullScreenWithNames({R"({"appName":"Ma\u200bil\n"})", R"({"appName":"Mail"})"})), "Mail");
}

TEST(MacSpacesParserTest, CutsLongTitlesAtACharacterBoundary) {
  // 239 ASCII bytes, then a four-byte emoji that would cross 240: it is dropped entirely.
  const std::string ascii(239, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 239 + 4 is 243 bytes, over the limit of 240. The text ends at the emoji: the "t" of "tail"
  // would fit in the one byte left, but nothing after the cut is taken.
  EXPECT_EQ(titleOf(fullScreenWithNames({R"({"appName":")" + ascii + emoji + R"(tail"})"})), ascii);
  // A family emoji is one character of 25 bytes made of several scalars: never split.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                             "\xF0\x9F\x91\xA6";
  const std::string shortPrefix(230, 'b');
  // 10 bytes remain after the prefix, enough for the first four-byte scalar and its three-byte
  // joiner. A cut by scalars would leave that fragment, so the result must be the prefix alone.
  EXPECT_EQ(MacSpacesParser::truncatedToGraphemes(shortPrefix + family, 240), shortPrefix);
  EXPECT_EQ(MacSpacesParser::truncatedToGraphemes(std::string(240, 'c'), 240), std::string(240, 'c'));
  EXPECT_EQ(MacSpacesParser::truncatedToGraphemes(std::string(241, 'c'), 240), std::string(240, 'c'));
  // Exactly 240 bytes of three-byte characters fit.
  std::string kana;
  // 81 characters make 243 bytes, and dropping one leaves 80 characters in exactly 240 bytes.
  for (int i = 0; i < 81; ++i) kana += "ア";
  EXPECT_EQ(MacSpacesParser::truncatedToGraphemes(kana, 240).size(), 240u);
  // The joined text is cut, separators included.
  const std::string longName(120, 'x');
  // The trailing "y" makes the second name different, so it is not merged with the first. The
  // limit then leaves 240 - 120 - 3 = 117 bytes for it after the separator.
  const std::string title = titleOf(fullScreenWithNames(
      {R"({"appName":")" + longName + R"("})", R"({"appName":")" + longName + R"(y"})"}));
  EXPECT_EQ(title, longName + " + " + std::string(117, 'x'));
}

TEST(MacSpacesParserTest, RemovesControlCharacters) {
  // The input holds a tab, DEL, U+0085, U+200E and U+FEFF. The literal is split after the escapes
  // because c, d and e are hexadecimal digits and would otherwise be read as part of them.
  EXPECT_EQ(MacSpacesParser::removingControlCharacters("a\tb\x7F" "c\xC2\x85" "d\xE2\x80\x8E" "e\xEF\xBB\xBF"),
            "abcde");
  EXPECT_EQ(MacSpacesParser::removingControlCharacters("日本語 🙂"), "日本語 🙂");
  EXPECT_EQ(MacSpacesParser::removingControlCharacters("ok\xFF\xC3"), "ok");  // invalid UTF-8 dropped
}

// The monitor list may sit under "Management Data" or directly at the top level, and both shapes
// must give a topology.
TEST(MacSpacesParserTest, ParsesManagementData) {
  const std::string inner = R"({"Monitors":[)" + monitor(kDisplay, "1", {desktop("1")}) + "]}";
  const auto wrapped = parse(R"({"Management Data":)" + inner + "}");
  EXPECT_TRUE(MacSpacesParser::parseManagementData(*wrapped.dictionaryValue(), kDisplay, false));
  const auto bare = parse(inner);
  EXPECT_TRUE(MacSpacesParser::parseManagementData(*bare.dictionaryValue(), kDisplay, false));
  // A "Management Data" that is not a dictionary is read as if it were absent.
  const auto odd = parse(R"({"Management Data":5,"Monitors":[)" + monitor(kDisplay, "1", {desktop("1")}) + "]}");
  EXPECT_TRUE(MacSpacesParser::parseManagementData(*odd.dictionaryValue(), kDisplay, false));
  // allowMain is true here, so the refusals come from the missing or unusable monitor list and not
  // from strict display matching.
  for (const char* bad : {R"({})", R"({"Monitors":{}})", R"({"Management Data":{}})", R"({"Monitors":[1]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(MacSpacesParser::parseManagementData(*parse(bad).dictionaryValue(), kDisplay, true), std::nullopt);
  }
}

TEST(MacSpacesTopologyTest, DesktopNumbersCountDesktopsOnly) {
  MacSpacesTopology topology{kDisplay, 1, {}};
  topology.spaces.push_back({1, "d", false});
  topology.spaces.push_back({2, "f", true});
  topology.spaces.push_back({3, "d", false});
  // Ten more desktops follow the two above, so identifiers 10 to 19 would be numbered from 3
  // upwards. 17 is the eighth of them and gets 2 + 8 = 10; 18 would be the eleventh and gets no
  // number, the same answer as for a full-screen or unknown Space.
  for (std::uint64_t id = 10; id < 20; ++id) topology.spaces.push_back({id, "d", false});
  EXPECT_EQ(desktopNumber(topology, 1), 1);
  EXPECT_EQ(desktopNumber(topology, 3), 2);
  EXPECT_EQ(desktopNumber(topology, 2), std::nullopt);
  EXPECT_EQ(desktopNumber(topology, 17), 10);  // tenth desktop
  EXPECT_EQ(desktopNumber(topology, 18), std::nullopt);
  EXPECT_EQ(desktopNumber(topology, 99), std::nullopt);
}

}  // namespace
}  // namespace vesk::input
