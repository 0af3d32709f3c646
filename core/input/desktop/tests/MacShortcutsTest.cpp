/*
 * Checks two readers of the Mac symbolic hot-key table that differ in strictness. The desktop
 * reader takes a whole table and a desktop number and gives up on anything unusual, while the
 * gesture reader takes one entry and a fallback and tells enabled, disabled and invalid apart.
 * Entries are composed as JSON text and parsed into property values, so number, Boolean and text
 * types reach the readers as they would from a stored table. The default gesture shortcuts are
 * checked at the end.
 */
#include <gtest/gtest.h>

#include "core/input/desktop/MacDesktopShortcut.h"
#include "core/input/desktop/MacSystemShortcut.h"

namespace vesk::input {
namespace {

using runtime::PropertyValue;

// Uses EXPECT because ASSERT needs a function returning void. On failure an empty value is
// returned, so `value()` is not called on an error and the test goes on to report its case name.
PropertyValue parse(const std::string& json) {
  auto value = PropertyValue::fromJSONText(json);
  EXPECT_TRUE(value.ok()) << json;
  return value.ok() ? value.value() : PropertyValue();
}

// The arguments are pasted in as raw JSON, which lets a case pass `1`, `18.5` or quoted text where
// another type is expected. `type` must therefore bring its own quotes.
std::string entry(const std::string& enabled, const std::string& parameters, const std::string& type = "\"standard\"") {
  return R"({"enabled":)" + enabled + R"(,"value":{"type":)" + type + R"(,"parameters":[)" + parameters + "]}}";
}

// `tableJSON` must be a JSON object, since its dictionary is dereferenced without a check.
std::optional<MacDesktopShortcut> desktopShortcut(int n, const std::string& tableJSON) {
  const PropertyValue table = parse(tableJSON);
  return MacDesktopShortcut::fromSymbolicHotKeys(n, *table.dictionaryValue());
}

// Desktop n is looked up under key 117 + n, so 1 reads "118" and 10 reads "127". The second
// parameter is the virtual key and the third the modifier bits: 262144 is 0x40000, control. A real
// number is accepted when it is whole, as 19.0 is.
TEST(MacDesktopShortcutTest, ReadsTheDesktopEntryStrictly) {
  EXPECT_EQ(desktopShortcut(1, R"({"118":)" + entry("true", "65535,18,262144") + "}"),
            (MacDesktopShortcut{18, 0x40000}));
  EXPECT_EQ(desktopShortcut(10, R"({"127":)" + entry("true", "65535,29,1179648") + "}"),
            (MacDesktopShortcut{29, 0x120000}));
  EXPECT_EQ(desktopShortcut(2, R"({"119":)" + entry("true", "65535,19.0,262144") + "}"),
            (MacDesktopShortcut{19, 0x40000}));

  struct Case {
    const char* name;
    int desktop;
    std::string table;
  };
  // Most rows alter one thing in an entry that would otherwise be accepted. Modifiers 8650752 are
  // 0x800000 (fn) + 0x40000, and 2359296 are 0x200000 (numeric pad) + 0x40000; both extra bits are
  // refused here though the gesture reader allows them. Desktops 0 and 11 have good entries
  // exactly where 117 + n would find them, so only a range check on the desktop number can refuse
  // them.
  const std::vector<Case> cases = {
      {"enabled as integer 1", 1, R"({"118":)" + entry("1", "65535,18,262144") + "}"},
      {"disabled", 1, R"({"118":)" + entry("false", "65535,18,262144") + "}"},
      {"no modifiers", 1, R"({"118":)" + entry("true", "65535,18,0") + "}"},
      {"control plus fn", 1, R"({"118":)" + entry("true", "65535,18,8650752") + "}"},
      {"numeric pad bit", 1, R"({"118":)" + entry("true", "65535,18,2359296") + "}"},
      {"modifier key 56", 1, R"({"118":)" + entry("true", "65535,56,262144") + "}"},
      {"key 128", 1, R"({"118":)" + entry("true", "65535,128,262144") + "}"},
      {"negative key", 1, R"({"118":)" + entry("true", "65535,-1,262144") + "}"},
      {"fractional key", 1, R"({"118":)" + entry("true", "65535,18.5,262144") + "}"},
      {"Boolean parameter", 1, R"({"118":)" + entry("true", "true,18,262144") + "}"},
      {"text parameter", 1, R"({"118":)" + entry("true", R"(65535,"18",262144)") + "}"},
      {"two parameters", 1, R"({"118":)" + entry("true", "18,262144") + "}"},
      {"four parameters", 1, R"({"118":)" + entry("true", "65535,18,262144,0") + "}"},
      {"other type", 1, R"({"118":)" + entry("true", "65535,18,262144", "\"custom\"") + "}"},
      {"no value", 1, R"({"118":{"enabled":true}})"},
      {"entry not a dictionary", 1, R"({"118":[1]})"},
      {"missing entry", 2, R"({"118":)" + entry("true", "65535,18,262144") + "}"},
      {"desktop 0", 0, R"({"117":)" + entry("true", "65535,18,262144") + "}"},
      {"desktop 11", 11, R"({"128":)" + entry("true", "65535,18,262144") + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktopShortcut(c.desktop, c.table), std::nullopt);
  }
}

TEST(MacSystemShortcutSettingTest, ReadsGestureEntriesLeniently) {
  // Key 124 differs from the 123 used in the entries, so a result shows whether it was read or
  // fell back.
  const MacSystemShortcut fallback{124, 0x240000};
  using S = MacSystemShortcutSetting;
  struct Case {
    const char* name;
    // None stands for a missing table entry, which reaches the reader as a null pointer.
    std::optional<std::string> entry;
    S expected;
  };
  // A disabled entry is settled before its value is looked at, so junk there does no harm. Any
  // non-zero number enables, even 0.5, so the flag must not be truncated to an integer first. A
  // missing entry or value falls back, but a missing flag or a malformed value is invalid. Keys
  // end at 126, and 1e300 must be range-checked before conversion, because casting it to an
  // integer is undefined.
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, S::enabled(fallback)},
      {"disabled without value", R"({"enabled":false})", S::disabled()},
      {"disabled as integer 0", R"({"enabled":0,"value":"junk"})", S::disabled()},
      {"enabled without value", R"({"enabled":true})", S::enabled(fallback)},
      {"enabled as integer 2", R"({"enabled":2})", S::enabled(fallback)},
      {"enabled as 0.5", R"({"enabled":0.5})", S::enabled(fallback)},
      {"no enabled key", R"({"value":{}})", S::invalid()},
      {"enabled as text", R"({"enabled":"true"})", S::invalid()},
      {"other type", entry("true", "65535,123,262144", "\"custom\""), S::invalid()},
      {"control plus fn", entry("true", "65535,123,8650752"), S::enabled({123, 0x840000})},
      {"empty modifiers", entry("true", "65535,123,0"), S::enabled({123, 0})},
      {"numeric pad", entry("true", "65535,123,2359296"), S::enabled({123, 0x240000})},
      {"truncated real key", entry("true", "65535,123.9,262144"), S::enabled({123, 0x40000})},
      {"key 126", entry("true", "65535,126,262144"), S::enabled({126, 0x40000})},
      {"key 127", entry("true", "65535,127,262144"), S::invalid()},
      {"modifier key 59", entry("true", "65535,59,262144"), S::invalid()},
      {"negative key", entry("true", "65535,-1,262144"), S::invalid()},
      {"caps lock bit", entry("true", "65535,123,65536"), S::invalid()},
      {"negative modifiers", entry("true", "65535,123,-262144"), S::invalid()},
      {"two parameters", entry("true", "123,262144"), S::invalid()},
      {"text parameter", entry("true", R"(65535,"123",262144)"), S::invalid()},
      {"value not a dictionary", R"({"enabled":true,"value":[]})", S::invalid()},
      {"parameters missing", R"({"enabled":true,"value":{"type":"standard"}})", S::invalid()},
      {"huge real key", entry("true", "65535,1e300,262144"), S::invalid()},
      {"entry not a dictionary", "7", S::invalid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.entry) {
      EXPECT_EQ(S::fromSymbolicHotKey(nullptr, fallback), c.expected);
      continue;
    }
    const PropertyValue value = parse(*c.entry);
    EXPECT_EQ(S::fromSymbolicHotKey(&value, fallback), c.expected);
  }
}

// 0x240000 is control (0x40000) plus the numeric-pad bit (0x200000). Keys 123 to 126 are the left,
// right, down and up arrows, so the next desktop lies to the right.
TEST(MacSystemShortcutTest, DefaultShortcutsUseTheArrowKeys) {
  EXPECT_EQ(defaultShortcut(MacSystemGesture::nextDesktop), (MacSystemShortcut{124, 0x240000}));
  EXPECT_EQ(defaultShortcut(MacSystemGesture::previousDesktop), (MacSystemShortcut{123, 0x240000}));
  EXPECT_EQ(defaultShortcut(MacSystemGesture::missionControl), (MacSystemShortcut{126, 0x240000}));
  EXPECT_EQ(defaultShortcut(MacSystemGesture::applicationWindows), (MacSystemShortcut{125, 0x240000}));
}

}  // namespace
}  // namespace vesk::input
