#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/input/desktop/MacSpacesTopology.h"
#include "core/runtime/PropertyValue.h"

namespace vesk::input {

// Turns the window server's description of its managed display Spaces (a property-list structure)
// into the topology of one display. Strict: any structure it does not fully understand yields no
// topology at all, so callers report Spaces as unavailable rather than show a partial list.
// Pure and safe from any thread.
namespace MacSpacesParser {

// Longest full-screen title, in UTF-8 bytes; longer ones are cut at a character boundary.
inline constexpr std::size_t kMaximumTitleBytes = 240;
inline constexpr std::size_t kMaximumSpaces = 64;

// `monitors`: the window server's array of monitor dictionaries. Exactly one entry must carry
// `displayID` as its "Display Identifier"; when none does and `allowMainFallback` is set, the
// one entry marked "Main" (shared by all displays) is used instead. The topology always carries
// the requested `displayID`.
std::optional<MacSpacesTopology> parseManagedDisplaySpaces(const runtime::PropertyValue::Array& monitors,
                                                           const std::string& displayID, bool allowMainFallback);
// The same operation under the name the Spaces reader uses.
std::optional<MacSpacesTopology> topology(const runtime::PropertyValue::Array& monitors, const std::string& displayID,
                                          bool allowMainFallback);

// A whole managed-Spaces dictionary: its "Management Data" dictionary when present (else the
// dictionary itself) must hold "Monitors" as an array.
std::optional<MacSpacesTopology> parseManagementData(const runtime::PropertyValue::Dictionary& managedSpaces,
                                                     const std::string& displayID, bool allowMainFallback);

// A Space identifier given as a number or as decimal text (digits, an optional leading "+").
// None for an absent value (null), a Boolean, anything else that is not a whole number in the
// unsigned 64-bit range, and 0.
std::optional<std::uint64_t> spaceIdentifier(const runtime::PropertyValue* value);

// `text` without its control and format characters (general categories Cc and Cf). Bytes that are
// not valid UTF-8 are dropped as well, so the result is always valid UTF-8.
std::string removingControlCharacters(std::string_view text);

// The longest prefix of `text` made of whole user-perceived characters (grapheme clusters) whose
// UTF-8 length is at most `maximumBytes`.
std::string truncatedToGraphemes(std::string_view text, std::size_t maximumBytes);

}  // namespace MacSpacesParser

}  // namespace vesk::input
