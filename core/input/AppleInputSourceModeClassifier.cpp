/*
 * Sorts an input source into Latin, Japanese or uncertain by a fixed list of text tests. The three
 * strings are first lower-cased, then tested from the most specific hint to the weakest, and the
 * first match returns. The order is therefore part of the result: moving a test can change the
 * answer for sources that match several.
 */
#include "core/input/AppleInputSourceModeClassifier.h"

#include <algorithm>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vesk::input {
namespace {

// Full Unicode lower-casing (locale independent): a few non-ASCII letters lower-case to ASCII
// ones, and the tests below must see them as the system's own comparison would.
std::string lowered(const std::optional<std::string>& text) {
  // An empty string matches none of the tests below, so an absent value never decides.
  if (!text) return {};
  const bool ascii = std::all_of(text->begin(), text->end(), [](char c) { return (c & 0x80) == 0; });
  std::string out;
  if (ascii) {
    out = *text;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The root locale keeps the result independent of the user's language; under Turkish rules 'I'
  // would not become 'i'. The Kelvin sign, for one, lower-cases to plain 'k'.
  icu::UnicodeString::fromUTF8(*text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ObservedInputMode AppleInputSourceModeClassifier::classify(const std::optional<std::string>& sourceID,
                                                           const std::optional<std::string>& language,
                                                           const std::optional<std::string>& inputModeID) {
  const std::string id = lowered(sourceID);
  const std::string lang = lowered(language);
  const std::string modeID = lowered(inputModeID);

  if (id.ends_with(".roman")) return ObservedInputMode::latin;
  if (modeID.ends_with(".roman")) return ObservedInputMode::latin;
  if (contains(modeID, "romaji.roman")) return ObservedInputMode::latin;
  if (contains(id, "japanese")) return ObservedInputMode::japanese;
  if (contains(modeID, "japanese")) return ObservedInputMode::japanese;
  if (contains(id, "kotoeri")) return ObservedInputMode::japanese;
  // An exact comparison: "ja-jp" does not match here and goes on to the weaker Latin tests.
  if (lang == "ja") return ObservedInputMode::japanese;
  if (contains(id, "abc")) return ObservedInputMode::latin;
  if (contains(id, "roman")) return ObservedInputMode::latin;
  if (contains(modeID, "roman")) return ObservedInputMode::latin;
  if (lang == "en") return ObservedInputMode::latin;
  return ObservedInputMode::uncertain;
}

}  // namespace vesk::input
