// Fuzz target for the HTTP reply parser: the bytes a service (or anything that answers on its
// address) sends back. The first byte picks the body limit, whether the request was a HEAD,
// whether the connection then ends, and the size of the slices the bytes arrive in; the rest is
// what arrives.
//
// Checked beyond "no crash, no undefined behaviour": the outcome does not depend on how the bytes
// are sliced; a complete reply's body is within the limit; a failed one keeps nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/HttpResponseParser.h"

namespace {

using vesk::platform::http::HttpResponseParser;

void check(bool condition) {
  if (!condition) std::abort();
}

HttpResponseParser parse(std::string_view bytes, std::size_t slice, std::size_t limit, bool head, bool close) {
  HttpResponseParser parser(limit, head, 1024);
  for (std::size_t at = 0; at < bytes.size() && parser.state() == HttpResponseParser::State::reading; at += slice) {
    parser.feed(bytes.substr(at, slice));
  }
  if (close) parser.finish();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t limits[] = {0, 1, 16, 4096};
  const std::size_t limit = limits[control & 3];
  const bool head = (control & 4) != 0;
  const bool close = (control & 8) != 0;
  const std::size_t slice = 1 + (control >> 4);

  const HttpResponseParser whole = parse(bytes, bytes.size() + 1, limit, head, close);
  const HttpResponseParser sliced = parse(bytes, slice, limit, head, close);
  check(whole.state() == sliced.state());
  check(whole.failure() == sliced.failure());
  check(whole.response().status == sliced.response().status);
  check(whole.response().headers == sliced.response().headers);
  check(whole.response().body == sliced.response().body);
  check(whole.response().body.size() <= limit);
  if (whole.state() == HttpResponseParser::State::failed) {
    check(whole.response().body.empty() && whole.response().headers.empty());
  }
  if (whole.state() == HttpResponseParser::State::complete) {
    check(whole.response().status && *whole.response().status >= 200 && *whole.response().status <= 999);
  }
  return 0;
}
