/*
 * Checks how key codes and input source descriptions are turned into an input mode, and how those
 * modes are stored as JSON. A requested mode is either Japanese or Latin, while an observed mode
 * can also be uncertain, and several tests guard that difference. The classifier works from three
 * optional strings, and the snapshot carries the mode together with the same kind of strings.
 * Absent and empty strings must stay distinct in comparison and in decoding.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/input/AppleInputSourceModeClassifier.h"
#include "core/input/InputSourceSnapshot.h"
#include "core/input/JISKeyboardMap.h"

namespace vesk::input {
namespace {

using M = ObservedInputMode;
using S = std::optional<std::string>;

// Two codes lead to each intent. 140 lies between mapped codes and gives nothing, so the mapping
// cannot be replaced by a range check.
TEST(JISKeyboardMapTest, InputModeKeysNameAnIntent) {
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(144), InputModeIntent::japanese);
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(138), InputModeIntent::japanese);
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(139), InputModeIntent::latin);
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(145), InputModeIntent::latin);
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(140), std::nullopt);
  EXPECT_EQ(JISKeyboardMap::inputModeIntent(4), std::nullopt);
}

TEST(AppleInputSourceModeClassifierTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    S id, language, mode;
    M expected;
  };
  // The rows with conflicting hints fix the order of the rules. A Roman marker in the identifier
  // beats the language ja, and ja in turn beats "abc" in the identifier. A Japanese identifier
  // beats the language en. The language must be exactly ja apart from case, so ja-JP alone stays
  // uncertain. In the last row U+212A, the Kelvin sign, lower-cases to a plain k and so completes
  // "kotoeri"; lower-casing ASCII alone would miss it.
  const std::vector<Case> cases = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, M::uncertain},
      {"alphanumeric mode of a Japanese method", "com.apple.inputmethod.Kotoeri.RomajiTyping.ROMAN", "ja",
       std::nullopt, M::latin},
      {"Japanese mode of the same method", "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "ja",
       std::nullopt, M::japanese},
      {"ABC layout in capitals", "COM.APPLE.KEYLAYOUT.ABC", "en", std::nullopt, M::latin},
      {"unknown words, Japanese language", "org.example.layout", "ja", std::nullopt, M::japanese},
      {"unknown words, other language", "org.example.layout", "fr", std::nullopt, M::uncertain},
      {"unknown words, English", "org.example.layout", "en", std::nullopt, M::latin},
      {"mode id ends in .roman", std::nullopt, std::nullopt, "com.example.Roman", M::latin},
      {"mode id romaji.roman inside", "x", std::nullopt, "com.x.romaji.roman.extra", M::latin},
      {"mode id says japanese", "org.example", "en", "com.apple.inputmethod.Japanese.Hiragana", M::japanese},
      {"kotoeri identifier", "com.apple.inputmethod.kotoeri", "en", std::nullopt, M::japanese},
      {"language in capitals", std::nullopt, "JA", std::nullopt, M::japanese},
      {"id contains roman", "com.example.romanized.layout", "ja-Latn", std::nullopt, M::latin},
      {"mode id contains roman", "org.example", "de", "com.example.roman.x", M::latin},
      {"Japanese identifier beats English language", "com.example.japanese", "en", std::nullopt, M::japanese},
      {"ja language beats abc identifier", "com.example.abc", "ja", std::nullopt, M::japanese},
      {"regional language is not ja", std::nullopt, "ja-JP", std::nullopt, M::uncertain},
      {"non-ASCII capitals are lower-cased too", "org.example.\u212Aotoeri", std::nullopt, std::nullopt,
       M::japanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppleInputSourceModeClassifier::classify(c.id, c.language, c.mode), c.expected);
  }
}

// An absent language and an empty one are different values, so a change from one to the other
// counts as a new snapshot.
TEST(InputSourceSnapshotTest, EqualityTellsAbsentFromEmpty) {
  EXPECT_EQ(InputSourceSnapshot::empty(), (InputSourceSnapshot{M::uncertain, std::nullopt, std::nullopt, std::nullopt}));
  const InputSourceSnapshot absent{M::latin, "abc", std::nullopt, std::nullopt};
  const InputSourceSnapshot empty{M::latin, "abc", "", std::nullopt};
  EXPECT_NE(absent, empty);
}

TEST(InputSourceSnapshotTest, JSONCoding) {
  const InputSourceSnapshot full{M::japanese, "com.apple.inputmethod.Kotoeri.Japanese", "ja", "Hiragana"};
  // The JSON library sorts object keys by default, so the expected text is in alphabetical order
  // and not in the order of the members.
  const nlohmann::json encoded = full;
  EXPECT_EQ(encoded.dump(),
            R"({"inputModeID":"Hiragana","language":"ja","mode":"japanese","sourceID":"com.apple.inputmethod.Kotoeri.Japanese"})");
  EXPECT_EQ(encoded.get<InputSourceSnapshot>(), full);

  // Absent strings are left out of the object and not written as null. Only the mode is always
  // present.
  EXPECT_EQ(nlohmann::json(InputSourceSnapshot::empty()).dump(), R"({"mode":"uncertain"})");
  EXPECT_EQ(nlohmann::json::parse(R"({"mode":"uncertain"})").get<InputSourceSnapshot>(), InputSourceSnapshot::empty());
  // Decoding keeps an empty string as a present value, in line with the equality rule above.
  const auto withEmpty = nlohmann::json::parse(R"({"mode":"latin","language":""})").get<InputSourceSnapshot>();
  EXPECT_EQ(withEmpty.language, std::optional<std::string>(""));

  // The mode is required, must be text and must match in case. The other fields may be missing,
  // but a present one of the wrong type is an error. The base exception class is expected because
  // these inputs fail in different ways.
  for (const char* bad : {R"({})", R"({"mode":"Latin"})", R"({"mode":"unknown"})", R"({"mode":1})",
                          R"({"mode":"latin","sourceID":5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(nlohmann::json::parse(bad).get<InputSourceSnapshot>(), nlohmann::json::exception);
  }
}

// "uncertain" can be observed but not requested. It therefore has no intent, corresponds to
// neither intent, and makes JSON decoding throw where the raw lookup returns an empty optional.
TEST(InputModeIntentTest, RawValuesAndCorrespondence) {
  EXPECT_EQ(inputModeIntentFromRaw("latin"), InputModeIntent::latin);
  EXPECT_EQ(inputModeIntentFromRaw("uncertain"), std::nullopt);
  EXPECT_EQ(observedInputModeFromRaw("uncertain"), M::uncertain);
  EXPECT_EQ(observedInputModeFromRaw("Japanese"), std::nullopt);
  EXPECT_TRUE(corresponds(M::latin, InputModeIntent::latin));
  EXPECT_TRUE(corresponds(M::japanese, InputModeIntent::japanese));
  EXPECT_FALSE(corresponds(M::japanese, InputModeIntent::latin));
  EXPECT_FALSE(corresponds(M::uncertain, InputModeIntent::latin));
  EXPECT_FALSE(corresponds(M::uncertain, InputModeIntent::japanese));
  EXPECT_EQ(nlohmann::json(InputModeIntent::japanese).dump(), R"("japanese")");
  EXPECT_THROW(nlohmann::json::parse(R"("uncertain")").get<InputModeIntent>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vesk::input
