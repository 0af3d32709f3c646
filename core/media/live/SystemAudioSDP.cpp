/*
 * Edits a session description as text: it is split into lines, each audio section is searched for
 * Opus payload types, their format lines are rewritten or inserted, and the lines are joined
 * again. Format parameters are treated as pieces between semicolons, where the host's own keys are
 * dropped and its fixed set is appended. Running the result through again changes nothing more.
 */
#include "core/media/live/SystemAudioSDP.h"

#include <array>
#include <cstddef>
#include <vector>

namespace vesk::media::SystemAudioSDP {
namespace {

constexpr std::string_view kAudioSection = "m=audio ";
constexpr std::string_view kSection = "m=";
constexpr std::string_view kRtpmap = "a=rtpmap:";
// Searched for in a lowercased line, so it must stay in lower case. The leading space stops a
// match inside a longer codec name.
constexpr std::string_view kOpusStereo = " opus/48000/2";

// Replaced by the host's own values, in this order.
constexpr std::array<std::string_view, 5> kOwnedKeys{"stereo", "sprop-stereo", "useinbandfec", "usedtx",
                                                     "maxaveragebitrate"};
// Every key here must also stand in `kOwnedKeys`, otherwise an existing value would be kept and a
// second one appended.
constexpr std::string_view kOwnedParameters = "stereo=1;sprop-stereo=1;useinbandfec=1;usedtx=1;maxaveragebitrate=96000";

// Keeps empty lines, also the one after a final separator: "a\nb\n" gives "a", "b" and "", so
// joining puts the last line break back.
std::vector<std::string> splitLines(std::string_view text, std::string_view separator) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

std::string lowercasedASCII(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Length of the space (Unicode Zs, in UTF-8) or tab that starts `text`, or 0.
std::size_t leadingBlankLength(std::string_view text) {
  static constexpr std::array<std::string_view, 18> kBlanks{
      "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const auto blank : kBlanks) {
    if (text.starts_with(blank)) return blank.size();
  }
  return 0;
}

// Tries the last one, two and three bytes, since no blank in the table is longer. The blank must
// fill the whole tail: in " x" the two-byte tail starts with a blank of length 1, which is no
// match.
std::size_t trailingBlankLength(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if (leadingBlankLength(tail) == length) return length;
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  while (const auto length = leadingBlankLength(text)) text.remove_prefix(length);
  while (const auto length = trailingBlankLength(text)) text.remove_suffix(length);
  return text;
}

// The first non-empty part of the piece split at "="; a piece without "=" is its own key.
std::string_view keyOf(std::string_view piece) {
  std::size_t start = 0;
  // For "=stereo=1" the part before the first "=" is empty, so the key is "stereo". A piece made
  // only of "=" signs comes back whole.
  while (start < piece.size()) {
    const auto end = piece.find('=', start);
    const auto part = piece.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) return part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return piece;
}

bool isOwnedKey(std::string_view key) {
  const auto lower = lowercasedASCII(key);
  for (const auto owned : kOwnedKeys) {
    if (lower == owned) return true;
  }
  return false;
}

// Unowned pieces keep their order and lose the blanks around them: "minptime=10; stereo=0" becomes
// "minptime=10;" followed by the host's parameters.
std::string rewrittenParameters(std::string_view existing) {
  std::string joined;
  std::size_t start = 0;
  // The end of the text acts as a last separator, which puts `start` one past the size and ends
  // the loop. Empty input gives one empty piece, which is skipped.
  while (start <= existing.size()) {
    auto end = existing.find(';', start);
    if (end == std::string_view::npos) end = existing.size();
    const auto piece = trimmed(existing.substr(start, end - start));
    if (!piece.empty() && !isOwnedKey(keyOf(piece))) {
      joined.append(piece).push_back(';');
    }
    start = end + 1;
  }
  joined.append(kOwnedParameters);
  return joined;
}

// Rewrites the audio section lines[begin, end) in place; returns its new end.
std::size_t rewriteAudioSection(std::vector<std::string>& lines, std::size_t begin, std::size_t end) {
  // Copies rather than views, because inserting a line below can move the strings that a view
  // would point into.
  std::vector<std::string> payloadTypes;
  for (std::size_t index = begin; index < end; ++index) {
    const std::string_view line = lines[index];
    if (line.starts_with(kRtpmap) && lowercasedASCII(line).find(kOpusStereo) != std::string::npos) {
      const auto rest = line.substr(kRtpmap.size());
      // The match above contains a space, so one is found here: "a=rtpmap:111 opus/48000/2" gives
      // "111".
      payloadTypes.emplace_back(rest.substr(0, rest.find(' ')));
    }
  }
  for (const auto& payloadType : payloadTypes) {
    // The space at the end keeps payload type 11 from matching the format line of 111.
    const std::string prefix = "a=fmtp:" + payloadType + " ";
    // `end` stands for "not found", as no line of the section has that index.
    std::size_t formatLine = end;
    for (std::size_t index = begin; index < end; ++index) {
      if (lines[index].starts_with(prefix)) {
        formatLine = index;
        break;
      }
    }
    if (formatLine < end) {
      lines[formatLine] = prefix + rewrittenParameters(std::string_view(lines[formatLine]).substr(prefix.size()));
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(begin) + 1, prefix + rewrittenParameters({}));
      // The section has grown by one line. Without this step its last line would be left out of
      // the search for the next payload type.
      ++end;
    }
  }
  return end;
}

}  // namespace

std::string enableOpusStereo(std::string_view sdp) {
  const std::string_view separator = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  auto lines = splitLines(sdp, separator);

  // Splitting and joining at the same separator restores the text exactly, so only the rewritten
  // lines differ from the input.
  std::size_t index = 0;
  while (index < lines.size()) {
    if (!lines[index].starts_with(kAudioSection)) {
      ++index;
      continue;
    }
    std::size_t end = index + 1;
    while (end < lines.size() && !lines[end].starts_with(kSection)) ++end;
    // Continues at the returned end, not the old one, which insertions may have shifted. That line
    // opens the next section, which may be audio too.
    index = rewriteAudioSection(lines, index, end);
  }

  std::string joined;
  joined.reserve(sdp.size() + 256);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    if (line > 0) joined.append(separator);
    joined.append(lines[line]);
  }
  return joined;
}

}  // namespace vesk::media::SystemAudioSDP
