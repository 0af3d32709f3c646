#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/Result.h"

namespace vesk::runtime {

// Every JSON text the host reads from outside (the settings file, the service's replies, the
// tokens read back from the secret store, presence and signaling frames) is parsed here. The
// documents it expects nest a few levels at most; the limit keeps a hostile document from
// exhausting the stack in the parser's callers, which walk, copy and convert the value
// recursively. The size of the text is bounded by whoever reads it (file, HTTP or WebSocket).
inline constexpr std::size_t kMaximumJSONDepth = 64;

enum class JSONReadError {
  malformed,  // not one JSON value (or not UTF-8 inside a string)
  tooDeep     // arrays and objects nested deeper than the limit; nothing was parsed
};

// How deep `text` nests arrays and objects, counted outside strings: 0 for a scalar, 1 for "[]".
// Stops counting and returns `stopAt` once that depth is reached. Linear, no allocation.
std::size_t jsonNestingDepth(std::string_view text, std::size_t stopAt);

// Parses `text` as one JSON value (surrounding white space allowed) unless it nests deeper than
// `maximumDepth`. Never throws.
Result<nlohmann::json, JSONReadError> parseBoundedJSON(std::string_view text,
                                                       std::size_t maximumDepth = kMaximumJSONDepth);

}  // namespace vesk::runtime
