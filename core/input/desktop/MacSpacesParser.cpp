/*
 * Picks one display out of a property-list structure and builds its list of Spaces with titles and
 * the current id. `parseManagementData` unwraps the outer dictionary and hands the monitors to
 * `parseManagedDisplaySpaces`, which selects the monitor, reads the ids through `spaceIdentifier`
 * and names each Space. Titles of full-screen Spaces are made from application names, cleaned
 * first and cut to length last. Structural failures return none at once, whereas an unusable
 * application name is merely skipped. Nothing is shared between calls.
 */
#include "core/input/desktop/MacSpacesParser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace vesk::input {
namespace {

using runtime::PropertyValue;

constexpr std::string_view kDesktopTitle = "デスクトップ";
constexpr std::string_view kFullScreenTitle = "フルスクリーン";
// Limits the tiles looked at, not the names gathered: a tile without a usable name still takes one
// of the four places.
constexpr std::size_t kMaximumTiles = 4;

const PropertyValue* find(const PropertyValue::Dictionary& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

const PropertyValue::Dictionary* findDictionary(const PropertyValue::Dictionary& dictionary, const std::string& key) {
  const PropertyValue* value = find(dictionary, key);
  return value ? value->dictionaryValue() : nullptr;
}

// An array whose every element is a dictionary; none otherwise.
std::optional<std::vector<const PropertyValue::Dictionary*>> arrayOfDictionaries(const PropertyValue* value) {
  const PropertyValue::Array* array = value ? value->arrayValue() : nullptr;
  if (!array) return std::nullopt;
  // These pointers borrow from the array passed in, so the result must not outlive it.
  std::vector<const PropertyValue::Dictionary*> out;
  out.reserve(array->size());
  for (const PropertyValue& element : *array) {
    const auto* dictionary = element.dictionaryValue();
    if (!dictionary) return std::nullopt;
    out.push_back(dictionary);
  }
  return out;
}

// "ManagedSpaceID" decides whenever it is present, even when it is unusable.
std::optional<std::uint64_t> identifierOf(const PropertyValue::Dictionary& dictionary) {
  if (const PropertyValue* managed = find(dictionary, "ManagedSpaceID")) {
    return MacSpacesParser::spaceIdentifier(managed);
  }
  return MacSpacesParser::spaceIdentifier(find(dictionary, "id64"));
}

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  // `from_chars` accepts no plus sign, so one is removed by hand. The digit test after it refuses
  // a second sign: "+42" gives 42, "++42" gives none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number above the 64-bit range sets `error`; trailing text such as in "42x" leaves `end`
  // short of the text's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Joins the distinct names of the tiled applications in tile order, for example "A + B". Missing
// or malformed tile data leaves the list empty, and the fixed title is used instead of failing the
// parse.
std::string fullScreenTitle(const PropertyValue::Dictionary& space) {
  std::vector<std::string> names;
  if (const auto* manager = findDictionary(space, "TileLayoutManager")) {
    if (const auto tiles = arrayOfDictionaries(find(*manager, "TileSpaces"))) {
      for (std::size_t i = 0; i < tiles->size() && i < kMaximumTiles; ++i) {
        const PropertyValue* appName = find(*(*tiles)[i], "appName");
        const std::string* text = appName ? appName->stringValue() : nullptr;
        if (!text) continue;
        std::string cleaned = MacSpacesParser::removingControlCharacters(*text);
        // Duplicates are compared after cleaning, so two tiles of one application, or names
        // differing only in removed characters, appear once.
        if (cleaned.empty() || std::find(names.begin(), names.end(), cleaned) != names.end()) continue;
        names.push_back(std::move(cleaned));
      }
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += " + ";
    joined += names[i];
  }
  // The limit applies to the joined text including the separators, so the cut may fall inside a
  // later name.
  std::string title = MacSpacesParser::truncatedToGraphemes(joined, MacSpacesParser::kMaximumTitleBytes);
  return title.empty() ? std::string(kFullScreenTitle) : title;
}

}  // namespace

std::optional<std::uint64_t> MacSpacesParser::spaceIdentifier(const PropertyValue* value) {
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> id;
  switch (value->kind()) {
    case PropertyValue::Kind::integer:
      // A negative number leaves `id` empty.
      if (*value->integerValue() >= 0) id = static_cast<std::uint64_t>(*value->integerValue());
      break;
    case PropertyValue::Kind::floatingPoint: {
      // A real number counts through its decimal text: only whole numbers in range parse.
      const double d = *value->doubleValue();
      // The upper bound is 2^64 as a double; testing it first keeps the cast defined.
      if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) {
        id = static_cast<std::uint64_t>(d);
      }
      break;
    }
    case PropertyValue::Kind::string:
      id = parseUnsignedDecimal(*value->stringValue());
      break;
    case PropertyValue::Kind::boolean:
    case PropertyValue::Kind::array:
    case PropertyValue::Kind::dictionary:
      break;
  }
  // An empty `id` does not equal 0 and is returned as it is, so both cases end as none.
  if (id == std::uint64_t{0}) return std::nullopt;
  return id;
}

std::string MacSpacesParser::removingControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past one whole sequence and sets `c` negative for ill-formed bytes. `start` keeps
    // the sequence's first byte so that the original bytes can be copied below.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // not UTF-8: dropped
    const std::int8_t type = u_charType(c);
    // The zero-width joiner is a format character, so an emoji built with it falls apart into its
    // components.
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string MacSpacesParser::truncatedToGraphemes(std::string_view text, std::size_t maximumBytes) {
  if (text.size() <= maximumBytes) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // The UText reads `text` in place, so those bytes must stay valid until the iteration is over.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Remains 0, giving an empty result, when ICU reports an error at the start or the first cluster
  // alone exceeds the limit.
  std::size_t cut = 0;
  if (U_SUCCESS(status)) {
    breaks->setText(utext, status);
    // Boundaries of a UTF-8 UText are byte offsets.
    for (std::int32_t boundary = breaks->first(); boundary != icu::BreakIterator::DONE && U_SUCCESS(status);
         boundary = breaks->next()) {
      // Boundaries ascend, so the last one within the limit wins. With a limit of 240, one 1-byte
      // character followed by 3-byte ones is cut at 238, as the next boundary is 241.
      if (static_cast<std::size_t>(boundary) > maximumBytes) break;
      cut = static_cast<std::size_t>(boundary);
    }
  }
  utext_close(utext);
  return std::string(text.substr(0, cut));
}

std::optional<MacSpacesTopology> MacSpacesParser::parseManagedDisplaySpaces(const PropertyValue::Array& monitors,
                                                                           const std::string& displayID,
                                                                           bool allowMainFallback) {
  // Gathers every match instead of stopping at the first, so that an ambiguous identifier can be
  // told from a unique one below.
  auto collect = [&monitors](const std::string& wanted) {
    std::vector<const PropertyValue::Dictionary*> found;
    for (const PropertyValue& monitor : monitors) {
      const auto* dictionary = monitor.dictionaryValue();
      if (!dictionary) continue;
      const PropertyValue* identifier = find(*dictionary, "Display Identifier");
      const std::string* text = identifier ? identifier->stringValue() : nullptr;
      if (text && *text == wanted) found.push_back(dictionary);
    }
    return found;
  };
  std::vector<const PropertyValue::Dictionary*> found = collect(displayID);
  // The fallback applies only to zero matches; two entries with the requested identifier are
  // refused, not replaced by "Main".
  if (found.empty() && allowMainFallback) found = collect("Main");
  if (found.size() != 1) return std::nullopt;
  const PropertyValue::Dictionary& monitor = *found.front();

  const auto spaces = arrayOfDictionaries(find(monitor, "Spaces"));
  if (!spaces || spaces->empty() || spaces->size() > kMaximumSpaces) return std::nullopt;
  const auto* currentSpace = findDictionary(monitor, "Current Space");
  if (!currentSpace) return std::nullopt;
  const std::optional<std::uint64_t> currentID = identifierOf(*currentSpace);
  if (!currentID) return std::nullopt;

  MacSpacesTopology topology{displayID, *currentID, {}};
  topology.spaces.reserve(spaces->size());
  std::set<std::uint64_t> seen;
  int desktops = 0;
  for (const PropertyValue::Dictionary* space : *spaces) {
    const std::optional<std::uint64_t> id = identifierOf(*space);
    // `insert` reports false for an id already seen, so a repeated id rejects the whole display.
    if (!id || !seen.insert(*id).second) return std::nullopt;
    const PropertyValue* type = find(*space, "type");
    // A missing type leaves `kind` empty, which equals neither 0 nor 4 and so ends in the refusal
    // below.
    const std::optional<std::int64_t> kind = type ? type->integerValue() : std::nullopt;
    if (kind == 0) {
      ++desktops;
      // The number counts desktops only: for desktop, full screen, desktop the last title ends in
      // 2. `desktopNumber` counts the same way.
      topology.spaces.push_back({*id, std::string(kDesktopTitle) + std::to_string(desktops), false});
    } else if (kind == 4) {
      topology.spaces.push_back({*id, fullScreenTitle(*space), true});
    } else {
      return std::nullopt;
    }
  }
  // Can only be checked after the loop, once `seen` holds every id.
  if (!seen.contains(*currentID)) return std::nullopt;
  return topology;
}

std::optional<MacSpacesTopology> MacSpacesParser::topology(const PropertyValue::Array& monitors,
                                                           const std::string& displayID, bool allowMainFallback) {
  return parseManagedDisplaySpaces(monitors, displayID, allowMainFallback);
}

std::optional<MacSpacesTopology> MacSpacesParser::parseManagementData(const PropertyValue::Dictionary& managedSpaces,
                                                                     const std::string& displayID,
                                                                     bool allowMainFallback) {
  const PropertyValue::Dictionary* data = findDictionary(managedSpaces, "Management Data");
  if (!data) data = &managedSpaces;
  const PropertyValue* monitors = find(*data, "Monitors");
  const PropertyValue::Array* array = monitors ? monitors->arrayValue() : nullptr;
  if (!array) return std::nullopt;
  // `parseManagedDisplaySpaces` skips entries that are not dictionaries, so this stricter rule has
  // to be enforced before the call.
  for (const PropertyValue& monitor : *array) {
    if (!monitor.dictionaryValue()) return std::nullopt;  // "Monitors" must be an array of dictionaries
  }
  return parseManagedDisplaySpaces(*array, displayID, allowMainFallback);
}

}  // namespace vesk::input
