// Test tool: presses keys (by HID usage) and keeps them down, types one committed text into an X
// display with the host's poster, says "posted" on its standard output, and waits to be killed: a
// host that ends in the middle of a text, or while the tablet holds keys.
//   vesk-type-text-tool DISPLAY TEXT(UTF-8) [USAGE...]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/runtime/UTF8.h"
#include "platform/events/XTestEventPoster.h"

int main(int argc, char** argv) {
  using namespace vesk;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISPLAY TEXT [USAGE...]\n", argv[0]);
    return 2;
  }
  const auto text = runtime::utf16FromUTF8(argv[2]);
  if (!text) return 2;
  auto poster = platform::events::XTestEventPoster::open(argv[1]);
  if (!poster) return 1;
  for (int arg = 3; arg < argc; ++arg) {
    platform::events::SyntheticEvent key;
    key.type = platform::events::EventType::keyDown;
    key.hidUsage = static_cast<std::uint16_t>(std::strtoul(argv[arg], nullptr, 10));
    if (!poster.value()->post(key)) return 1;
  }
  platform::events::SyntheticEvent event;
  event.type = platform::events::EventType::keyDown;
  event.text = *text;
  if (!poster.value()->post(event)) return 1;
  std::puts("posted");
  std::fflush(stdout);
  for (;;) pause();
}
