#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::runtime {

// A text argument of a log record as the line shows it (`renderLogFormat` writes every string
// argument through it), so that a reader can always tell a value from the line's own fields: as
// it is when it is printable ASCII (or empty) without spaces, '=', '"' or '\'; otherwise in double
// quotes, with '"' and '\' written as \" and \\, and line breaks, other controls, bytes that are
// not UTF-8 and the characters that reorder a line escaped as `terminalSafeText` does (\xNN,
// \uNNNN). A backslash from outside is always doubled, so an escape the log writes never reads
// like text that was sent.
//
// A value longer than `kMaximumLogValueBytes` shows only its first bytes (cut where a UTF-8
// character begins), quoted, followed outside the quotes by "…(N bytes)" with its whole length: a
// service's 60,000-character error code costs the log a line of ordinary length, and the marker
// stands where no text from outside can (after the closing quote).
inline constexpr std::size_t kMaximumLogValueBytes = 512;
std::string logValueText(std::string_view value);

}  // namespace vesk::runtime
