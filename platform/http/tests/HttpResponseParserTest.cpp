#include "platform/http/HttpResponseParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::platform::http {
namespace {

using State = HttpResponseParser::State;
using Failure = HttpResponseParser::Failure;

struct Outcome {
  State state;
  Failure failure;
  std::optional<int> status;
  std::string body;
};

// Feeds `bytes` in slices of `slice` bytes, then ends the connection when `close` says so.
Outcome parse(const std::string& bytes, std::size_t slice, bool close, std::size_t maximumBody = 64,
              bool head = false) {
  HttpResponseParser parser(maximumBody, head, 256);
  for (std::size_t at = 0; at < bytes.size() && parser.state() == State::reading; at += slice) {
    parser.feed(std::string_view(bytes).substr(at, slice));
  }
  if (close) parser.finish();
  return {parser.state(), parser.failure(), parser.response().status, parser.response().body};
}

TEST(HttpResponseParserTest, VerifyThatEveryFramingIsReadAloneAndInAnySlicing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close;  // the connection ends after the bytes
    bool head;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, 200, "hello"},
      {"bytes after the length are not the body", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}junk", false, false, 200, "{}"},
      {"agreeing repeated lengths", "HTTP/1.1 200 OK\r\ncontent-length: 2, 2\r\nContent-Length: 2\r\n\r\n{}", false, false, 200, "{}"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nx-t: 1\r\n\r\n", false,
       false, 200, "abc0123456789"},
      {"chunked wins over a length", "HTTP/1.1 200 OK\r\ncontent-length: 99\r\ntransfer-encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       false, false, 200, "x"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, false, 200, "until the end"},
      {"bare line feeds", "HTTP/1.1 404 Not Found\ncontent-length: 1\n\nx", false, false, 404, "x"},
      {"no reason phrase", "HTTP/1.1 500\r\ncontent-length: 0\r\n\r\n", false, false, 500, ""},
      {"interim responses first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nx: y\r\n\r\nHTTP/1.1 201 Created\r\ncontent-length: 1\r\n\r\nz",
       false, false, 201, "z"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\ncontent-length: 10\r\n\r\n", false, false, 204, ""},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n", false, true, 200, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      const Outcome outcome = parse(c.bytes, slice, c.close, 64, c.head);
      ASSERT_EQ(outcome.state, State::complete) << static_cast<int>(outcome.failure);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.body, c.body);
    }
  }
}

TEST(HttpResponseParserTest, VerifyThatBadOversizedAndCutRepliesFail) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    Failure failure;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  std::string interims;
  for (int i = 0; i < 11; ++i) interims += "HTTP/1.1 100 Continue\r\n\r\n";  // 275 bytes of headers
  const Case cases[] = {
      {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n", false, Failure::notHTTP},
      {"binary with no line end", std::string(8, '\x16'), false, Failure::notHTTP},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, Failure::notHTTP},
      {"status not three digits", "HTTP/1.1 20 OK\r\n\r\n", false, Failure::notHTTP},
      {"status glued to reason", "HTTP/1.1 200OK\r\n\r\n", false, Failure::notHTTP},
      {"folded header", ok + "a: b\r\n c\r\n\r\n", false, Failure::notHTTP},
      {"header without colon", ok + "nonsense\r\n\r\n", false, Failure::notHTTP},
      {"space in header name", ok + "bad name: x\r\n\r\n", false, Failure::notHTTP},
      {"disagreeing lengths", ok + "content-length: 1\r\ncontent-length: 2\r\n\r\nxx", false, Failure::notHTTP},
      {"negative length", ok + "content-length: -1\r\n\r\n", false, Failure::notHTTP},
      {"chunk size not hex", ok + "transfer-encoding: chunked\r\n\r\nzz\r\n", false, Failure::notHTTP},
      {"chunk without its line end", ok + "transfer-encoding: chunked\r\n\r\n1\r\nxyz", false, Failure::notHTTP},
      {"endless header line", ok + "x: " + std::string(300, 'a'), false, Failure::headerTooLarge},
      // Told apart at its first bytes, however many arrive at once.
      {"long garbage after an interim response", "HTTP/1.1 100 Continue\r\n\r\n" + std::string(300, 'x'), false,
       Failure::notHTTP},
      {"endless interim responses", interims, false, Failure::headerTooLarge},
      {"length over the limit", ok + "content-length: 65\r\n\r\n", false, Failure::bodyTooLarge},
      {"huge length", ok + "content-length: 99999999999999999\r\n\r\n", false, Failure::bodyTooLarge},
      {"chunks over the limit", ok + "transfer-encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'x') + "\r\n21\r\n", false,
       Failure::bodyTooLarge},
      {"endless body", ok + "\r\n" + std::string(65, 'x'), false, Failure::bodyTooLarge},
      {"closed before the reply", "", true, Failure::truncated},
      {"closed in the headers", ok + "content-length: 3\r\n", true, Failure::truncated},
      {"closed in a length body", ok + "content-length: 3\r\n\r\nab", true, Failure::truncated},
      {"closed in a chunk", ok + "transfer-encoding: chunked\r\n\r\n5\r\nab", true, Failure::truncated},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {std::max<std::size_t>(c.bytes.size(), 1), std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      const Outcome outcome = parse(c.bytes, slice, c.close);
      EXPECT_EQ(outcome.state, State::failed);
      EXPECT_EQ(outcome.failure, c.failure);
      EXPECT_TRUE(outcome.body.empty());
    }
  }
}

// The verdict on a status line that begins inside the header budget and runs past it must not
// depend on how many of its bytes arrive at once.
TEST(HttpResponseParserTest, VerifyThatAStatusLineStraddlingTheHeaderBudgetGetsOneVerdict) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";  // 25 bytes
  struct Case {
    const char* name;
    std::size_t budget;
    std::string bytes;
    Failure failure;
  };
  const Case cases[] = {
      // The budget ends after "HT": what follows cannot be judged within it.
      {"wrong bytes past the budget", interim.size() + 2, interim + "HTxx/1.1 200 OK\r\n\r\n", Failure::headerTooLarge},
      {"right bytes past the budget", interim.size() + 2, interim + "HTTP/1.1 200 OK\r\n\r\n", Failure::headerTooLarge},
      // A wrong byte inside the budget is what decides.
      {"wrong byte inside the budget", interim.size() + 2, interim + "Hx", Failure::notHTTP},
      {"budget spent by the interim reply", interim.size(), interim + "xyz", Failure::headerTooLarge},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + " slice " + std::to_string(slice));
      HttpResponseParser parser(64, false, c.budget);
      for (std::size_t at = 0; at < c.bytes.size() && parser.state() == State::reading; at += slice) {
        parser.feed(std::string_view(c.bytes).substr(at, slice));
      }
      EXPECT_EQ(parser.state(), State::failed);
      EXPECT_EQ(parser.failure(), c.failure);
    }
  }
}

// A streamed body hands its sink every byte within the limit before the reply fails as too large,
// whether it is framed by a length, by chunks, or by the end of the connection.
TEST(HttpResponseParserTest, VerifyThatAStreamedBodyPastTheLimitGivesTheSinkExactlyTheLimit) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"length", ok + "content-length: 16\r\n\r\n12345678abcdefgh"},
      {"chunks", ok + "transfer-encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\nabcdefgh\r\n0\r\n\r\n"},
      {"one large chunk", ok + "transfer-encoding: chunked\r\n\r\n10\r\n12345678abcdefgh\r\n0\r\n\r\n"},
      {"until close", ok + "\r\n12345678abcdefgh"},
  };
  for (const auto& [name, bytes] : cases) {
    for (std::size_t slice : {bytes.size(), std::size_t{1}}) {
      SCOPED_TRACE(std::string(name) + " slice " + std::to_string(slice));
      HttpResponseParser parser(10);
      std::string received;
      parser.streamBodyTo([&received](std::string_view piece) {
        received.append(piece);
        return true;
      });
      for (std::size_t at = 0; at < bytes.size() && parser.state() == State::reading; at += slice) {
        parser.feed(std::string_view(bytes).substr(at, slice));
      }
      EXPECT_EQ(parser.state(), State::failed);
      EXPECT_EQ(parser.failure(), Failure::bodyTooLarge);
      EXPECT_EQ(received, "12345678ab");
    }
  }
}

}  // namespace
}  // namespace vesk::platform::http
