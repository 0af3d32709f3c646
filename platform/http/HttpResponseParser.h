#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <string_view>

#include "platform/http/HttpResponse.h"

namespace vesk::platform::http {

// Reads one HTTP/1.1 response from the bytes of a connection, as they arrive, within fixed
// bounds: the status line and headers together (interim 1xx responses included) may take at
// most `maximumHeaderBytes`, and the body at most `maximumBodyBytes`; the first byte past either
// bound fails the response, so nothing beyond them is ever kept. The body is framed by
// Content-Length, by chunked transfer coding, or by the end of the connection. No content
// coding is undone (the client never asks for one). A value; not thread-safe.
class HttpResponseParser {
 public:
  static constexpr std::size_t kMaximumHeaderBytes = 64 * 1024;

  enum class State {
    reading,   // more bytes are needed
    complete,  // `response()` holds the whole response; later bytes are ignored
    failed     // `failure()` says why; later bytes are ignored
  };
  enum class Failure {
    none,
    notHTTP,         // the bytes are not an HTTP/1.x response, or its framing is contradictory
    headerTooLarge,  // status line and headers exceed `maximumHeaderBytes`
    bodyTooLarge,    // the body exceeds `maximumBodyBytes` (or its Content-Length says it would)
    truncated,       // the connection ended before the response was complete
    stopped          // the body's sink refused a piece
  };

  // `headRequest`: the response to a HEAD request has no body whatever its headers say.
  HttpResponseParser(std::size_t maximumBodyBytes, bool headRequest = false,
                     std::size_t maximumHeaderBytes = kMaximumHeaderBytes);

  // Hands the body to `sink` piece by piece as it arrives instead of keeping it in the response,
  // the pieces within the limit included when the body goes past it; a sink that returns false
  // ends the response (`stopped`). Set before the first byte.
  void streamBodyTo(std::function<bool(std::string_view)> sink) { bodySink_ = std::move(sink); }

  // Consumes the next bytes received. Returns the state after them.
  State feed(std::string_view bytes);
  // The connection ended: a body framed by the end of the connection is complete now, unless
  // `endIsTheServers` is false (the end cannot be told from a cut, as with TLS closed without
  // close_notify); any other incomplete response is `truncated`.
  State finish(bool endIsTheServers = true);

  State state() const { return state_; }
  Failure failure() const { return failure_; }
  // True once any byte was received: a connection closed before that brought no reply at all.
  bool receivedAnything() const { return receivedAnything_; }
  const HttpResponse& response() const { return response_; }
  HttpResponse takeResponse() { return std::move(response_); }

 private:
  enum class Phase { statusLine, headers, body, chunkSize, chunkData, chunkDataEnd, trailers };
  enum class Framing { none, length, chunked, untilClose };

  State fail(Failure failure);
  State complete();
  // Takes one line (without its line ending) from `input` into `line_`; false when the line is
  // not complete yet. Counts the line against `limit` bytes in `counter`.
  bool takeLine(std::string_view& input, std::size_t limit, std::size_t& counter, bool& overLimit);
  // False when the status line begun in `line_` and continued by `more` cannot start "HTTP/1.".
  bool couldBeStatusLine(std::string_view more) const;
  bool acceptStatusLine(std::string_view line);
  bool acceptHeaderLine(std::string_view line);
  State headersEnded();
  bool appendBody(std::string_view bytes);
  State bodyFailure();

  const std::size_t maximumBodyBytes_;
  const std::size_t maximumHeaderBytes_;
  const bool headRequest_;
  State state_ = State::reading;
  Failure failure_ = Failure::none;
  Phase phase_ = Phase::statusLine;
  Framing framing_ = Framing::none;
  bool receivedAnything_ = false;
  std::string line_;
  std::size_t headerBytes_ = 0;
  std::size_t chunkLineBytes_ = 0;
  std::uint64_t remaining_ = 0;  // of the Content-Length body or of the current chunk
  HttpResponse response_;
  std::function<bool(std::string_view)> bodySink_;
  std::size_t bodyBytes_ = 0;
  bool sinkStopped_ = false;
};

}  // namespace vesk::platform::http
