// Test tool: types one committed text into an X display with the host's poster, says "posted" on
// its standard output, and waits to be killed: a host that ends in the middle of a text.
//   vesk-type-text-tool DISPLAY TEXT(UTF-8)

#include <unistd.h>

#include <cstdio>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"

int main(int argc, char** argv) {
  using namespace vesk;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DISPLAY TEXT\n", argv[0]);
    return 2;
  }
  const auto text = runtime::utf16FromUTF8(argv[2]);
  if (!text) return 2;
  auto poster = platform::events::XTestEventPoster::open(argv[1]);
  if (!poster) return 1;
  platform::events::SyntheticEvent event;
  event.type = platform::events::EventType::keyDown;
  event.text = *text;
  if (!poster.value()->post(event)) return 1;
  std::puts("posted");
  std::fflush(stdout);
  for (;;) pause();
}
