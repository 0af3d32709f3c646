/*
 * Checks the in-memory preferences store, first its plain reads and writes, then the typed read.
 * `get` returns what is stored whatever its kind, while `value` also takes an expected kind and
 * gives nothing for a missing key or another kind. Only the kind mismatch is logged, once per key,
 * which the tests count through a log sink made anew for each case.
 */
#include "core/runtime/PreferencesStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logger.h"

namespace vesk::runtime {
namespace {

TEST(MemoryPreferencesStoreTest, VerifyThatItStoresKindsAndRefusesWhatAFileCouldNotHold) {
  MemoryPreferencesStore store;
  ASSERT_TRUE(store.set("flag", true).ok());
  EXPECT_EQ(store.get("flag"), PropertyValue(true));
  EXPECT_NE(store.get("flag"), PropertyValue(1));
  auto nan = store.set("x", std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error(), PreferencesError::notRepresentable);
  ASSERT_TRUE(store.remove("flag").ok());
  // Empty also shows that the refused NaN left no entry under "x".
  EXPECT_TRUE(store.snapshot().empty());
}

TEST(PreferencesStoreTest, VerifyThatAValueOfTheWrongTypeIsAbsentAndNamedOncePerKey) {
  using Kind = PropertyValue::Kind;
  struct Case {
    Kind expected;
    PropertyValue wrong;
    PropertyValue right;
    const char* expectedName;
  };
  // Kinds are matched strictly, even where a conversion would lose nothing: the integer 1 is not
  // taken as floatingPoint, nor "1700000000" as a number.
  const std::vector<Case> cases = {
      {Kind::boolean, "yes", true, "boolean"},
      {Kind::boolean, 1, false, "boolean"},
      {Kind::integer, true, 7, "integer"},
      {Kind::integer, 1.5, 7, "integer"},
      {Kind::floatingPoint, "1700000000", 1.7e9, "floatingPoint"},
      {Kind::floatingPoint, 1, 2.5, "floatingPoint"},
      {Kind::string, false, "ibus:anthy", "string"},
      {Kind::array, PropertyValue::Dictionary{}, PropertyValue::Array{1}, "array"},
      {Kind::dictionary, PropertyValue::Array{}, PropertyValue::Dictionary{{"a", 1}}, "dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expectedName) + " " + *c.wrong.toJSONText());
    auto sink = std::make_shared<TestLogSink>();
    ScopedLogSink scoped(sink);
    MemoryPreferencesStore store({{"vesk.setting", c.wrong}, {"vesk.right", c.right}});
    // A reader asks on every use; the file was read once, so it is named once.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(store.value("vesk.setting", c.expected), std::nullopt);
    EXPECT_EQ(store.value("vesk.right", c.expected), c.right);
    EXPECT_EQ(store.value("vesk.missing", c.expected), std::nullopt);
    const std::vector<std::string> lines = sink->texts("Preferences");
    // Seven reads came before this: five of the wrong kind, one right and one missing. Just the
    // first wrong one may log.
    ASSERT_EQ(lines.size(), 1u);
    // The space after the key ends it, so a longer key with the same beginning would not match.
    EXPECT_NE(lines[0].find("preferences_value_ignored key=vesk.setting "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(std::string("expected=") + c.expectedName), std::string::npos) << lines[0];
    // The value stays in the file as written: the user's text is not overwritten by a read.
    EXPECT_EQ(store.get("vesk.setting"), c.wrong);
  }
}

}  // namespace
}  // namespace vesk::runtime
