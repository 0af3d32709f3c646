#include "core/pad/input/CommittedTextPieces.h"

#include "core/runtime/UTF8.h"

namespace vesk::pad {

std::vector<std::string> committedTextPieces(std::string_view text) {
  std::vector<std::string> pieces;
  if (!runtime::isValidUTF8(text)) return pieces;
  std::size_t start = 0;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = runtime::utf8SequenceLength(text, i);
    // Four bytes of UTF-8 are a character beyond the basic plane: two UTF-16 units.
    const std::size_t characterUnits = length == 4 ? 2 : 1;
    if (units + characterUnits > kMaximumCommittedTextUnits) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      units = 0;
    }
    units += characterUnits;
    i += length;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace vesk::pad
