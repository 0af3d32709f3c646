#pragma once

#include <string>
#include <string_view>

namespace vesk::runtime {

// `text` made safe to print on one line of a log or a terminal, for text that comes from outside
// (a service's error code, a device name). Escaped, so the reader still sees what was sent:
// - every byte that is not part of well-formed UTF-8, and every C0 control and DEL (line breaks
//   included), as "\xNN";
// - the C1 controls U+0080..U+009F (U+009B starts a terminal command like ESC [), the line and
//   paragraph separators U+2028 and U+2029, and the bidirectional controls that reorder how the
//   rest of a line is shown: the embeddings and overrides U+202A..U+202E, the isolates
//   U+2066..U+2069 and the marks U+200E, U+200F and U+061C, as "\uNNNN".
// The marks are included because in a line of key=value pairs even a mark moves the neutral
// characters around it ("=", digits, spaces) and so can make one value read as another; a real
// name only loses an invisible character. Everything else, other scripts included, is kept.
std::string terminalSafeText(std::string_view text);

}  // namespace vesk::runtime
