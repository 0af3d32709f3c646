/*
 * Parses a response incrementally as a state machine: `feed` loops over the input and lets the
 * current phase consume part of it, so a reply may be split at any byte. Lines collect in `line_`
 * until their end arrives, and the blank line after the headers makes `headersEnded` choose how
 * the body is framed. Body bytes pass through `appendBody`, which enforces the limit and either
 * stores them or hands them to the sink. A sink must be set before the first `feed`, and `finish`
 * is called when the connection ends. Once complete or failed, the state no longer changes.
 */
#include "platform/http/HttpResponseParser.h"

#include <algorithm>
#include <optional>

#include "platform/http/HttpRequest.h"
#include "platform/http/HttpToken.h"

namespace vesk::platform::http {
namespace {

// A chunk-size line is a hexadecimal number with optional extensions; nothing needs more.
constexpr std::size_t kMaximumChunkLineBytes = 4096;

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop needs no overflow check.
  // Leading zeros count towards the eighteen.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::uint64_t> hexadecimal(std::string_view text) {
  // Fifteen hexadecimal digits are at most 2^60 - 1, so the sum cannot overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // For "1aF" the value goes 1, then 1 * 16 + 10 = 26, then 26 * 16 + 15 = 431.
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

HttpResponseParser::HttpResponseParser(std::size_t maximumBodyBytes, bool headRequest, std::size_t maximumHeaderBytes)
    : maximumBodyBytes_(maximumBodyBytes), maximumHeaderBytes_(maximumHeaderBytes), headRequest_(headRequest) {}

// Discards the partial response as well, so `response()` is empty after a failure, even when
// headers had already been read.
HttpResponseParser::State HttpResponseParser::fail(Failure failure) {
  state_ = State::failed;
  failure_ = failure;
  line_.clear();
  response_ = {};
  return state_;
}

HttpResponseParser::State HttpResponseParser::complete() {
  state_ = State::complete;
  line_.clear();
  return state_;
}

bool HttpResponseParser::takeLine(std::string_view& input, std::size_t limit, std::size_t& counter, bool& overLimit) {
  const std::size_t end = input.find('\n');
  const std::size_t taken = end == std::string_view::npos ? input.size() : end + 1;
  // The `min` keeps the subtraction from wrapping. With a limit of 4096 and 4090 already counted,
  // 6 bytes are left, so taking 7 sets `overLimit` and consumes nothing.
  if (taken > limit - std::min(limit, counter)) {
    overLimit = true;
    return false;
  }
  counter += taken;
  // An unfinished line stays here, and the next call appends to it.
  line_.append(input.substr(0, taken));
  input.remove_prefix(taken);
  if (end == std::string_view::npos) return false;
  // The line end is removed from the joined line, so a CR and LF that arrived in separate pieces
  // are still handled.
  line_.pop_back();
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

bool HttpResponseParser::couldBeStatusLine(std::string_view more) const {
  constexpr std::string_view kVersion = "HTTP/1.";
  // Seven bytes held were already compared by earlier calls, because `feed` checks each piece
  // before taking it. With fewer, "HT" followed by "TP" passes as the prefix "HTTP", while "HT"
  // followed by "X" does not.
  if (line_.size() >= kVersion.size()) return true;
  std::string start = line_;
  start.append(more.substr(0, kVersion.size() - line_.size()));
  return kVersion.starts_with(start);
}

bool HttpResponseParser::acceptStatusLine(std::string_view line) {
  // "HTTP/1.x 200 reason": the reason may be empty or missing.
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return false;
  }
  const std::optional<std::uint64_t> status = decimal(line.substr(9, 3));
  // Twelve characters is the shortest form, as in "HTTP/1.1 200". A fourth digit, as in "HTTP/1.1
  // 2000", fails because a space must follow the status.
  if (!status || *status < 100 || (line.size() > 12 && line[12] != ' ')) return false;
  response_.status = static_cast<int>(*status);
  return true;
}

// Needs a non-empty line, since it reads `front()`; `feed` handles empty lines before calling it.
bool HttpResponseParser::acceptHeaderLine(std::string_view line) {
  // A folded continuation line is obsolete and ambiguous; a bare CR or a NUL is not text.
  if (line.front() == ' ' || line.front() == '\t') return false;
  if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return false;
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (!isHttpToken(name)) return false;
  // Names are stored in lower case because `headersEnded` compares them exactly.
  response_.headers.emplace_back(HttpRequest::lowerCase(name), std::string(trimmed(line.substr(colon + 1))));
  return true;
}

HttpResponseParser::State HttpResponseParser::headersEnded() {
  // The status is set by now: the headers phase is entered only after `acceptStatusLine`
  // succeeded.
  const int status = *response_.status;
  if (status < 200) {
    // An interim response (100 Continue and the like); the final one follows.
    response_ = {};
    // `headerBytes_` is not reset, so a run of interim responses shares one budget and cannot go
    // on endlessly.
    phase_ = Phase::statusLine;
    return state_;
  }
  // These replies have no body, so their framing headers are not even examined.
  if (headRequest_ || status == 204 || status == 304) return complete();

  std::string transferCoding;
  std::optional<std::uint64_t> length;
  bool hasLength = false;
  for (const auto& [name, value] : response_.headers) {
    if (name == "transfer-encoding") {
      transferCoding = value;
    } else if (name == "content-length") {
      // Repeated or listed lengths must agree.
      std::string_view rest = value;
      while (true) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::uint64_t> one = decimal(trimmed(rest.substr(0, comma)));
        // "5, 5" yields 5, while "5, 6" fails, and so does "5," because its last item is empty.
        // The check also spans repeated headers, as `length` outlives the loop.
        if (!one || (hasLength && length != one)) return fail(Failure::notHTTP);
        length = one;
        hasLength = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  // A transfer coding takes precedence over any length read above.
  if (!transferCoding.empty()) {
    const std::size_t comma = transferCoding.rfind(',');
    const std::string last =
        HttpRequest::lowerCase(trimmed(comma == std::string::npos ? transferCoding : transferCoding.substr(comma + 1)));
    // Chunked must be the final coding; with any other the body runs to the end of the connection.
    framing_ = last == "chunked" ? Framing::chunked : Framing::untilClose;
    phase_ = framing_ == Framing::chunked ? Phase::chunkSize : Phase::body;
    return state_;
  }
  if (hasLength) {
    // A streamed body still hands its sink what lies within the limit before it ends.
    if (*length > maximumBodyBytes_ && !bodySink_) return fail(Failure::bodyTooLarge);
    // Must complete here: the body phase acts only on further input, and none may come.
    if (*length == 0) return complete();
    framing_ = Framing::length;
    remaining_ = *length;
    phase_ = Phase::body;
    return state_;
  }
  framing_ = Framing::untilClose;
  phase_ = Phase::body;
  return state_;
}

bool HttpResponseParser::appendBody(std::string_view bytes) {
  // `bodyBytes_` never exceeds the maximum, so this cannot wrap. With a limit of 10 and 8 bytes
  // counted, a piece of 5 is over: a sink gets the first 2 and the call returns false, while
  // without a sink nothing of the piece is stored.
  const bool over = bytes.size() > maximumBodyBytes_ - bodyBytes_;
  if (bodySink_) {
    // The sink gets every byte within the limit, then the exchange ends.
    const std::string_view within = over ? bytes.substr(0, maximumBodyBytes_ - bodyBytes_) : bytes;
    bodyBytes_ += within.size();
    if (!within.empty() && !bodySink_(within)) {
      sinkStopped_ = true;
      return false;
    }
    return !over;
  }
  if (over) return false;
  bodyBytes_ += bytes.size();
  response_.body.append(bytes);
  return true;
}

// `appendBody` returns false both for an excess and for a refusing sink; the flag tells them
// apart.
HttpResponseParser::State HttpResponseParser::bodyFailure() {
  return fail(sinkStopped_ ? Failure::stopped : Failure::bodyTooLarge);
}

HttpResponseParser::State HttpResponseParser::feed(std::string_view input) {
  if (!input.empty()) receivedAnything_ = true;
  while (state_ == State::reading && !input.empty()) {
    bool overLimit = false;
    switch (phase_) {
      case Phase::statusLine:
      case Phase::headers:
      case Phase::trailers: {
        // Something that is not HTTP is refused at its first bytes, not after 64 KiB of them.
        // Only the bytes within the header budget are looked at, so the verdict is the same however
        // the bytes are split: a byte past the budget fails the reply as too large, never as not HTTP.
        if (phase_ == Phase::statusLine &&
            !couldBeStatusLine(input.substr(0, maximumHeaderBytes_ - std::min(maximumHeaderBytes_, headerBytes_)))) {
          return fail(Failure::notHTTP);
        }
        if (!takeLine(input, maximumHeaderBytes_, headerBytes_, overLimit)) {
          if (overLimit) return fail(Failure::headerTooLarge);
          // Leaves the switch, not the loop; the input is used up, so the loop ends by itself.
          break;
        }
        std::string line = std::move(line_);
        // A moved-from string need not be empty, and the next line is appended to this one.
        line_.clear();
        if (phase_ == Phase::statusLine) {
          if (!acceptStatusLine(line)) return fail(Failure::notHTTP);
          phase_ = Phase::headers;
        } else if (line.empty()) {
          if (phase_ == Phase::trailers) return complete();
          // While still reading, `headersEnded` has already set the next phase, and the loop goes
          // on with the rest of the input.
          if (headersEnded() != State::reading) return state_;
        } else if (phase_ == Phase::headers && !acceptHeaderLine(line)) {
          return fail(Failure::notHTTP);
        }
        break;
      }
      case Phase::body: {
        if (framing_ == Framing::untilClose) {
          if (!appendBody(input)) return bodyFailure();
          input = {};
          break;
        }
        // Bytes beyond the declared length are never appended; they stay unread when the response
        // completes.
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
        if (!appendBody(input.substr(0, taken))) return bodyFailure();
        input.remove_prefix(taken);
        remaining_ -= taken;
        if (remaining_ == 0) return complete();
        break;
      }
      case Phase::chunkSize: {
        if (!takeLine(input, kMaximumChunkLineBytes, chunkLineBytes_, overLimit)) {
          if (overLimit) return fail(Failure::notHTTP);
          break;
        }
        // The budget applies to each size line separately, unlike the header budget, which
        // accumulates.
        chunkLineBytes_ = 0;
        std::string_view line = line_;
        // Extensions are cut off, so "1a;x=y" gives 26. Without a semicolon `find` returns `npos`
        // and the whole line is kept.
        line = trimmed(line.substr(0, line.find(';')));
        const std::optional<std::uint64_t> size = hexadecimal(line);
        // Cleared only after parsing, because `line` is a view into it.
        line_.clear();
        if (!size) return fail(Failure::notHTTP);
        if (*size == 0) {
          // The zero chunk ends the data, but the response completes only at the blank line after
          // the trailers. Trailer lines are dropped, yet count towards the header budget.
          phase_ = Phase::trailers;
        } else if (*size > maximumBodyBytes_ - bodyBytes_ && !bodySink_) {
          // A streamed body still hands its sink what lies within the limit, as with a length.
          return fail(Failure::bodyTooLarge);
        } else {
          remaining_ = *size;
          phase_ = Phase::chunkData;
        }
        break;
      }
      case Phase::chunkData: {
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
        if (!appendBody(input.substr(0, taken))) return bodyFailure();
        input.remove_prefix(taken);
        remaining_ -= taken;
        if (remaining_ == 0) phase_ = Phase::chunkDataEnd;
        break;
      }
      case Phase::chunkDataEnd: {
        // Exactly a line end (CR LF, or a bare LF) follows a chunk's data.
        const char c = input.front();
        input.remove_prefix(1);
        // The counter, zero since the size line was read, serves here as a flag that the CR was
        // seen, so the LF may come in a later piece. A second CR fails.
        if (c == '\r' && chunkLineBytes_ == 0) {
          chunkLineBytes_ = 1;
          break;
        }
        if (c != '\n') return fail(Failure::notHTTP);
        // Back to zero, so the next size line starts with its full budget.
        chunkLineBytes_ = 0;
        phase_ = Phase::chunkSize;
        break;
      }
    }
  }
  return state_;
}

HttpResponseParser::State HttpResponseParser::finish(bool endIsTheServers) {
  if (state_ != State::reading) return state_;
  // Only this framing has no end mark of its own; a length or chunked body still being read was
  // cut short.
  if (phase_ == Phase::body && framing_ == Framing::untilClose && endIsTheServers) return complete();
  return fail(Failure::truncated);
}

}  // namespace vesk::platform::http
