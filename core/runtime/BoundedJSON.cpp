/*
 * Measures nesting with a flat scan before the parser sees the text, so one that nests too deep is
 * refused before any value is built.
 */
#include "core/runtime/BoundedJSON.h"

namespace vesk::runtime {

std::size_t jsonNestingDepth(std::string_view text, std::size_t stopAt) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // A backslash shields exactly one character: in "a\"[" the inner quote does not end the
      // string, so the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest >= stopAt) return stopAt;
        }
        break;
      case ']':
      case '}':
        // An unbalanced closer makes the text malformed; the parser says so.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

Result<nlohmann::json, JSONReadError> parseBoundedJSON(std::string_view text, std::size_t maximumDepth) {
  // Scanning to one past the limit tells "at" from "over": with 64, depth 64 passes and 65 fails.
  if (jsonNestingDepth(text, maximumDepth + 1) > maximumDepth) return fail(JSONReadError::tooDeep);
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return fail(JSONReadError::malformed);
  return json;
}

}  // namespace vesk::runtime
